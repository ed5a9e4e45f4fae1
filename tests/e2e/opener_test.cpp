// Addresses that leave the page reach the user's default application: here a recorder that the
// test registers as the handler of web, mail and phone addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "e2e/fixture.h"

namespace e2e {
namespace {

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto apps = home_.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(home_.path() / "config");
    const auto script = home_.path() / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << opened_.string() << "\"\n";
    chmod(script.c_str(), 0755);
    std::ofstream(apps / "tovik-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\nNoDisplay=true\n";
    std::ofstream(home_.path() / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=tovik-recorder.desktop\nx-scheme-handler/https=tovik-recorder.desktop\n"
        << "x-scheme-handler/mailto=tovik-recorder.desktop\nx-scheme-handler/tel=tovik-recorder.desktop\n";
    run_ = std::make_unique<ProgramRun>(TOVIK_SHELL_HOST, home_);
    run_->wait_ready();
  }
  // The addresses opened so far, once `count` of them have arrived.
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      lines.clear();
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return lines;
  }
  TempDir home_;
  std::filesystem::path opened_ = home_.path() / "opened.txt";
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(Opener, OpenUrlNavigationAndLinkClicksGoToTheDefaultApplication) {
  Session& page = run_->page();
  EXPECT_TRUE(page.invoke("plugin:opener|open_url", {{"url", "https://example.com/a"}})["ok"].get<bool>());
  EXPECT_EQ(opened(1), std::vector<std::string>{"https://example.com/a"});

  page.execute(R"JS(
    const a = document.createElement("a");
    a.href = "mailto:someone@example.com"; a.target = "_blank"; a.textContent = "mail";
    document.body.appendChild(a);
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
  )JS");
  EXPECT_EQ(opened(2).back(), "mailto:someone@example.com");

  page.execute("window.location.href = 'https://example.com/elsewhere';");
  EXPECT_EQ(opened(3).back(), "https://example.com/elsewhere");

  EXPECT_EQ(page.execute("return window.location.origin;"), "app://localhost");
}

TEST_F(Opener, LocalAndForeignAddressesOpenNothing) {
  Session& page = run_->page();
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/"}) {
    const json r = page.invoke("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(r["ok"].get<bool>()) << url;
  }
  const json named = page.invoke("plugin:opener|open_url", {{"url", "https://example.com/"}, {"with", "/bin/sh"}});
  EXPECT_FALSE(named["ok"].get<bool>());
  page.execute("window.location.href = 'file:///etc/passwd';");
  // A last, allowed address shows that nothing else was handed over before it.
  EXPECT_TRUE(page.invoke("plugin:opener|open_url", {{"url", "tel:+8610000"}})["ok"].get<bool>());
  EXPECT_EQ(opened(1), std::vector<std::string>{"tel:+8610000"});
}

}  // namespace
}  // namespace e2e
