// The course screens in the real program against the stand-in service, logged in as the demo
// student: the card grid at three window widths, a course page with its sections, each section
// type on its screen, the document viewers drawing real documents, and a course id that the
// catalogue does not hold.
#include "e2e/demo.h"
#include "e2e/screen.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace e2e {
namespace {

class Courses : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    register_recorder(home_->path());
    service_ = new DemoService;
    run_ = new DemoRun(*home_);
    const json login = run_->login();
    ASSERT_EQ(login["status"], "success") << login;
  }
  static void TearDownTestSuite() {
    delete run_;
    delete service_;
    delete home_;
  }
  void SetUp() override { set_window(1200, 800); }

  // Web addresses go to a recorder registered as the default application.
  static void register_recorder(const std::filesystem::path& home) {
    const auto apps = home / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(home / "config");
    const auto script = home / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << (home / "opened.txt").string()
                          << "\"\n";
    chmod(script.c_str(), 0755);
    std::ofstream(apps / "tovik-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tovik-recorder.desktop\n"
        << "x-scheme-handler/https=tovik-recorder.desktop\n";
  }
  static std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      lines.clear();
      std::ifstream in(home_->path() / "opened.txt");
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return lines;
  }

  Session& page() { return run_->page(); }
  json js(const std::string& script, const json& args = json::array()) {
    return page().execute(script, args);
  }
  json wait(const std::string& script) { return page().wait_for(script); }

  void set_window(int width, int height) {
    const json size = {{"width", width}, {"height", height}};
    const json r = page().invoke("plugin:window|set_size", {{"value", size}});
    ASSERT_EQ(r["ok"], true) << r;
    wait("return innerWidth === " + std::to_string(width) +
         " && innerHeight === " + std::to_string(height) + ";");
    settle();
  }
  // Two frames: what changed has been laid out and drawn.
  void settle() {
    page().execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  }
  // The course list, freshly loaded, with every card's cover picture decoded.
  void open_course_list() {
    run_->open("/courses");
    wait("const cards = document.querySelectorAll('.course-card');"
         "return cards.length === 7 && [...document.querySelectorAll('.course-image')].every(i => "
         "i.complete && i.naturalWidth > 0);");
  }
  // How many cards share the first card's row.
  int cards_in_first_row() {
    return js("const cards = [...document.querySelectorAll('.course-card')];"
              "const top = cards[0].getBoundingClientRect().top;"
              "return cards.filter(c => Math.abs(c.getBoundingClientRect().top - top) < 2).length;")
        .get<int>();
  }
  // Clicks the course page's section of this name.
  void click_section(const std::string& name) {
    wait("return document.querySelectorAll('.section-item').length > 0;");
    js("const item = [...document.querySelectorAll('.section-item')].find(e => "
       "e.textContent.trim() === arguments[0]);"
       "item.click();",
       json::array({name}));
  }
  // Clicks a section and waits until the route has left the course page.
  void open_section(const std::string& name) {
    click_section(name);
    wait("return location.pathname !== '/course/c-ds';");
  }
  void back_to_course() {
    js("history.back();");
    wait("return location.pathname === '/course/c-ds' && "
         "document.querySelectorAll('.section-item').length === 7;");
  }
  // The current route: its path and its query, each value decoded once by the router.
  json route() {
    return js("const q = {}; for (const [k, v] of new URLSearchParams(location.search)) q[k] = v;"
              "return {path: location.pathname, query: q};");
  }
  // Navigates inside the page, as a screen of it would (no reload).
  void push(const std::string& path) {
    js("document.getElementById('app').__vue_app__.config.globalProperties.$router.push(arguments["
       "0]);",
       json::array({path}));
  }
  json toasts() {
    return js("return [...document.querySelectorAll('.el-message .el-message__content')].map(e => "
              "e.textContent.trim());");
  }
  // The media host as the service hands it out.
  static std::string media() {
    return "https://media.tovik-oss.localhost:" + std::to_string(main_api_port());
  }

  static inline TempDir* home_ = nullptr;
  static inline DemoService* service_ = nullptr;
  static inline DemoRun* run_ = nullptr;
};

TEST_F(Courses, ListShowsSixThreeAndOneCardsARowWithPlaceholdersAndTags) {
  open_course_list();
  EXPECT_EQ(js("return [...document.querySelectorAll('.course-name')].map(e => e.textContent);"),
            json::array({"Go 语言入门", "Rust 系统编程", "Web 前端基础", "AI 应用实践",
                         "数据结构与算法", "机器学习导论", "操作系统原理"}));
  EXPECT_EQ(js("return [...document.querySelectorAll('.course-footer .el-tag')].map(e => "
               "e.textContent.trim());"),
            json::array({"可播放", "待激活", "已过期", "archived", "未激活", "未报名", "可播放"}));
  // A course without a cover shows the page's own 400 x 300 picture; a cover comes from storage.
  const json images = js("return [...document.querySelectorAll('.course-image')].map(i => "
                         "[i.currentSrc, i.naturalWidth, i.naturalHeight]);");
  EXPECT_TRUE(
      images[0][0].get<std::string>().starts_with("app://localhost/assets/course-placeholder"))
      << images;
  EXPECT_EQ(images[0][1], 400);
  EXPECT_EQ(images[0][2], 300);
  EXPECT_EQ(images[4][0], media() + "/course-media/cover-ds.png");
  // The five-line description shows its first two lines only.
  const json description = js("const d = document.querySelectorAll('.course-description')[4];"
                              "return [d.getBoundingClientRect().height, "
                              "parseFloat(getComputedStyle(d).lineHeight), d.scrollHeight];");
  EXPECT_NEAR(description[0].get<double>(), 2 * description[1].get<double>(), 1.0) << description;
  EXPECT_GT(description[2].get<double>(), description[0].get<double>()) << description;

  for (const auto& [width, per_row] : {std::pair{1920, 6}, std::pair{1000, 3}, std::pair{700, 1}}) {
    set_window(width, 900);
    EXPECT_EQ(cards_in_first_row(), per_row) << width;
    if (width == 1920)
      page().save_screenshot("courses-list-desktop");
    if (width == 1000)
      page().save_screenshot("courses-list-1000");
    if (width == 700)
      page().save_screenshot("courses-list-700");
  }
}

TEST_F(Courses, CoursePageShowsTheSectionsWithTheirIcons) {
  open_course_list();
  js("[...document.querySelectorAll('.course-card')][4].click();");
  wait("return location.pathname === '/course/c-ds' && "
       "document.querySelectorAll('.section-item').length === 7;");
  EXPECT_EQ(js("return document.querySelector('.course-title').textContent;"), "数据结构与算法");
  // The page heading is centred like every first-level heading.
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('h1.course-title')).textAlign;"),
            "center");
  EXPECT_EQ(js("return document.querySelector('.sections-title').textContent;"), "课程章节");
  EXPECT_EQ(js("return [...document.querySelectorAll('.section-name')].map(e => e.textContent);"),
            json::array({"第一讲：复杂度分析", "第二讲：链表（加密视频）", "课程讲义（PDF）",
                         "实验指导", "数据集下载", "已下线的补充阅读", "在线编程练习"}));
  // Each item's icon as its drawing: videos share one, documents and other types another, the
  // archive a third.
  const json icons =
      js("return [...document.querySelectorAll('.section-icon svg')].map(s => s.innerHTML);");
  ASSERT_EQ(icons.size(), 7u);
  EXPECT_EQ(icons[0], icons[1]);
  EXPECT_EQ(icons[2], icons[3]);
  EXPECT_EQ(icons[2], icons[5]);
  EXPECT_EQ(icons[2], icons[6]);
  EXPECT_NE(icons[0], icons[2]);
  EXPECT_NE(icons[4], icons[0]);
  EXPECT_NE(icons[4], icons[2]);
  settle();
  page().save_screenshot("courses-course-page");
}

TEST_F(Courses, EachSectionTypeLandsOnItsScreen) {
  // A direct visit after a reload loads the catalogue first.
  run_->open("/course/c-ds");
  wait("return document.querySelectorAll('.section-item').length === 7;");

  open_section("第一讲：复杂度分析");
  EXPECT_EQ(route(), json({{"path", "/player"},
                           {"query",
                            {{"url", media() + "/hls/s-ds-1/index.m3u8?sig=ds1&expires=1893456000"},
                             {"title", "第一讲：复杂度分析"},
                             {"hash", "a87ff679a2f3e71d9181a67b7542122c"},
                             {"token", "res-ds-1"},
                             {"section_id", "s-ds-1"},
                             {"course_id", "c-ds"}}}}));
  back_to_course();

  open_section("第二讲：链表（加密视频）");
  json player = route();
  EXPECT_EQ(player["path"], "/player");
  EXPECT_TRUE(player["query"]["url"].get<std::string>().starts_with("blob:")) << player;
  EXPECT_EQ(player["query"]["token"], "surface-ds-2");
  EXPECT_EQ(player["query"]["hash"], "e4da3b7fbbce2345d7772b0674a318d5");
  // The object address holds the playlist text that the core fetched.
  const json text = page().execute_async(
      "const done = arguments[arguments.length - 1];"
      "fetch(arguments[0]).then(r => r.text()).then(done, e => done(String(e)));",
      json::array({player["query"]["url"]}));
  EXPECT_EQ(text, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#"
                  "EXTINF:10.0,\n" +
                      media() + "/hls/s-ds-2/seg0.ts\n#EXTINF:10.0,\n" + media() +
                      "/hls/s-ds-2/seg1.ts\n#EXT-X-ENDLIST\n");
  back_to_course();

  open_section("数据集下载");
  EXPECT_EQ(route(), json({{"path", "/zip-download"},
                           {"query",
                            {{"url", media() + "/course-media/datasets.zip"},
                             {"title", "数据集下载"},
                             {"hash", "c9f0f895fb98ab9159f51fd0297e236d"},
                             {"size", "1572864"},
                             {"res_type", "zip"},
                             {"token", "res-ds-5"},
                             {"course_name", "数据结构与算法"},
                             {"section_name", "数据集下载"}}}}));
  wait("return document.querySelectorAll('.zip-value').length === 4;");
  EXPECT_EQ(
      js("return [...document.querySelectorAll('.zip-value')].map(e => e.textContent.trim());"),
      json::array({"数据结构与算法", "数据集下载", "1.50MB", "c9f0f895fb98ab9159f51fd0297e236d"}));
  js("document.querySelector('.download-button').click();");
  EXPECT_EQ(opened(1), std::vector<std::string>{media() + "/course-media/datasets.zip"});
  back_to_course();

  // The player's own toasts of the videos opened above may still be showing.
  click_section("在线编程练习");
  wait("return [...document.querySelectorAll('.el-message .el-message__content')].some(e => e.textContent.trim() === '不支持的内容类型');");
  EXPECT_EQ(toasts().back(), "不支持的内容类型");
  EXPECT_EQ(route()["path"], "/course/c-ds");
}

TEST_F(Courses, ViewersDrawThePdfAndShowTheMarkdown) {
  run_->open("/course/c-ds");
  open_section("课程讲义（PDF）");
  const std::string pdf = media() + "/course-media/algorithms.pdf?sig=a%2Fb&expires=1893456000&v=2";
  const json at = route();
  EXPECT_EQ(at["path"], "/pdf-viewer");
  EXPECT_EQ(at["query"]["title"], "课程讲义（PDF）");
  // The address travels percent-encoded; one decoding gives it back whole.
  EXPECT_EQ(js("return decodeURIComponent(arguments[0]);", json::array({at["query"]["url"]})), pdf);

  // What the canvas holds: the page text, how many pixels are inked, and the colour of the
  // page's title band (each page of the document has its own).
  const auto drawn = [&](const std::string& text, const std::string& not_band) {
    return wait(
        "const c = document.getElementById('the-canvas');"
        "if (!c || c.width === 0 || document.querySelector('.page-info').textContent !== " +
        json(text).dump() +
        ") return null;"
        "const g = c.getContext('2d'); const d = g.getImageData(0, 0, c.width, c.height).data;"
        "let inked = 0; for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (d[i] < 240 || "
        "d[i + 1] < 240 || d[i + 2] < 240)) ++inked;"
        "const b = g.getImageData(Math.round(c.width / 2), Math.round(c.height * 0.1), 1, 1).data;"
        "const band = [b[0], b[1], b[2]].join(',');"
        "return inked > 10000 && band !== " +
        json(not_band).dump() + " ? {inked, band} : null;");
  };
  const json page1 = drawn("第 1 页 / 共 4 页", "0,0,0");
  EXPECT_EQ(js("return [document.querySelector('.prev-page').disabled, "
               "document.querySelector('.next-page').disabled];"),
            json::array({true, false}));
  settle();
  page().save_screenshot("courses-pdf-viewer");
  js("document.querySelector('.next-page').click();");
  const json page2 = drawn("第 2 页 / 共 4 页", page1["band"]);
  EXPECT_NE(page2["band"], page1["band"]);

  // Markdown with highlighted code, and a document that is gone.
  back_to_course();
  open_section("实验指导");
  EXPECT_EQ(
      route(),
      json({{"path", "/markdown-viewer"},
            {"query", {{"url", media() + "/course-media/lab-guide.md"}, {"title", "实验指导"}}}}));
  wait("return document.querySelector('.markdown-content pre code') !== null;");
  EXPECT_EQ(js("return document.querySelector('.markdown-content h1').textContent;"), "实验指导");
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('.markdown-content h1')).textAlign;"),
            "center");
  const json blocks =
      js("return [...document.querySelectorAll('.markdown-content pre code')].map(c => "
         "[c.className, c.querySelectorAll('span[class^=hljs-]').length, "
         "getComputedStyle(c).color]);");
  ASSERT_EQ(blocks.size(), 2u) << blocks;
  EXPECT_EQ(blocks[0][0], "hljs language-python");
  EXPECT_GT(blocks[0][1].get<int>(), 5);
  EXPECT_EQ(blocks[0][2], "rgb(171, 178, 191)");
  EXPECT_EQ(blocks[1][0], "hljs language-pseudo");
  EXPECT_EQ(blocks[1][1], 0);
  EXPECT_EQ(js("return getComputedStyle(document.querySelector('.markdown-content "
               ".hljs-keyword')).color;"),
            "rgb(198, 120, 221)");
  settle();
  page().save_screenshot("courses-markdown-viewer");

  back_to_course();
  open_section("已下线的补充阅读");
  EXPECT_EQ(wait("const e = document.querySelector('.markdown-error'); return e && e.textContent;"),
            "Failed to fetch markdown content: 404");
}

// A window too short for the course header and the sections: the page scrolls, then the menu,
// as a student's wheel would, and every section comes into view and takes a click at its centre.
// Seven sections, of which the menu keeps room for three at least. The narrow window is the size
// of the window when the page starts, so that the page chooses its narrow layout.
TEST_F(Courses, EverySectionCanBeReachedInAShortWindow) {
  // Where header and sections fit, the sections panel takes the rest of the height and only its
  // menu scrolls.
  set_window(1280, 800);
  run_->open("/course/c-ds");
  wait("return document.querySelectorAll('.section-item').length === 7;");
  settle();
  EXPECT_EQ(
      js("const page = document.querySelector('.course-detail');"
         "const menu = document.querySelector('.section-menu');"
         "return [page.scrollHeight <= page.clientHeight, menu.scrollHeight > menu.clientHeight,"
         "Math.round(page.getBoundingClientRect().bottom - document.querySelector("
         "'.course-sections').getBoundingClientRect().bottom)];"),
      json::array({true, true, 20}));

  for (const auto& [width, height, narrow] :
       {std::tuple{800, 600, false}, std::tuple{700, 600, true}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    set_window(width, height);
    run_->open("/course/c-ds");
    wait("return document.querySelectorAll('.section-item').length === 7;");
    settle();
    EXPECT_EQ(js("return document.querySelector('.mobile-topbar') !== null;"), narrow) << size;

    // Each scrolling element around the menu, outermost first, is scrolled to its end 40 px at a
    // time; after each step the sections drawn whole inside the window and every clipping box
    // around them, and hit at their centre, are noted.
    const json reached = js(R"JS(
      const items = [...document.querySelectorAll('.section-item')];
      const scrolls = (e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowY) &&
        e.scrollHeight > e.clientHeight + 1;
      const scrollers = [];
      for (let e = document.querySelector('.section-menu'); e; e = e.parentElement)
        if (scrolls(e)) scrollers.unshift(e);
      const inside = (r, c) => r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5 &&
        r.left >= c.left - 0.5 && r.right <= c.right + 0.5;
      const shown = (item) => {
        const r = item.getBoundingClientRect();
        if (r.height === 0 || !inside(r, {top: 0, left: 0, bottom: innerHeight, right: innerWidth}))
          return false;
        for (let a = item.parentElement; a; a = a.parentElement)
          if (getComputedStyle(a).overflowY !== 'visible' && !inside(r, a.getBoundingClientRect()))
            return false;
        return item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      };
      const seen = new Set();
      let most = 0;
      const look = () => {
        const now = items.filter(shown);
        now.forEach((item) => seen.add(item.textContent.trim()));
        most = Math.max(most, now.length);
      };
      look();
      for (const s of scrollers) {
        for (let before = -1; s.scrollTop !== before;) {
          before = s.scrollTop;
          s.scrollTop += 40;
          look();
        }
      }
      return {seen: [...seen], most};
    )JS");
    EXPECT_EQ(reached["seen"].size(), 7u) << size << " " << reached;
    EXPECT_GE(reached["most"].get<int>(), 3) << size << " " << reached;

    // The page scrolled to its end and the menu back to its top: the third section is in view,
    // and a real click at its centre opens it.
    const json at = js(R"JS(
      const menu = document.querySelector('.section-menu');
      menu.scrollTop = 0;
      for (let e = menu.parentElement; e; e = e.parentElement) e.scrollTop = e.scrollHeight;
      const item = document.querySelectorAll('.section-item')[2];
      const r = item.getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      return item.contains(document.elementFromPoint(x, y)) ? [x, y] : null;
    )JS");
    ASSERT_TRUE(at.is_array()) << size;
    screenshot(page(), "courses-short-window-" + size);
    page().click_at(at[0].get<int>(), at[1].get<int>());
    wait("return location.pathname === '/pdf-viewer';");
    EXPECT_EQ(route()["query"]["title"], "课程讲义（PDF）") << size;
  }
}

TEST_F(Courses, UnknownCourseEndsOnTheCourseList) {
  open_course_list();
  js("[...document.querySelectorAll('.course-card')][1].click();");
  wait("return location.pathname === '/course/c-rust' && document.querySelector('.course-title') "
       "!== null;");
  // Through the list to a course that the catalogue does not hold, while Rust is still current.
  push("/courses");
  wait("return document.querySelectorAll('.course-card').length === 7;");
  push("/course/c-nope");
  wait("return location.pathname === '/courses' && document.querySelectorAll('.el-message').length "
       ">= 2;");
  const json shown = toasts();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(json(std::vector<json>(shown.end() - 2, shown.end())),
            json::array({"加载课程详情失败", "加载课程信息失败"}));
  EXPECT_EQ(js("return document.querySelector('.course-title');"), nullptr);
}

// Course ids with the characters that addresses treat specially, logged in as the demo account
// whose catalogue holds them: each card opens its course, the address holds the id, and a reload
// of that address shows the same course. Every course's one video has no playlist text at the
// service: the core refuses the call, and the page says so and stays.
TEST(EdgeCourses, OddIdsSurviveTheAddressAndAMissingPlaylistTextIsShown) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login("edge", "edge123")["status"], "success");
  const std::vector<std::string> ids = {"a/b",       "x?y=1", "p#q", "100%", "50%25", "with space",
                                        "数据 结构", "..",    ".",   "",     "v1.2",  "~"};
  const auto toasts = [&] {
    return page.execute("return [...document.querySelectorAll('.el-message__content')].map(e => "
                        "e.textContent.trim());");
  };
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string name = "边界课程 " + std::to_string(i + 1);
    // The course's page is shown: its name, and the description that names its id.
    const std::string shown =
        "document.querySelector('.course-title')?.textContent === " + json(name).dump() +
        " && document.querySelector('.course-description')?.textContent === " +
        json("课程编号：" + ids[i]).dump();
    run.open("/courses");
    page.wait_for("return document.querySelectorAll('.course-card').length === " +
                  std::to_string(ids.size()) + ";");
    click(page, ".el-col:nth-child(" + std::to_string(i + 1) + ") .course-card");
    page.wait_for("return location.pathname.startsWith('/course/') && " + shown + ";");
    const json address =
        page.execute("return [location.pathname, location.search, location.hash];");
    EXPECT_EQ(address[1], "") << ids[i];
    EXPECT_EQ(address[2], "") << ids[i];
    // A reload has only the address to go by.
    page.execute("location.reload();");
    page.wait_for("return document.readyState === 'complete' && location.pathname === " +
                  address[0].dump() + " && " + shown + ";");
    EXPECT_EQ(toasts(), json::array()) << ids[i];
    if (i == 6)
      screenshot(page, "courses-odd-id");
  }

  // On the last course's page: its video's playlist text is missing at the service.
  click(page, ".section-item");
  wait_message(page, "该小节没有播放列表");
  EXPECT_EQ(toasts(), json::array({"该小节没有播放列表"}));
  EXPECT_TRUE(page.execute("return location.pathname.startsWith('/course/');").get<bool>());
  EXPECT_EQ(page.execute("return document.querySelector('.course-title').textContent;"),
            "边界课程 12");
  screenshot(page, "courses-playlist-text-missing");
}

// One student logs out and another logs in on the same page, through the screens: the next
// student's catalogue cannot be loaded, and neither the list nor the course page shows anything
// of the student before, not even the course that was open last.
TEST(AccountChange, TheNextStudentSeesNoCourseOfTheOneBefore) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login("edge", "edge123")["status"], "success");
  run.open("/courses");
  page.wait_for("return document.querySelectorAll('.course-card').length === 12;");
  click(page, ".el-col:nth-child(11) .course-card");
  page.wait_for("return document.querySelector('.course-title')?.textContent === '边界课程 11';");
  const json edge_course = page.execute("return location.pathname;");

  // To the settings as the page's own navigation goes there, with the pointer kept off the side
  // menu: a menu widened under the pointer narrows once it has left, and the screen moves along.
  run.go_to("/settings",
            "return document.querySelector('.settings-container')?.dataset.state === 'ready';");
  click(page, ".logout-button");
  // The box is confirmed by the page's own click: what it does with a pointer is the settings
  // tests' business, the next student's screens are this test's.
  page.wait_for("return document.querySelector('.el-message-box__btns .el-button--primary') "
                "!== null;");
  page.execute("document.querySelector('.el-message-box__btns .el-button--primary').click();");
  page.wait_for("const e = document.querySelector('.login-card .endpoint-input input');"
                "return location.pathname === '/' && e !== null && e.value === 'main';");

  // "badcatalog" logs in; its catalogue does not fit its record, so the core answers a failure.
  type_into(page, ".username-input", "badcatalog");
  type_into(page, ".password-input", "badcatalog1");
  click(page, ".login-button");
  page.wait_for("return location.pathname === '/courses';");
  wait_message(page, "加载课程失败");
  EXPECT_EQ(page.execute("return document.querySelectorAll('.course-card').length;"), 0);
  screenshot(page, "courses-next-student-failed-catalogue");

  // The address of the course that was open last leads back to the course list.
  run.go_to(edge_course.get<std::string>(),
            "return location.pathname === '/courses' && [...document.querySelectorAll("
            "'.el-message__content')].some(e => e.textContent.trim() === '加载课程信息失败');");
  EXPECT_EQ(page.execute("return document.querySelector('.course-title');"), nullptr);
  EXPECT_EQ(page.execute("return document.querySelectorAll('.course-card').length;"), 0);
}

} // namespace
} // namespace e2e
