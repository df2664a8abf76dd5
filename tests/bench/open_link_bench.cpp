// How long research_open_link's system opener takes to answer when the handler stays (not a CTest
// test): a stand-in xdg-open that sleeps for `seconds`, against the spawn of /bin/true as the raw
// primitive. The answer comes on start, so both are a spawn's time.
//   qv_open_link_bench [seconds] [rounds]   (default 5 and 20)
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench.h"
#include "research/outside_links.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace quorvel;

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  test::TempDir dir;
  const auto opener = dir.path() / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nexec sleep " << seconds << "\n";
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (dir.path().string() + ":" + saved).c_str(), 1);

  bool all_ok = true;
  const double answer_ms =
      bench::best_ms(rounds, [&] { all_ok = all_ok && open_url_with_system("https://x.test/").ok(); });
  if (!all_ok) return bench::fail("open_url_with_system", AppError::io("the stand-in opener did not start"));
  const double spawn_ms = bench::best_ms(rounds, [] {
    pid_t pid = 0;
    char program[] = "/bin/true";
    char* args[] = {program, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, args, environ) == 0) waitpid(pid, nullptr, 0);
  });
  std::printf(
      "answer with an opener that stays %d s: %.2f ms (best of %d); spawn and wait of /bin/true: %.2f ms; ratio %.2f\n",
      seconds, answer_ms, rounds, spawn_ms, answer_ms / spawn_ms);
  setenv("PATH", saved.c_str(), 1);
  return 0;
}
