// The small-file writers of the data folder against a symbolic link planted at their temporary
// name: the file the link points to stays as it was, and the target ends up a file of its own.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/time.h"
#include "store/config_file.h"
#include "store/data_dir.h"
#include "store/device_file.h"
#include "store/key_file.h"
#include "store/last_active.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Each row of the table pairs a writer with the file it must produce and the temporary name it is
// expected to write through. Were a writer to use some other temporary name, the planted link
// would stay where it was and the last check would fail, so the table cannot quietly go stale.
TEST(PlantedLinks, EveryWriterLeavesTheLinkedFileUntouched) {
  struct Case {
    const char* target;
    const char* temp;
    std::function<Status(const fs::path&)> write;
  };
  ManualClock clock(*parse_rfc3339("2026-03-04T05:06:07Z"));
  const Case cases[] = {
      {data_names::kConfig, "config.tmp", [](const fs::path& d) { return save_config(d, Config{}); }},
      {data_names::kKeyFile, "keys.tmp",
       [](const fs::path& d) { return write_key_file(KeyFile{}, d / data_names::kKeyFile); }},
      {data_names::kLastActive, "last_active.tmp", [&](const fs::path& d) { return record_last_activity(d, clock); }},
      {data_names::kDevice, "device.tmp",
       [](const fs::path& d) {
         return write_device_file(d, Device{"id", "token", "name", {}});
       }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path data = dir / "data", outside = dir / "outside";
    ASSERT_TRUE(create_private_dir(data).ok());
    { std::ofstream(outside) << "not ours"; }
    ::chmod(outside.c_str(), 0644);
    // The link has to exist before the writer runs. Opening the temporary name without care would
    // follow it and put the new content in the outside file.
    fs::create_symlink(outside, data / c.temp);

    auto st = c.write(data);
    ASSERT_TRUE(st.ok()) << c.target << ": " << describe(st.error());
    EXPECT_EQ(*read_file_text(outside, kSmallFileLimit), "not ours") << c.target;
    struct stat out_st, target_st;
    // The mode is checked apart from the content, because a chmod through the link would turn 0644
    // into 0600 and leave the text alone.
    ASSERT_EQ(::stat(outside.c_str(), &out_st), 0);
    EXPECT_EQ(out_st.st_mode & 07777, 0644u) << c.target;
    // lstat looks at the name itself. With stat, a link renamed onto the target would pass as the
    // regular file it points to.
    ASSERT_EQ(::lstat((data / c.target).c_str(), &target_st), 0) << c.target;
    EXPECT_TRUE(S_ISREG(target_st.st_mode)) << c.target;
    EXPECT_EQ(target_st.st_mode & 07777, 0600u) << c.target;
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / c.temp))) << c.temp;
  }
}

}  // namespace
}  // namespace quorvel
