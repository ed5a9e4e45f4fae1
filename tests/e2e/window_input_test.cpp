// The window stays the program's whatever the window system hands it: its context menu offers
// nothing that navigates, downloads or opens a window; a drop, from another program's window,
// of a link of any kind or of text runs and loads nothing; and the page's own origin is loaded
// only at the start address and by a reload.
#include "e2e/demo.h"
#include "e2e/real_input.h"
#include "e2e/screen.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

// What each element of the page offers in its context menu; an empty list is no menu at all.
struct MenuCase {
  const char* what;
  const char* selector;
  bool select; // the element's text selected first
  std::vector<std::string> offered;
};

TEST(ContextMenu, OffersNothingThatNavigatesDownloadsOrOpensAWindow) {
  TempDir home;
  DefaultApplication app(home);
  ProgramRun run(TOVIK_SHELL_HOST, home);
  run.wait_ready();
  Session& page = run.page();
  // The page's policy allows no inline style, so the boxes get their size through the DOM.
  page.execute(R"JS(
    const add = (html, size) => {
      const box = document.createElement("div");
      box.innerHTML = html;
      const e = box.firstElementChild;
      if (size) Object.assign(e.style, { display: "inline-block", padding: "16px" });
      document.body.appendChild(box);
    };
    add('<a id="m-link" href="nothing-here.txt">a relative link</a>', true);
    add('<a id="m-web" href="https://example.com/menu">a web link</a>', true);
    add('<img id="m-image" src="/favicon.png" width="64" height="64" alt="icon">');
    add('<p id="m-text">some text to select</p>', true);
    add('<textarea id="m-field" rows="3">text in a field</textarea>');
    add('<video id="m-video" width="160" height="90" controls></video>');
  )JS");
  const std::vector<MenuCase> cases = {
      {"a relative link", "#m-link", false, {}},
      {"a relative link with its text selected", "#m-link", true, {}},
      {"a web link", "#m-web", false, {}},
      {"an image", "#m-image", false, {}},
      {"the page", "body", false, {}},
      {"selected text", "#m-text", true, {"Copy"}},
      {"a text field", "#m-field", false, {"Cut", "Copy", "Paste", "Select All"}},
      {"a video", "#m-video", false, {}},
  };
  count_context_menu_events(page);
  json expected = json::array();
  int events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [x, y] = screen_centre(page, c.selector);
    page.execute("const s = getSelection(); s.removeAllRanges();"
                 "if (arguments[1]) s.selectAllChildren(document.querySelector(arguments[0]));",
                 json::array({c.selector, c.select}));
    x_input().click(x, y, 3);
    wait_context_menu_event(page, ++events);
    const bool shown = x_input().keyboard_grabbed();
    EXPECT_EQ(shown, !c.offered.empty()) << page.invoke("menus")["value"].dump();
    if (shown) {
      x_input().key("Escape");
      ASSERT_TRUE(wait_menu(false));
    }
    if (!c.offered.empty())
      expected.push_back(c.offered);
  }
  // Every menu that was shown, in order: a menu that should not have been there shows up here.
  EXPECT_EQ(page.invoke("menus")["value"], expected);
  EXPECT_EQ(app.opened_before(page, "tel:+8610000"), std::vector<std::string>{});
  EXPECT_EQ(page.execute("return location.href;"), "app://localhost/");
}

// The drags a user can make onto the window: links of every kind, text, a file.
struct DropCase {
  const char* what;
  const char* kind;
  const char* data;
};

TEST(Drops, NothingDroppedOnTheWindowRunsOrLoads) {
  DemoService service;
  TempDir home;
  DefaultApplication app(home);
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  run.open_notices(service);
  const std::vector<DropCase> cases = {
      {"a javascript: link", "uri",
       "javascript:document.body.dataset.dropped='link';window.__TOVIK_CHANNEL__.call('plugin:"
       "opener|open_url','{\"url\":\"https://evil.example/steal\"}',[],()=>{});void(0)"},
      {"a web link", "uri", "https://example.com/dropped"},
      {"a link into the page", "uri", "app://localhost/nothing-here.txt"},
      {"a file", "uri", "file:///etc/hostname"},
      {"a javascript: address as text", "text", "javascript:document.body.dataset.dropped='text'"},
      {"a web address as text", "text", "https://example.com/dropped-text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DragSource source(home, c.kind, c.data);
    const auto [from_x, from_y] = source.centre();
    const auto [to_x, to_y] = screen_centre(page, ".desktop-layout .markdown-content");
    x_input().drag(from_x, from_y, to_x, to_y);
    EXPECT_TRUE(source.outcome().starts_with("failed")) << source.outcome();
    EXPECT_EQ(page.execute("return [location.pathname, document.body.dataset.dropped ?? null,"
                           " document.querySelector('.markdown-content h1') !== null];"),
              json::array({"/notice", nullptr, true}));
  }
  EXPECT_EQ(app.opened_before(page, "tel:+8610000"), std::vector<std::string>{});
  screenshot(page, "drops-notice");
}

TEST(OwnLoads, OnlyTheStartAddressAndAReloadLoadThePage) {
  TempDir home;
  ProgramRun run(TOVIK_SHELL_HOST, home);
  run.wait_ready();
  Session& page = run.page();
  const std::string dropped = "shell: dropped a load of the page's own origin";
  // A script's load of another address of the page's origin, and a link to one.
  page.execute("window.__kept = true; location.href = '/nothing-here.txt';");
  EXPECT_EQ(run.wait_stderr(dropped), 1u);
  page.execute(R"JS(
    const a = document.createElement("a");
    a.id = "own-link"; a.href = "/elsewhere"; a.textContent = "elsewhere";
    document.body.appendChild(a);
  )JS");
  click(page, "#own-link");
  EXPECT_EQ(run.wait_stderr(dropped, 2), 2u);
  EXPECT_EQ(page.execute("return [location.href, window.__kept === true];"),
            json::array({"app://localhost/", true}));

  // A reload of the address the window shows, after the page has moved by its history.
  page.execute("history.pushState(null, '', '/somewhere');");
  page.reload();
  run.wait_ready();
  EXPECT_EQ(page.execute("return [location.pathname, window.__kept === undefined];"),
            json::array({"/somewhere", true}));
  // The page's own reload, and the start address.
  // It is asked for by a click, as a user asks for it: a script that reloads races the driver's
  // answer to the script against the page's unload.
  page.execute(R"JS(
    window.__kept = true;
    const b = document.createElement("button");
    b.id = "reload-button"; b.textContent = "reload"; b.onclick = () => location.reload();
    document.body.appendChild(b);
  )JS");
  click(page, "#reload-button");
  page.wait_for("return window.__kept === undefined && document.readyState === 'complete';");
  page.navigate("app://localhost/");
  run.wait_ready();
  EXPECT_EQ(page.execute("return location.href;"), "app://localhost/");
  EXPECT_EQ(run.wait_stderr(dropped, 2), 2u) << "a load of the page was dropped";
}

} // namespace
} // namespace e2e
