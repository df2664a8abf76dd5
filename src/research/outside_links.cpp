#include "research/outside_links.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "research/path_checks.h"

extern char** environ;

namespace quorvel {

Result<std::string> research_link_address(const Research& research, std::string_view target,
                                          const std::optional<std::string>& path) {
  const bool site = target == "courtlistener";
  const bool storage = target == "courtlistener_storage";
  if (site || storage) {
    if (!path) return AppError::validation("path is required");
    if (site) {
      QV_TRY(check_relative_url(*path));
      return research.public_base + *path;
    }
    QV_TRY(check_pdf_path(*path));
    return research.storage_base + "/" + *path;
  }
  if (target == "courtlistener_api_help") return std::string(kCourtListenerApiHelpUrl);
  if (target == "courtlistener_register") return std::string(kCourtListenerRegisterUrl);
  if (target == "rama_judicial") return std::string(kRamaJudicialUrl);
  return AppError::validation("unknown link");
}

Result<std::string> open_research_link(const Research& research, std::string_view target,
                                       const std::optional<std::string>& path, const UrlOpener& opener) {
  QV_ASSIGN(std::string address, research_link_address(research, target, path));
  QV_TRY(opener(address));
  return address;
}

namespace {

// How long the opener may take to report before it counts as started and is left to run.
constexpr auto kOpenerWait = std::chrono::seconds(5);

Status exit_status(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  if (WIFEXITED(status)) return AppError::io(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  return AppError::io("xdg-open ended abnormally");
}

}  // namespace

Status open_url_with_system(const std::string& address) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string program = "xdg-open";
  std::string arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return AppError::io_errno("could not start xdg-open", rc);

  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_status(status);
    if (done < 0 && errno != EINTR) return AppError::io_errno("waiting for xdg-open", errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running (some handlers stay in the foreground): it has started; reap it when it ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok_status();
}

}  // namespace quorvel
