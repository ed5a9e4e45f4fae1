// Stand-in page: calls a few commands over the command channel and shows what came back, each
// in its own element with data-state "resolved" or "rejected".
async function invoke(name, args = {}) {
  const response = await fetch("ipc://localhost/" + encodeURIComponent(name), {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const type = response.headers.get("Content-Type") || "";
  const value = type.startsWith("application/json")
    ? await response.json()
    : await response.arrayBuffer();
  if (!response.ok) throw value;
  return value;
}

async function show(id, name, args) {
  const element = document.getElementById(id);
  try {
    const value = await invoke(name, args);
    element.textContent = typeof value === "string" ? value : JSON.stringify(value);
    element.dataset.state = "resolved";
  } catch (error) {
    element.textContent = typeof error === "string" ? error : String(error);
    element.dataset.state = "rejected";
  }
}

show("device-id", "get_device_id");
show("unknown-command", "no_such_command");
show("os-platform", "plugin:os|platform");
show("os-hostname", "plugin:os|hostname");
