// A loopback HTTP server with fixed answers by path, for the updater tests.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::test {

// Answers each HTTP request with the body stored for its path, or with a 404. The constructor
// opens a loopback socket and starts one thread, which serves connections one after another until
// the destructor stops it. Bodies may be set or replaced while the thread runs, because both sides
// take the same mutex around the route map.
class HttpFixture {
 public:
  HttpFixture() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname then reads it back for url().
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { loop(); });
  }
  ~HttpFixture() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  void set(const std::string& path, std::string body) {
    std::lock_guard l(mu_);
    routes_[path] = std::move(body);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // The request head may arrive in several pieces, so read on until the blank line that ends
      // it.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      std::string path;
      // Takes the text between the first two spaces: "GET /latest.json HTTP/1.1" gives
      // "/latest.json".
      if (auto sp = req.find(' '); sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      std::string body, status = "200 OK";
      {
        std::lock_guard l(mu_);
        auto it = routes_.find(path);
        if (it == routes_.end()) status = "404 Not Found";
        else body = it->second;
      }
      std::string resp = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
      size_t off = 0;
      while (off < resp.size()) {
        // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE.
        ssize_t n = ::send(c, resp.data() + off, resp.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::map<std::string, std::string> routes_;
  std::thread thread_;
};

}  // namespace quorvel::test
