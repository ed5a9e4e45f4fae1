// Stand-in page: calls a few commands over the command channel and shows what came back, each
// in its own element with data-state "resolved" or "rejected".
function invoke(name, args = {}) {
  return new Promise((resolve, reject) => {
    window.__TOVIK_CHANNEL__.call(name, JSON.stringify(args),
      [["Content-Type", "application/json"]], (status, answer) => {
        const value = typeof answer === "string" && answer !== "" ? JSON.parse(answer) : answer;
        if (status === 200) resolve(value);
        else reject(value);
      });
  });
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
