// Runs an outside command for a test (independent checkers such as b3sum or python3).
#pragma once

#include <cstdio>
#include <string>

namespace quorvel::test {

struct CommandOutput {
  int status = -1;
  std::string out;
};

// Runs `cmd` through the shell, feeding `input` to its standard input when given.
inline CommandOutput run_command(const std::string& cmd) {
  CommandOutput r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace quorvel::test
