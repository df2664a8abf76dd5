// A tiny HTTP server on a loopback address (127.0.0.1 unless told) for client tests: one thread per connection; the
// handler gets the request head and the socket and writes whatever it likes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::test {

// Listens from construction on and gives each accepted connection its own thread, which reads up
// to the blank line, calls the handler and then closes the socket itself. Handlers can run at the
// same time, so state they share needs its own locking. The destructor waits for them all, so one
// that never returns hangs the test.
class LoopbackHttp {
 public:
  using Handler = std::function<void(const std::string& head, int fd)>;

  explicit LoopbackHttp(Handler handler, std::string address = "127.0.0.1")
      : handler_(std::move(handler)), address_(std::move(address)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    // The port was left 0, so the kernel picked a free one; it is read back here for port() and
    // url().
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Joined before the workers, so that workers_ can no longer grow while its threads are joined.
    acceptor_.join();
    std::lock_guard<std::mutex> l(mu_);
    for (auto& t : workers_) t.join();
  }

  uint16_t port() const { return port_; }
  // `host` empty: the bound address.
  std::string url(std::string_view path, std::string_view host = "") const {
    return "http://" + std::string(host.empty() ? std::string_view(address_) : host) + ":" + std::to_string(port_) +
           std::string(path);
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
      // test process; a short send goes round again.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Blocks until the peer closes the connection.
  static void wait_for_close(int fd) {
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {}
  }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard<std::mutex> l(mu_);
      workers_.emplace_back([this, c] {
        std::string head;
        char buf[1024];
        // The head may also hold the first bytes of a body, and is partial or empty if the peer
        // closes early.
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          head.append(buf, static_cast<size_t>(n));
        }
        handler_(head, c);
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
      });
    }
  }

  Handler handler_;
  std::string address_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::test
