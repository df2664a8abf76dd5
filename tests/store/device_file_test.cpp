/*
 * Pins down how a device's identity, token and cloud preferences are kept in device.json: the
 * exact bytes written, which texts are accepted on reading, and how read-change-write updates
 * behave. Reading yields either a whole Device or nothing, so the table test compares optionals,
 * while the update tests pass a closure to update_device and then read the file again. The tests
 * write hand-made text through write_file_atomic where they need input that write_device_file
 * would not produce.
 */
#include "store/device_file.h"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::TempDir;

// The smallest text that reads: three strings and no cloud object, which leaves the cloud
// preferences at their defaults.
constexpr const char* kMinimal = R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana"})";

Device sample() {
  Device d{"0190a1b2-0000-7000-8000-000000000001", "tok", "Mac de Ana", {}};
  d.cloud.auto_backup = true;
  d.cloud.last_success = "2026-01-02T03:04:05Z";
  // The lowest 64-bit value, spelled as a subtraction because 9223372036854775808 does not fit a
  // signed 64-bit literal before the minus sign is applied.
  d.cloud.sync_cursor = -9223372036854775807 - 1;
  d.cloud.sync_error = "sin conexi\xC3\xB3n";
  return d;
}

// Masks with 0777 to drop the file type bits that st_mode also carries, so the result compares
// directly with values such as 0600.
unsigned mode_bits(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(DeviceFile, WrittenBytes) {
  TempDir dir;
  ASSERT_TRUE(write_device_file(dir.path(), sample()).ok());
  // Compared byte for byte, so member order, two-space indent, raw UTF-8 and the missing final
  // newline are all part of the format. Unset strings are written as null, but an unset
  // sync_unopened gets no member at all.
  EXPECT_EQ(*read_file_text(dir / "device.json", kSmallFileLimit),
            "{\n"
            "  \"device_id\": \"0190a1b2-0000-7000-8000-000000000001\",\n"
            "  \"token\": \"tok\",\n"
            "  \"name\": \"Mac de Ana\",\n"
            "  \"cloud\": {\n"
            "    \"auto\": true,\n"
            "    \"last_success\": \"2026-01-02T03:04:05Z\",\n"
            "    \"last_attempt\": null,\n"
            "    \"last_error\": null,\n"
            "    \"sync\": false,\n"
            "    \"sync_cursor\": -9223372036854775808,\n"
            "    \"sync_full_pushed\": false,\n"
            "    \"last_sync\": null,\n"
            "    \"sync_error\": \"sin conexi\xC3\xB3n\"\n"
            "  }\n"
            "}");
  // The file holds the token, so only its owner may read or write it.
  EXPECT_EQ(mode_bits(dir / "device.json"), 0600u);
  EXPECT_EQ(read_device_file(dir.path()), sample());
}

TEST(DeviceFile, ReadingTable) {
  Device minimal{"d-1", "t-1", "Mac de Ana", {}};
  Device auto_only = minimal;
  auto_only.cloud.auto_backup = true;
  Device full = minimal;
  // Filled by position, so the values depend on the order in which CloudPrefs declares its
  // members. The cursor is the highest 64-bit value, which must be read without rounding.
  full.cloud = CloudPrefs{false, "a", "b", "c", true, 9223372036854775807, true, "d", "e"};
  Device unopened = auto_only;
  unopened.cloud.sync_unopened = UnopenedSet{7, "ab12"};
  const auto ok = [](Device d) { return std::optional<Device>(std::move(d)); };
  const std::optional<Device> none;
  // Each text is paired with the Device it must give. Whitespace, member order and unknown members
  // do not matter, and null stands for an unset string such as last_error. A cloud object needs
  // auto, though, and duplicate members, wrong types or text after the object refuse the file. The
  // cursor must be written as an integer within 64 bits: 12.0 and 1e3 are refused although their
  // values are whole, and 9223372036854775808 is one too high.
  const std::pair<std::string, std::optional<Device>> cases[] = {
      {kMinimal, ok(minimal)},
      {R"( { "name" : "Mac de Ana", "extra": {"x": [1, 2]}, "token":"t-1", "device_id":"d-1" } )", ok(minimal)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true}})", ok(auto_only)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true,"later":5,"last_error":null}})",
       ok(auto_only)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"sync_error":"e","last_sync":"d",
         "sync_full_pushed":true,"sync_cursor":9223372036854775807,"sync":true,"last_error":"c",
         "last_attempt":"b","last_success":"a","auto":false}})",
       ok(full)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true,"sync_unopened":{"seq":7,"blake3":"ab12"}}})",
       ok(unopened)},
      // A set noted as not opening that cannot be read is forgotten, nothing more.
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true,"sync_unopened":{"seq":"7","blake3":"ab12"}}})",
       ok(auto_only)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true,"sync_unopened":{"blake3":"ab12"}}})",
       ok(auto_only)},
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{"auto":true,"sync_unopened":[7]}})",
       ok(auto_only)},
      // Each fault makes the whole file unreadable.
      {R"({"device_id":"d-1","token":"t-1","name":"Mac de Ana","cloud":{}})", none},
      {R"({"device_id":"d-1","name":"Mac de Ana"})", none},
      {R"({"token":"t-1","name":"Mac de Ana"})", none},
      {R"({"device_id":"d-1","token":"t-1"})", none},
      {R"({"device_id":"d-1","device_id":"d-1","token":"t-1","name":"n"})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"auto":true}})", none},
      {R"({"device_id":1,"token":"t-1","name":"n"})", none},
      {R"({"device_id":"d-1","token":null,"name":"n"})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":null})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":1})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":"x"})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":true})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":"true"}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":1}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"sync":null}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"last_sync":5}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"sync_cursor":12.0}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"sync_cursor":1e3}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"sync_cursor":9223372036854775808}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n","cloud":{"auto":true,"sync_cursor":"1"}})", none},
      {R"({"device_id":"d-1","token":"t-1","name":"n"} {})", none},
      {R"(["d-1","t-1","n"])", none},
      {"", none},
  };
  TempDir dir;
  for (const auto& [text, want] : cases) {
    // Every case overwrites the same file, so none depends on what an earlier one left.
    ASSERT_TRUE(write_file_atomic(dir / "device.json", text).ok());
    EXPECT_EQ(read_device_file(dir.path()), want) << text;
  }
  // A missing folder gives the same empty result as an unreadable file; a caller cannot tell the
  // two apart from the return value.
  EXPECT_EQ(read_device_file(dir / "absent"), std::nullopt);
  // What is written reads back.
  ASSERT_TRUE(write_device_file(dir.path(), unopened).ok());
  EXPECT_EQ(read_device_file(dir.path()), unopened);
}

TEST(DeviceFile, StaleTempIsReplacedAndNoneIsLeft) {
  TempDir dir;
  // Imitates a write that was cut short. The leftover gets mode 0644, so the 0600 check below
  // shows that a new write does not inherit the permissions of the old temporary file.
  ASSERT_TRUE(write_file_atomic(dir / "device.tmp", "stale half-written").ok());
  ::chmod((dir / "device.tmp").c_str(), 0644);
  ASSERT_TRUE(write_device_file(dir.path(), sample()).ok());
  // The second write covers the case where device.json itself already exists and has to be
  // replaced.
  ASSERT_TRUE(write_device_file(dir.path(), sample()).ok());
  EXPECT_FALSE(path_exists(dir / "device.tmp"));
  EXPECT_EQ(mode_bits(dir / "device.json"), 0600u);
  EXPECT_EQ(read_device_file(dir.path()), sample());
}

TEST(DeviceFile, WriteCreatesFolderAndDropsUnknownMembers) {
  TempDir dir;
  const auto data = dir / "a" / "b";
  // Neither a nor b exists yet, so the write has to create both levels.
  ASSERT_TRUE(write_device_file(data, Device{"d-1", "t-1", "Mac de Ana", {}}).ok());
  ASSERT_TRUE(write_file_atomic(data / "device.json", R"({"device_id":"d-1","token":"t-1","name":"n","x":1})").ok());
  auto d = read_device_file(data);
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(write_device_file(data, *d).ok());
  // Reading accepts the unknown member x but has no place for it in Device, so writing the result
  // back loses it.
  EXPECT_EQ(read_file_text(data / "device.json", kSmallFileLimit)->find("\"x\""), std::string::npos);
}

TEST(DeviceFile, UpdateWithoutFileWritesNothing) {
  TempDir dir;
  bool saw_none = false;
  // The closure runs even when there is no file and receives an empty optional. Leaving it empty
  // is a success that creates nothing; the returned optional is empty as well.
  auto r = update_device(dir.path(), [&](std::optional<Device>& d) {
    saw_none = !d.has_value();
    return ok_status();
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(saw_none);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_FALSE(path_exists(dir / "device.json"));
}

TEST(DeviceFile, FailedUpdateLeavesFile) {
  TempDir dir;
  ASSERT_TRUE(write_device_file(dir.path(), sample()).ok());
  auto r = update_device(dir.path(), [](std::optional<Device>& d) -> Status {
    // The change is made before the closure fails, so an unchanged file shows that the closure
    // works on a copy in memory and that an error keeps it from being saved.
    d->cloud.sync = true;
    return AppError::cancelled();
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::cancelled);
  EXPECT_EQ(read_device_file(dir.path()), sample());
}

// Commands and cloud work change different members at the same time: no change is lost.
TEST(DeviceFile, ConcurrentUpdatesKeepEveryChange) {
  TempDir dir;
  ASSERT_TRUE(write_device_file(dir.path(), Device{"d-1", "t-1", "n", {}}).ok());
  // 4 threads with 25 updates each must bring the cursor from 0 to exactly 100. If two updates
  // read the same value before either wrote, one increment would vanish and the total would fall
  // short.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = update_device(dir.path(), [&](std::optional<Device>& d) {
          d->cloud.sync_cursor += 1;
          // Only thread 0 sets this member. The other threads write the whole file too, so a stale
          // read in one of them could wipe it out.
          if (t == 0) d->cloud.last_sync = "2026-01-01T00:00:00Z";
          return ok_status();
        });
        EXPECT_TRUE(r.ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto d = read_device_file(dir.path());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->cloud.sync_cursor, kThreads * kEach);
  EXPECT_EQ(d->cloud.last_sync, "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace quorvel
