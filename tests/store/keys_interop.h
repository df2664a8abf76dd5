// Runs the independent Python checker of key files and sealed files (tests/interop/keys_check.py).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/run.h"

namespace quorvel::test {

// The Debian interpreter, which has python3-cryptography and python3-argon2, when present.
inline std::string checker_python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Runs one checker command; its output with the trailing line feed removed.
inline CommandOutput run_keys_checker(std::initializer_list<std::string> args) {
  std::string cmd = checker_python() + " " + shell_quote(std::string(QV_SOURCE_DIR) + "/tests/interop/keys_check.py");
  for (const auto& a : args) cmd += " " + shell_quote(a);
  CommandOutput r = run_command(cmd + " 2>&1");
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

}  // namespace quorvel::test
