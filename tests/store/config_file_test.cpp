/*
 * Fixes the format of config.json and the rules for reading it. Saving must give exact bytes that
 * load back to the same value, while loading answers with a plain Config and falls back to the
 * defaults on a fault instead of reporting an error. ensure_config joins the two: it loads what is
 * there, replaces the locale, keeps the lock policy and writes the result. The tests put raw text
 * or a saved value into a temporary folder and compare what comes back.
 */
#include "store/config_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using test::TempDir;

// Returns the permission bits without the file type. If stat fails, the zeroed struct gives 0,
// which cannot equal the mode expected by the caller.
unsigned mode_bits(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(ConfigFile, WrittenBytes) {
  // The bytes have an indent of two spaces and no final line feed, and `minutes` appears for the
  // `after` mode alone.
  const std::pair<Config, const char*> cases[] = {
      {Config{}, "{\n  \"locale\": \"es\",\n  \"lock\": {\n    \"mode\": \"always\"\n  }\n}"},
      {Config{Locale::en, LockPolicy::after(15)},
       "{\n  \"locale\": \"en\",\n  \"lock\": {\n    \"mode\": \"after\",\n    \"minutes\": 15\n  }\n}"},
      {Config{Locale::es, LockPolicy::never()},
       "{\n  \"locale\": \"es\",\n  \"lock\": {\n    \"mode\": \"never\"\n  }\n}"},
  };
  TempDir dir;
  for (const auto& [config, bytes] : cases) {
    ASSERT_TRUE(save_config(dir.path(), config).ok());
    auto text = read_file_text(dir / "config.json", kSmallFileLimit);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, bytes);
    EXPECT_EQ(load_config(dir.path()), config);
  }
  // Checked after three saves over the same file: the replaced file is still private to its owner,
  // and no temporary file is left beside it.
  EXPECT_EQ(mode_bits(dir / "config.json"), 0600u);
  EXPECT_FALSE(path_exists(dir / "config.tmp"));
}

TEST(ConfigFile, ReadingTable) {
  const Config defaults;
  // The sound rows show what is tolerated: white space, another order of members, unknown members,
  // and a `minutes` of the wrong type when the mode does not use it. A missing member takes its
  // own default, so a text with just a lock keeps the locale es. The range of minutes ends at
  // 4294967295, the largest 32-bit value, and one more is a fault. Whole numbers written as 15.0
  // or 1e1 are refused because they are not JSON integers, and a repeated member is refused even
  // if both values agree.
  const std::pair<const char*, Config> cases[] = {
      {"{}", defaults},
      {" {\"locale\" : \"en\"}\r\n\t", Config{Locale::en, LockPolicy::always()}},
      {"{\"lock\":{\"minutes\":7,\"mode\":\"after\"},\"locale\":\"en\"}", Config{Locale::en, LockPolicy::after(7)}},
      {"{\"lock\":{\"mode\":\"after\",\"minutes\":4294967295}}", Config{Locale::es, LockPolicy::after(4294967295u)}},
      {"{\"lock\":{\"mode\":\"never\",\"minutes\":\"x\"}}", Config{Locale::es, LockPolicy::never()}},
      {"{\"future\":[1,{\"a\":null}],\"locale\":\"en\",\"lock\":{\"mode\":\"never\",\"extra\":1}}",
       Config{Locale::en, LockPolicy::never()}},
      // Any fault gives the defaults, even when the other member is sound.
      {"{\"locale\":\"EN\",\"lock\":{\"mode\":\"never\"}}", defaults},
      {"{\"locale\":\"fr\",\"lock\":{\"mode\":\"never\"}}", defaults},
      {"{\"locale\":\" en\"}", defaults},
      {"{\"locale\":null}", defaults},
      {"{\"locale\":\"en\",\"locale\":\"en\"}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"never\",\"mode\":\"never\"}}", defaults},
      {"{\"locale\":\"en\",\"lock\":null}", defaults},
      {"{\"locale\":\"en\",\"lock\":5}", defaults},
      {"{\"locale\":\"en\",\"lock\":\"never\"}", defaults},
      {"{\"locale\":\"en\",\"lock\":true}", defaults},
      {"{\"locale\":\"en\",\"lock\":{}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"Never\"}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"after\"}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"after\",\"minutes\":-1}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"after\",\"minutes\":4294967296}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"after\",\"minutes\":15.0}}", defaults},
      {"{\"locale\":\"en\",\"lock\":{\"mode\":\"after\",\"minutes\":1e1}}", defaults},
      {"{\"locale\":\"en\"} x", defaults},
      {"[\"en\"]", defaults},
      {"", defaults},
      {"{\"locale\":\"en\"", defaults},
  };
  TempDir dir;
  for (const auto& [text, want] : cases) {
    ASSERT_TRUE(write_file_atomic(dir / "config.json", text).ok());
    EXPECT_EQ(load_config(dir.path()), want) << text;
    auto after = read_file_text(dir / "config.json", kSmallFileLimit);
    EXPECT_EQ(*after, text) << "the read never rewrites the file";
  }
}

TEST(ConfigFile, MissingOrUnreadableGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(load_config(dir / "absent"), Config{});
  EXPECT_FALSE(path_exists(dir / "absent"));
  // A folder in the place of the file exists but cannot be read as text, which must end in the
  // defaults as well.
  std::filesystem::create_directory(dir / "config.json");
  EXPECT_EQ(load_config(dir.path()), Config{});
}

TEST(ConfigFile, EnsureKeepsLockAndCreatesFolder) {
  TempDir dir;
  const auto data = dir / "nested" / "data";
  ASSERT_TRUE(ensure_config(data, Locale::en).ok());
  EXPECT_EQ(load_config(data), (Config{Locale::en, LockPolicy::always()}));
  // Saves the other locale and a lock that is not the default, so the next call has one value to
  // change and one to keep.
  ASSERT_TRUE(save_config(data, Config{Locale::es, LockPolicy::never()}).ok());
  ASSERT_TRUE(ensure_config(data, Locale::en).ok());
  EXPECT_EQ(load_config(data), (Config{Locale::en, LockPolicy::never()}));
}

TEST(ConfigFile, UnknownMembersDisappearAtNextWrite) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "config.json", "{\"theme\":\"dark\",\"locale\":\"en\"}").ok());
  // The locale is already en, so this also shows that the file is written again when no known
  // value changes.
  ASSERT_TRUE(ensure_config(dir.path(), Locale::en).ok());
  EXPECT_EQ(*read_file_text(dir / "config.json", kSmallFileLimit),
            serialize_config(Config{Locale::en, LockPolicy::always()}));
}

// The readers match case and spaces exactly, and the error quotes the input as it came, so the
// leading space of " never" stays visible in the message.
TEST(ConfigFile, VariantReaders) {
  EXPECT_EQ(*parse_locale("es"), Locale::es);
  EXPECT_EQ(*parse_locale("en"), Locale::en);
  EXPECT_EQ(*parse_lock_mode("always"), LockMode::always);
  EXPECT_EQ(*parse_lock_mode("after"), LockMode::after);
  EXPECT_EQ(*parse_lock_mode("never"), LockMode::never);
  auto bad_locale = parse_locale("En");
  ASSERT_FALSE(bad_locale.ok());
  EXPECT_EQ(bad_locale.error().text(), "unknown variant `En`, expected `es` or `en`");
  auto bad_mode = parse_lock_mode(" never");
  ASSERT_FALSE(bad_mode.ok());
  EXPECT_EQ(bad_mode.error().text(), "unknown variant ` never`, expected one of `always`, `after`, `never`");
}

}  // namespace
}  // namespace quorvel
