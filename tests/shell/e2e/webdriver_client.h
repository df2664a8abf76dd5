// A small WebDriver client for the end-to-end tests: WebKitWebDriver on a loopback port, one
// session whose browser is a program of ours, scripts, elements and screenshots.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"

extern char** environ;

namespace quorvel::test {

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

inline size_t collect_body(char* p, size_t s, size_t n, void* u) {
  static_cast<std::string*>(u)->append(p, s * n);
  return s * n;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

inline HttpAnswer http(const std::string& method, const std::string& url, const std::string& body = "") {
  HttpAnswer r;
  CURL* c = curl_easy_init();
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  // A stuck browser fails the test instead of hanging it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return r;
}

// Polls `done` for at most `limit` until it holds.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> av;
  for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0) return -1;
  return pid;
}

// WebKitWebDriver and at most one session at a time; the browser inherits this process's environment.
class WebDriver {
 public:
  // The free port may be taken by another process before the driver binds it; the driver then
  // exits and is started again on another one.
  WebDriver() {
    for (int attempt = 0; attempt < 5 && !up_; ++attempt) {
      port_ = free_port();
      pid_ = spawn({"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)});
      base_ = "http://127.0.0.1:" + std::to_string(port_);
      up_ = pid_ > 0 && wait_until_listening();
    }
  }
  ~WebDriver() {
    end_session();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  // Whether the driver answers on its port.
  bool running() const { return up_; }
  const std::string& session() const { return session_; }

  // Starts `binary` as the session's browser; answers the error text, empty on success.
  std::string start_session(const std::string& binary) {
    using nlohmann::json;
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array()}}}}}}}};
    auto r = http("POST", base_ + "/session", caps.dump());
    if (r.status != 200) return r.body.empty() ? "no answer from WebKitWebDriver" : r.body;
    session_ = json::parse(r.body)["value"]["sessionId"].get<std::string>();
    return {};
  }
  void end_session() {
    if (!session_.empty()) http("DELETE", base_ + "/session/" + session_);
    session_.clear();
  }
  // Forgets the session without ending it (the program closed its own window).
  void forget_session() { session_.clear(); }

  nlohmann::json script(const std::string& body, nlohmann::json args = nlohmann::json::array()) {
    return value(post("/execute/sync", {{"script", body}, {"args", args}}));
  }
  // Runs `body` with `done` to call; answers what it was called with.
  nlohmann::json async(const std::string& body, nlohmann::json args = nlohmann::json::array()) {
    std::string wrapped = "const done = arguments[arguments.length - 1];\n" + body;
    return value(post("/execute/async", {{"script", wrapped}, {"args", args}}));
  }
  // {ok} or {err} of one invoke through the bridge.
  nlohmann::json invoke(const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    return async("window.__QUORVEL__.invoke(arguments[0], arguments[1]).then(v => done({ok: v}), e => done({err: e}));",
                 nlohmann::json::array({cmd, args}));
  }

  // The element reference of the first match of a CSS selector; empty when none.
  std::string element(const std::string& css) {
    auto r = post("/element", {{"using", "css selector"}, {"value", css}});
    auto v = value(r);
    if (!v.is_object() || !v.contains(kElementKey)) {
      last_error_ = "find " + css + ": " + std::to_string(r.status) + " " + r.body;
      return {};
    }
    return v[kElementKey].get<std::string>();
  }
  bool click(const std::string& css) {
    auto e = element(css);
    if (e.empty()) return false;
    auto r = post("/element/" + e + "/click", nlohmann::json::object());
    if (r.status != 200) last_error_ = "click " + css + ": " + std::to_string(r.status) + " " + r.body;
    return r.status == 200;
  }
  // What WebDriver answered to the last failed element call.
  const std::string& last_error() const { return last_error_; }
  // Replaces the text of the input matched by `css`, key by key as a user types it.
  bool type(const std::string& css, const std::string& text) {
    auto e = element(css);
    if (e.empty()) return false;
    post("/element/" + e + "/clear", nlohmann::json::object());
    return post("/element/" + e + "/value", {{"text", text}}).status == 200;
  }

  // Polls `condition` (a script body answering a value) until it answers true or `limit` passes.
  bool wait_for(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (script(condition) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Performs a WebDriver action sequence ({"actions": [...]}); false when the driver refused.
  bool actions(const nlohmann::json& sequence) {
    auto r = post("/actions", sequence);
    if (r.status != 200) last_error_ = "actions: " + std::to_string(r.status) + " " + r.body;
    return r.status == 200;
  }

  // Sets the window's outer size; false when the driver refused.
  bool resize(int width, int height) {
    auto r = post("/window/rect", {{"width", width}, {"height", height}});
    if (r.status != 200) last_error_ = "window/rect: " + std::to_string(r.status) + " " + r.body;
    return r.status == 200;
  }
  // The page's viewport size as [width, height].
  nlohmann::json viewport() { return script("return [window.innerWidth, window.innerHeight];"); }

  // The window's screenshot as PNG bytes written to `file`; false when none came. A picture taken
  // while the view is still being redrawn (after a resize, say) differs from the next one: it is
  // taken again until two in a row agree, at most a few times.
  bool screenshot(const std::filesystem::path& file) {
    std::vector<uint8_t> last;
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto png = capture();
      if (!png) return false;
      const bool settled = *png == last;
      last = std::move(*png);
      if (settled) break;
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(last.data()), std::streamsize(last.size()));
    return true;
  }

 private:
  static constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
  // One PNG of the window, or none.
  std::optional<std::vector<uint8_t>> capture() {
    const auto start = std::chrono::steady_clock::now();
    auto shot = http("GET", base_ + "/session/" + session_ + "/screenshot");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    last_error_ = "screenshot: " + std::to_string(shot.status) + " after " + std::to_string(ms) + " ms " +
                  shot.body.substr(0, 300);
    if (shot.status != 200) return std::nullopt;
    auto j = nlohmann::json::parse(shot.body, nullptr, false);
    if (!j.is_object() || !j["value"].is_string()) return std::nullopt;
    auto png = base64_decode(j["value"].get<std::string>());
    if (!png || png->size() < 8 || (*png)[1] != 'P') return std::nullopt;
    return std::move(*png);
  }
  HttpAnswer post(const std::string& path, const nlohmann::json& body) {
    return http("POST", base_ + "/session/" + session_ + path, body.dump());
  }
  static nlohmann::json value(const HttpAnswer& r) {
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() ? j["value"] : nlohmann::json();
  }
  // Polls /status for at most 60 s until it answers; false, with the process gone, when the
  // driver exited first or never answered.
  bool wait_until_listening() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (http("GET", base_ + "/status").status == 200) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  int port_ = 0;
  pid_t pid_ = -1;
  bool up_ = false;
  std::string base_, session_, last_error_;
};

}  // namespace quorvel::test
