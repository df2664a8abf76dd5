/*
 * Lets the first launch own a Unix stream socket and later launches pass it their arguments.
 * acquire() tries forward() before it binds, so a launch becomes the listener only when nobody
 * acknowledged it. The listener then runs listen_loop() on its own thread until the destructor
 * wakes it through a pipe. An exchange is one JSON object, ended by the client closing its write
 * side, and the two bytes "ok" in return. The callback runs after that reply, so the later launch
 * doesn't wait for it.
 */
#include "shell/single_instance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace quorvel {
namespace {

// The path must fit into sun_path with its closing NUL. Linux has 108 bytes there, so 107
// characters pass and 108 are refused; a cut path would name a different socket.
bool fill_addr(const std::filesystem::path& p, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  auto s = p.string();
  if (s.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// The limit is tested after each append, so the result can exceed it by up to one 4096-byte
// buffer. A read error ends the loop like end of file and what came so far is returned; callers
// judge the text itself.
std::string read_until_eof(int fd, size_t limit) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, size_t(n));
    if (out.size() > limit) break;
  }
  return out;
}

// Hands the launch to a running instance; false when none answers.
bool forward(const std::filesystem::path& path, const std::vector<std::string>& args) {
  sockaddr_un a;
  if (!fill_addr(path, a)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  // With the error code overload a deleted working folder gives an empty "cwd" instead of an
  // exception.
  std::error_code ec;
  nlohmann::json msg{{"args", args}, {"cwd", std::filesystem::current_path(ec).string()}};
  // Arguments and paths on Linux are plain bytes; with the default handler, dump() would throw on
  // invalid UTF-8.
  if (!send_all(fd.get(), msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), path)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  // Wait for the first instance's acknowledgement so that it has the launch before we exit.
  return read_until_eof(fd.get(), 16) == "ok";
}

}  // namespace

std::filesystem::path single_instance_socket_path(const std::string& identifier) {
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt)
    return std::filesystem::path(rt) / (identifier + ".sock");
  return std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(::getuid()) + ".sock");
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& path,
                                                                const std::vector<std::string>& args,
                                                                OnSecondLaunch cb) {
  sockaddr_un a;
  if (!fill_addr(path, a)) return AppError::io("single-instance socket path too long");
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Null inside a successful result means "handed over", which callers must tell apart from an
    // error.
    if (forward(path, args)) return std::unique_ptr<SingleInstance>();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return AppError::io_errno("socket", errno);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      if (::listen(fd.get(), 8) != 0) return AppError::io_errno("listen " + path.string(), errno);
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(fd), path, std::move(cb)));
    }
    if (errno != EADDRINUSE) return AppError::io_errno("bind " + path.string(), errno);
    // A socket file nobody answers on is left from a crashed run; another launch may have just
    // bound it, so try forwarding once more before removing it.
    if (forward(path, args)) return std::unique_ptr<SingleInstance>();
    ::unlink(path.c_str());
  }
  return AppError::io("single-instance socket " + path.string() + " is unusable");
}

SingleInstance::SingleInstance(UniqueFd fd, std::filesystem::path path, OnSecondLaunch cb)
    : fd_(std::move(fd)), path_(std::move(path)), cb_(std::move(cb)) {
  // The pipe has to exist before the thread starts, because listen_loop() reads both descriptors
  // from its first round.
  if (int ends[2]; ::pipe2(ends, O_CLOEXEC) == 0) {
    wake_read_.reset(ends[0]);
    wake_write_.reset(ends[1]);
  }
  thread_ = std::thread([this] { listen_loop(); });
}

SingleInstance::~SingleInstance() {
  // Wake, join, then close: the thread still polls these descriptors, and a number closed too
  // early could be reused for another file.
  if (wake_write_) (void)!::write(wake_write_.get(), "x", 1);
  if (thread_.joinable()) thread_.join();
  fd_.reset();
  wake_read_.reset();
  wake_write_.reset();
  ::unlink(path_.c_str());
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    int n = ::poll(p, wake_read_ ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake byte is tested before the socket, so shutdown wins over a launch that is waiting to
    // be accepted.
    if (n < 0 || (p[1].revents & POLLIN)) return;
    if (!(p[0].revents & POLLIN)) continue;
    UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (c.get() < 0) continue;
    auto text = read_until_eof(c.get(), 1 << 20);
    // Text that isn't JSON parses to a discarded value instead of throwing. The launch is then
    // still acknowledged and reported, with no arguments and an empty folder.
    auto msg = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> args;
    std::string cwd;
    if (msg.is_object()) {
      if (auto it = msg.find("args"); it != msg.end() && it->is_array())
        for (auto& v : *it)
          if (v.is_string()) args.push_back(v.get<std::string>());
      if (auto it = msg.find("cwd"); it != msg.end() && it->is_string()) cwd = it->get<std::string>();
    }
    (void)send_all(c.get(), "ok", path_);
    if (cb_) cb_(std::move(args), std::move(cwd));
  }
}

}  // namespace quorvel
