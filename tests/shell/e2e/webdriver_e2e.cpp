// End to end: the shell host under Xvfb, driven by WebKitWebDriver with a temporary folder.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "shell/e2e/http_fixture.h"
#include "shell/e2e/minisign_fixture.h"
#include "shell/e2e/webdriver_client.h"
#include "support/temp_dir.h"

namespace quorvel::test {
namespace {

using nlohmann::json;

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ::setenv("QV_HOST_DIR", dir_.path().c_str(), 1);
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_.path() / "share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir_.path() / "cache").c_str(), 1);
    write("policy", "after");
    write("update_endpoint", fixture_.url("/latest.json"));
    write("update_pubkey", signer_.pubkey());
    // Started after the environment above, which the browser inherits.
    driver_ = std::make_unique<WebDriver>();
    ASSERT_TRUE(driver_->running());
    auto failure = driver_->start_session(QV_SHELL_HOST);
    ASSERT_TRUE(failure.empty()) << failure;
    // The page is up once the bridge answers.
    ASSERT_TRUE(driver_->wait_for("return document.readyState === 'complete' && !!window.__QUORVEL__;"));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_.path() / name) << text; }

  json script(const std::string& body, json args = json::array()) { return driver_->script(body, std::move(args)); }
  json async(const std::string& body, json args = json::array()) { return driver_->async(body, std::move(args)); }
  json invoke(const std::string& cmd, json args = json::object()) { return driver_->invoke(cmd, std::move(args)); }

  TempDir dir_, runtime_;
  HttpFixture fixture_;
  TestSigner signer_;
  std::unique_ptr<WebDriver> driver_;
};

TEST_F(ShellE2E, WindowBridgeSchemesEventsInstanceCloseAndUpdater) {
  ASSERT_FALSE(driver_->session().empty());
  std::fprintf(stderr, "step: %s\n", "The page comes from the embedded table on the app scheme.");
  // The page comes from the embedded table on the app scheme.
  EXPECT_EQ(script("return location.href;"), "quorvel://localhost/index.html");
  EXPECT_EQ(script("return document.title;"), "Quorvel");
  EXPECT_EQ(script("return !!document.getElementById('root');"), true);
  EXPECT_EQ(script("return window.__QUORVEL__.os;"), "linux");

  std::fprintf(stderr, "step: %s\n", "The screenshot of the window is kept under the build folder.");
  // The screenshot of the window is kept under the build folder.
  EXPECT_TRUE(driver_->screenshot(std::string(QV_BINARY_DIR) + "/shell-window.png"));

  std::fprintf(stderr, "step: %s\n", "A command with a wrong key never reaches the dispatcher.");
  // A command with a wrong key never reaches the dispatcher.
  EXPECT_EQ(invoke("echo", {{"a", 1}})["ok"], json({{"a", 1}}));
  auto wrong = async(
      "window.webkit.messageHandlers.quorvelIpc.postMessage({key: 'AAAAAAAAAAAAAAAAAAAA', cmd: 'echo', args: {}})"
      ".then(t => done({resolved: String(t)}), e => done(JSON.parse(e.message)));");
  EXPECT_TRUE(wrong.contains("err")) << wrong.dump();
  EXPECT_EQ(invoke("echo_count")["ok"], 1);

  std::fprintf(stderr, "step: %s\n", "Shell operations outside the access list are refused.");
  // Shell operations outside the access list are refused.
  EXPECT_TRUE(invoke("plugin:window|close").contains("err"));
  EXPECT_TRUE(invoke("plugin:dialog|open").contains("err"));
  EXPECT_EQ(invoke("plugin:window|title")["ok"], "Quorvel");

  std::fprintf(stderr, "step: %s\n", "CSP: a remote image is blocked, a vault image loads.");
  // CSP: a remote image is blocked, a vault image loads.
  auto remote = async(R"JS(
    let violated = null;
    document.addEventListener('securitypolicyviolation', e => { violated = e.violatedDirective; });
    const img = new Image();
    img.onload = () => done({loaded: true, violated});
    img.onerror = () => setTimeout(() => done({loaded: false, violated}), 0);
    img.src = 'http://198.51.100.7/x.png';)JS");
  EXPECT_EQ(remote["loaded"], false);
  EXPECT_EQ(remote["violated"], "img-src") << remote.dump();
  auto vault_img = async(R"JS(
    const img = new Image();
    img.onload = () => done({loaded: true, w: img.naturalWidth});
    img.onerror = () => done({loaded: false});
    img.src = 'vault://localhost/img.png';)JS");
  EXPECT_EQ(vault_img["loaded"], true) << vault_img.dump();

  std::fprintf(stderr, "step: %s\n", "A Range read on vault answers 206.");
  // A Range read on vault answers 206.
  auto ranged = async(R"JS(
    fetch('vault://localhost/fixture', {headers: {Range: 'bytes=0-1'}})
      .then(async r => done({status: r.status, body: await r.text(), range: r.headers.get('Content-Range')}),
            e => done({error: String(e)}));)JS");
  EXPECT_EQ(ranged["status"], 206) << ranged.dump();
  EXPECT_EQ(ranged["body"], "01");
  EXPECT_EQ(ranged["range"], "bytes 0-1/10");

  std::fprintf(stderr, "step: %s\n", "A drop of two files and a folder: one \"files-dropped\" with");
  // A drop of two files and a folder: one "files-dropped" with the two names.
  write("a.txt", "a");
  write("b.txt", "b");
  std::filesystem::create_directory(dir_.path() / "folder");
  auto drop = async(R"JS(
    const events = [];
    window.__QUORVEL__.listen('files-dropped', p => events.push(p));
    window.__QUORVEL__.invoke('test_drop', {paths: arguments[0]})
      .then(() => window.__QUORVEL__.invoke('echo', {}))
      .then(() => new Promise(r => setTimeout(r, 0)))
      .then(() => done(events), e => done({error: e}));)JS",
                    json::array({json::array({(dir_.path() / "a.txt").string(), (dir_.path() / "folder").string(),
                                              (dir_.path() / "b.txt").string()})}));
  ASSERT_TRUE(drop.is_array()) << drop.dump();
  ASSERT_EQ(drop.size(), 1u) << drop.dump();
  EXPECT_EQ(drop[0]["names"], json({"a.txt", "b.txt"}));
  EXPECT_TRUE(drop[0]["token"].is_number_unsigned());

  std::fprintf(stderr, "step: %s\n", "A second launch focuses the first window and leaves no secon");
  // A second launch focuses the first window and leaves no second process.
  pid_t second = spawn({QV_SHELL_HOST});
  ASSERT_GT(second, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  json focused;
  eventually([&] { return (focused = invoke("focus_count")["ok"]) != 0; });
  EXPECT_EQ(focused, 1);

  std::fprintf(stderr, "step: %s\n", "An update with a bad signature is refused; the install targe");
  // An update with a bad signature is refused; the install target stays absent.
  const std::string update = "new program image";
  fixture_.set("/update.bin", update);
  fixture_.set("/latest.json",
               json{{"version", "9.0.0"},
                    {"notes", "n"},
                    {"pub_date", "2026-01-01T00:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64",
                       {{"url", fixture_.url("/update.bin")}, {"signature", signer_.sign("other bytes")}}}}}}
                   .dump());
  auto check = invoke("plugin:updater|check");
  ASSERT_TRUE(check.contains("ok")) << check.dump();
  EXPECT_EQ(check["ok"]["version"], "9.0.0");
  auto bad = invoke("plugin:updater|download_and_install", {{"rid", check["ok"]["rid"]}});
  EXPECT_TRUE(bad.contains("err")) << bad.dump();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "installed.bin"));
  std::fprintf(stderr, "step: %s\n", "The same release with a good signature installs.");
  // The same release with a good signature installs.
  fixture_.set("/latest.json",
               json{{"version", "9.0.0"},
                    {"platforms",
                     {{"linux-x86_64", {{"url", fixture_.url("/update.bin")}, {"signature", signer_.sign(update)}}}}}}
                   .dump());
  auto good_check = invoke("plugin:updater|check");
  auto good = invoke("plugin:updater|download_and_install", {{"rid", good_check["ok"]["rid"]}});
  EXPECT_TRUE(good.contains("ok")) << good.dump();
  std::ifstream installed(dir_.path() / "installed.bin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), update);

  std::fprintf(stderr, "step: %s\n", "Closing while a long command holds the lock: the event loop ");
  // Closing while a long command holds the lock: the event loop keeps answering, and the last
  std::fprintf(stderr, "step: %s\n", "activity is recorded once the lock is free (policy \"after\"");
  // activity is recorded once the lock is free (policy "after").
  EXPECT_EQ(invoke("last_active")["ok"], "");
  async(
      "window.__QUORVEL__.listen('close-requested', () => { window.__closeAsked = (window.__closeAsked || 0) + 1; }); "
      "window.__QUORVEL__.invoke('echo', {}).then(() => done(true));");
  EXPECT_TRUE(invoke("hold_lock").contains("ok"));
  EXPECT_TRUE(invoke("test_close").contains("ok"));
  auto alive = invoke("echo", {{"alive", true}});
  EXPECT_EQ(alive["ok"], json({{"alive", true}})) << alive.dump();
  eventually([&] { return script("return window.__closeAsked || 0;") != 0; });
  EXPECT_EQ(script("return window.__closeAsked || 0;"), 1);
  EXPECT_EQ(invoke("last_active")["ok"], "");
  EXPECT_TRUE(invoke("release_lock").contains("ok"));
  json last;
  eventually([&] { return (last = invoke("last_active")["ok"]) != ""; });
  EXPECT_TRUE(last.is_string() && last.get<std::string>().ends_with("Z")) << last.dump();
  // The page's close flow goes on and closes the window.
  invoke("finish_close");
  driver_->forget_session();
}

}  // namespace
}  // namespace quorvel::test
