#include "research/outside_links.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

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

// Waits for the opener on a thread of its own, so that its exit never holds up the caller.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the ended opener stays a zombie until the program exits.
  }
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
  // The spawn answers once the program is running, or with the reason it could not be run.
  int rc = posix_spawnp(&pid, "xdg-open", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return AppError::io_errno("could not start xdg-open", rc);
  reap_later(pid);
  return ok_status();
}

}  // namespace quorvel
