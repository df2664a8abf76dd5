/*
 * Reads a hardware identifier, cleans it up and hashes it into the machine id. On macOS
 * compute_machine_id runs ioreg and picks the UUID out of its output; elsewhere it reads a file.
 * Both ways pass through normalize_hardware_id before derive_machine_id, so that letter case,
 * quotation marks and surrounding space don't change the id. The answer is nothing as soon as one
 * step finds nothing usable.
 */
#include "platform/machine_id.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/blake3.h"
#include "platform/derive_contexts.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace quorvel {

namespace {

constexpr std::string_view kIoregPath = "/usr/sbin/ioreg";
constexpr std::string_view kUuidKey = "\"IOPlatformUUID\"";
constexpr const char* kMachineIdFile = "/etc/machine-id";

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// A pipe, its read end first, whose ends are closed on exec (pipe2 is missing on macOS).
bool make_pipe(UniqueFd (&ends)[2]) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  for (int k = 0; k < 2; ++k) {
    ends[k].reset(fds[k]);
    ::fcntl(fds[k], F_SETFD, FD_CLOEXEC);
  }
  return true;
}

}  // namespace

std::optional<std::string> normalize_hardware_id(std::string_view value) {
  // Trimmed on both sides of the quotation marks: ` " AB-1 " ` loses its outer space, the marks,
  // then the inner space, and ends as ab-1.
  std::string v(trim_unicode(trim_quotes(trim_unicode(value))));
  if (v.empty()) return std::nullopt;
  bool meaningful = false;
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // 0 does not count, so a value such as 0000-0000 is refused as a placeholder.
    if ((c >= 'a' && c <= 'z') || (c >= '1' && c <= '9')) meaningful = true;
  }
  if (v == "uninitialized" || !meaningful) return std::nullopt;
  return v;
}

std::optional<std::string> ioreg_platform_uuid(std::string_view output) {
  std::string text = utf8_lossy(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find(kUuidKey) == std::string_view::npos) continue;
    // The first line with the key settles the answer. `"IOPlatformUUID" = "AB-1"` leaves ` "AB-1"`
    // after the sign, which normalizes to ab-1.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return normalize_hardware_id(line.substr(eq + 1));
  }
  return std::nullopt;
}

std::string derive_machine_id(std::string_view hardware_id) {
  Hash32 out = blake3_derive_key(contexts::kMachineId, as_bytes(hardware_id));
  return hex_encode(out);
}

std::optional<std::string> machine_id_from_file(const std::filesystem::path& path) {
  auto text = read_file_text(path, kTinyFileLimit);
  if (!text.ok()) return std::nullopt;
  auto id = normalize_hardware_id(utf8_lossy(*text));
  if (!id) return std::nullopt;
  return derive_machine_id(*id);
}

std::optional<std::string> capture_program_output(const std::string& program, const std::vector<std::string>& args) {
  UniqueFd out_pipe[2], err_pipe[2];
  if (!make_pipe(out_pipe) || !make_pipe(err_pipe)) return std::nullopt;
  std::vector<std::string> argv_store;
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `argv_store`, so they are taken once it is complete; growing it later
  // could move the strings. The list is built before fork, so the child has no need to allocate.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    // The copies made by dup2 don't carry the close-on-exec flag, so 0, 1 and 2 survive execv
    // while the original pipe ends close.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_pipe[1].get(), 1) < 0 || ::dup2(err_pipe[1].get(), 2) < 0) _exit(127);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With a write end still open here, the reads below would never see the end of the output.
  out_pipe[1].reset();
  err_pipe[1].reset();
  UniqueFd* fds[2] = {&out_pipe[0], &err_pipe[0]};
  if (pid < 0) return std::nullopt;
  // Drain both pipes so the child never blocks on a full one.
  std::string out, err;
  char buf[4096];
  while (*fds[0] || *fds[1]) {
    pollfd p[2] = {{fds[0]->get(), POLLIN, 0}, {fds[1]->get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (!*fds[k] || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[k]->get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fds[k]->reset();
        continue;
      }
      (k == 0 ? out : err).append(buf, static_cast<size_t>(n));
    }
  }
  // After a failed poll the pipes may still be open; closing them keeps the child from blocking on
  // a full one while waitpid waits.
  fds[0]->reset();
  fds[1]->reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child ended by a signal counts as failed, as does status 127 from a failed set-up or execv.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> compute_machine_id() {
#ifdef __APPLE__
  auto out = capture_program_output(std::string(kIoregPath), {"-rd1", "-c", "IOPlatformExpertDevice"});
  if (!out) return std::nullopt;
  auto id = ioreg_platform_uuid(*out);
  if (!id) return std::nullopt;
  return derive_machine_id(*id);
#else
  (void)kIoregPath;
  return machine_id_from_file(kMachineIdFile);
#endif
}

}  // namespace quorvel
