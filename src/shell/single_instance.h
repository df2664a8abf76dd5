// One running instance per user: the first launch listens on a Unix socket under XDG_RUNTIME_DIR;
// a later launch hands its arguments and working folder over the socket and exits.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace quorvel {

// $XDG_RUNTIME_DIR/<identifier>.sock, or a per-user name under the temporary folder.
std::filesystem::path single_instance_socket_path(const std::string& identifier);

class SingleInstance {
 public:
  // Called on the listener thread with the second launch's arguments and working folder.
  using OnSecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the first instance (answers the listener) or, when one runs already, hands `args` and
  // the working folder to it and answers nullptr: the caller then exits.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket_path,
                                                         const std::vector<std::string>& args,
                                                         OnSecondLaunch on_second_launch);

 private:
  SingleInstance(UniqueFd fd, std::filesystem::path path, OnSecondLaunch cb);
  void listen_loop();
  UniqueFd fd_;
  UniqueFd wake_read_, wake_write_;
  std::filesystem::path path_;
  OnSecondLaunch cb_;
  std::thread thread_;
};

}  // namespace quorvel
