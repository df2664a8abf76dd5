// A stand-in of the case-law service on one loopback address: canned answers by path (status,
// headers, body, optionally chunked), 404 {"detail": "Not found."} for any other path, and a log
// of every request's path and headers. Four of them on 127.0.0.1 to 127.0.0.4 play the public
// service, its file storage, the maker's service and a foreign host.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_http.h"

namespace quorvel::test {

struct CannedAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // Transfer-Encoding: chunked in pieces of 64 KiB, no Content-Length
  bool endless = false;  // chunked, the body sent again and again until the peer stops reading
};

struct CaseLawRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return std::nullopt;
  }
};

class CaseLawStandIn {
 public:
  explicit CaseLawStandIn(std::string address)
      : server_([this](const std::string& head, int fd) { serve(head, fd); }, std::move(address)) {}

  // "http://127.0.0.N:port", without a trailing "/".
  std::string base() const { return server_.url(""); }
  std::string url(std::string_view path) const { return server_.url(path); }

  void on(const std::string& path, CannedAnswer answer) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(answer);
  }
  void on_json(const std::string& path, const std::string& json, int status = 200) {
    on(path, CannedAnswer{status, {{"Content-Type", "application/json"}}, json, false});
  }
  // Answers every path that begins with `prefix` and has no exact route; the first prefix given wins.
  void on_prefix(const std::string& prefix, CannedAnswer answer) {
    std::lock_guard<std::mutex> l(mu_);
    prefixes_.emplace_back(prefix, std::move(answer));
  }

  std::vector<CaseLawRequest> log() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }
  size_t count(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const auto& r) { return r.path == path; }));
  }

 private:
  void serve(const std::string& head, int fd) {
    CaseLawRequest request;
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    size_t sp = line.find(' ');
    request.path = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
    size_t at = line_end + 2;
    while (at < head.size()) {
      size_t end = head.find("\r\n", at);
      if (end == std::string::npos || end == at) break;
      std::string h = head.substr(at, end - at);
      if (size_t colon = h.find(':'); colon != std::string::npos) {
        size_t v = h.find_first_not_of(' ', colon + 1);
        request.headers.emplace_back(h.substr(0, colon), v == std::string::npos ? "" : h.substr(v));
      }
      at = end + 2;
    }
    CannedAnswer answer{404, {{"Content-Type", "application/json"}}, R"({"detail":"Not found."})", false};
    {
      std::lock_guard<std::mutex> l(mu_);
      log_.push_back(request);
      if (auto it = routes_.find(request.path); it != routes_.end()) {
        answer = it->second;
      } else {
        auto p = std::find_if(prefixes_.begin(), prefixes_.end(),
                              [&](const auto& e) { return request.path.starts_with(e.first); });
        if (p != prefixes_.end()) answer = p->second;
      }
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Canned\r\nConnection: close\r\n";
    bool has_length = false;  // a canned Content-Length is sent as it is, whatever the body
    for (const auto& [k, v] : answer.headers) {
      out += k + ": " + v + "\r\n";
      has_length = has_length || k == "Content-Length";
    }
    if (answer.chunked) {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      if (!LoopbackHttp::send_all(fd, out)) return;
      constexpr size_t kPiece = 64 * 1024;
      for (size_t i = 0; i < answer.body.size(); i += kPiece) {
        std::string_view piece = std::string_view(answer.body).substr(i, kPiece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!LoopbackHttp::send_all(fd, size) || !LoopbackHttp::send_all(fd, piece) ||
            !LoopbackHttp::send_all(fd, "\r\n"))
          return;
      }
      while (answer.endless && !answer.body.empty()) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", answer.body.size());
        if (!LoopbackHttp::send_all(fd, size) || !LoopbackHttp::send_all(fd, answer.body) ||
            !LoopbackHttp::send_all(fd, "\r\n"))
          return;
      }
      LoopbackHttp::send_all(fd, "0\r\n\r\n");
      return;
    }
    if (!has_length) out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    out += "\r\n";
    if (!LoopbackHttp::send_all(fd, out)) return;
    LoopbackHttp::send_all(fd, answer.body);
  }

  mutable std::mutex mu_;
  std::map<std::string, CannedAnswer> routes_;
  std::vector<std::pair<std::string, CannedAnswer>> prefixes_;
  std::vector<CaseLawRequest> log_;
  LoopbackHttp server_;  // last: stopped first, while the routes still exist
};

}  // namespace quorvel::test
