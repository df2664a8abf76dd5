// The page's tests are fed answers the back end really gives, kept in ui/e2e/fixtures/: a test
// compares the back end's answer with the stored one; QUORVEL_WRITE_FIXTURES=1 writes it anew.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace quorvel::test {

inline void expect_page_fixture(const std::string& name, const std::string& answer) {
  const std::filesystem::path fixture = std::filesystem::path(QV_SOURCE_DIR) / "ui/e2e/fixtures" / name;
  if (const char* write = std::getenv("QUORVEL_WRITE_FIXTURES"); write && std::string(write) == "1") {
    std::filesystem::create_directories(fixture.parent_path());
    std::ofstream(fixture, std::ios::binary) << answer << "\n";
  }
  std::ifstream in(fixture, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(stored, answer + "\n") << "the page's fixture " << name << " differs from the back end's answer";
}

}  // namespace quorvel::test
