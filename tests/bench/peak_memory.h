// The process's peak resident size, for benchmarks that print what an operation holds at most.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quorvel::bench {

// The peak resident size since the last reset (VmHWM), in KiB; -1 when it cannot be read.
inline long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Starts a new peak from the current resident size (Linux: "5" to clear_refs).
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs `f` in a child process, so that the peak resident size it sees is its own, and waits for it.
template <typename F>
void in_child(F&& f) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return;
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    return;
  }
  f();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace quorvel::bench
