/*
 * Checks how a machine ID is derived from a hardware identifier, taken either from ioreg output or
 * from a machine-id file. The parsing tests state the normalized identifier they expect, and the
 * derived ID is compared with what the b3sum program computes from that identifier, so b3sum must
 * be installed. The last test covers the helper that runs a program and captures its output.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include "platform/derive_contexts.h"
#include "platform/files.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::run_command;
using test::shell_quote;

// The independent derivation: b3sum in derive-key mode over the exact bytes.
std::string b3sum_derive(const std::string& material) {
  // The digest covers every byte, so printf %s is used because it adds no newline, and both
  // arguments are quoted for the shell.
  auto r = run_command("printf %s " + shell_quote(material) + " | b3sum --no-names --derive-key " +
                       shell_quote(std::string(contexts::kMachineId)));
  EXPECT_EQ(r.status, 0);
  // Keeps the 64 hex digits of the 32-byte digest and drops the newline after them.
  return r.out.substr(0, 64);
}

std::string fixture(const std::string& name) {
  auto text = read_file_text(std::string(QV_SOURCE_DIR) + "/tests/platform/fixtures/" + name, kSmallFileLimit);
  // This check matters for the cases that expect no identifier: a fixture that cannot be read
  // becomes an empty text, which also yields none, and would otherwise pass unnoticed.
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : std::string();
}

struct IoregCase {
  const char* fixture;
  std::optional<std::string> uuid;  // the value fed to the derivation
};

TEST(MachineId, IoregFixtures) {
  const IoregCase cases[] = {
      {"ioreg_upper.txt", "4c4c4544-0032-5910-8048-b4c04f4d3732"},
      {"ioreg_lower.txt", "4c4c4544-0032-5910-8048-b4c04f4d3732"},
      {"ioreg_spaces_crlf.txt", "4c4c4544-0032-5910-8048-b4c04f4d3732"},
      {"ioreg_two_lines.txt", "aaaaaaaa-1111-2222-3333-444444444444"},
      {"ioreg_uninitialized.txt", std::nullopt},
      {"ioreg_zero.txt", std::nullopt},
      {"ioreg_unquoted_name.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = ioreg_platform_uuid(fixture(c.fixture));
    EXPECT_EQ(got, c.uuid) << c.fixture;
    // A wrong or missing identifier has already been reported above; the derivation is compared
    // when both values exist, since either may be empty.
    if (got && c.uuid) {
      EXPECT_EQ(derive_machine_id(*got), b3sum_derive(*c.uuid)) << c.fixture;
    }
  }
}

TEST(MachineId, IoregLineRules) {
  // The literals with \xFF and \xBD are split because a hex escape takes in all hex digits that
  // follow, so "\xFFA1" would be read as one escape.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"\"IOPlatformUUID\" = \"UNINITIALIZED\"\n", std::nullopt},
      {"\"IOPlatformUUID\" = \"uninitialized\"\n", std::nullopt},
      {"\"IOPlatformUUID\" = \"\"\"\"\n", std::nullopt},
      {"\"IOPlatformUUID\" = \n", std::nullopt},
      {"\"IOPlatformUUID\" \"ABC\"\n", std::nullopt},         // no "=" in the line
      {"\"IOPlatformUUID\" = \"0-0-0\"", std::nullopt},       // only zeros and hyphens
      {"\"IOPlatformUUID\" = \"0-0-1\"", "0-0-1"},            // a digit other than 0 counts
      {"x \"IOPlatformUUID\"=AbC", "abc"},                    // no quotes, no spaces
      {"\"IOPlatformUUID\" = \"\xC3\x84-1\"", "\xC3\x84-1"},  // only A-Z are lowered
      {"\"IOPlatformUUID\" = \"\xFF"
       "A1\"",
       "\xEF\xBF\xBD"
       "a1"},  // invalid UTF-8 replaced
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ioreg_platform_uuid(text), want) << text;
}

TEST(MachineId, MachineIdFile) {
  test::TempDir dir;
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"3D1219C7C4C5404AAA1F6D2A48ADFDA4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"3d1219c7c4c5404aaa1f6d2a48adfda4", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
      {"uninitialized\n", std::nullopt},
      {"00000000000000000000000000000000\n", std::nullopt},
      {"\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // Each case overwrites the same file. The first two differ in letter case and final newline
    // yet must give the same ID.
    ASSERT_TRUE(write_file_atomic(dir / "machine-id", text).ok());
    auto got = machine_id_from_file(dir / "machine-id");
    if (want) {
      EXPECT_EQ(got, b3sum_derive(*want)) << text;
    } else {
      EXPECT_EQ(got, std::nullopt) << text;
    }
  }
  EXPECT_EQ(machine_id_from_file(dir / "missing"), std::nullopt);
}

#ifndef __APPLE__
TEST(MachineId, ComputeUsesEtcMachineId) {
  auto text = read_file_text("/etc/machine-id", kSmallFileLimit);
  if (!text.ok()) GTEST_SKIP() << "no /etc/machine-id";
  auto id = compute_machine_id();
  auto norm = normalize_hardware_id(*text);
  // The result depends on the host: if its file holds no usable identifier, the right outcome is
  // no ID at all.
  if (!norm) {
    EXPECT_EQ(id, std::nullopt);
    return;
  }
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, b3sum_derive(*norm));
  EXPECT_EQ(id->size(), 64u);
}
#endif

TEST(MachineId, CaptureProgramOutput) {
  // The shell's read must meet the end of input at once, leaving x empty and printing "[]"; an
  // inherited terminal would make it wait. The line sent to standard error must not appear in the
  // result.
  EXPECT_EQ(capture_program_output("/bin/sh", {"-c", "echo out; echo err >&2; read x; echo \"[$x]\""}), "out\n[]\n");
  // Output from a program that exits with a non-zero status is discarded, even though "out" was
  // printed.
  EXPECT_EQ(capture_program_output("/bin/sh", {"-c", "echo out; exit 3"}), std::nullopt);
  EXPECT_EQ(capture_program_output("/nonexistent/ioreg", {}), std::nullopt);
}

}  // namespace
}  // namespace quorvel
