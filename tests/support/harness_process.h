// The built quorvel-harness as a child process, driven line by line through its standard input
// and output (the test target defines QV_HARNESS_PATH).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::test {

class Harness {
 public:
  // `wrapper`: a command that runs the harness (its words before the harness's path), if any.
  explicit Harness(const std::filesystem::path& data_dir, std::vector<std::string> wrapper = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<std::string> words = std::move(wrapper);
      for (std::string w :
           {std::string(QV_HARNESS_PATH), std::string("--data-dir"), data_dir.string(), std::string("--test-commands")})
        words.push_back(std::move(w));
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~Harness() { stop(); }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  void send(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  std::string read_line() {
    std::string line;
    for (int c; (c = std::fgetc(from_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }
  std::string call(const std::string& line) {
    send(line);
    return read_line();
  }
  // Closes the input and waits for the process to end.
  void stop() {
    if (!to_) return;
    std::fclose(to_);
    to_ = nullptr;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::fclose(from_);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace quorvel::test
