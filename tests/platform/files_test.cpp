/*
 * Exercises the file helpers on real files, links, FIFOs and sockets, mostly inside a temporary
 * folder made for the test. Writing goes through a sibling file that is then renamed onto the
 * target, so the tests look at the target, at what is left beside it and at the permission bits.
 * Reading is checked for its size cap and for the kinds of file it refuses. Descriptor ownership
 * is observed from outside through the process's own list in /proc, which ties that part to Linux.
 */
#include "platform/files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// The mask drops the file type and keeps the permission bits along with set-user-ID, set-group-ID
// and sticky, so an unexpected special bit fails a comparison too. stat follows links, so the
// answer is about the file a link leads to.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Only the last extension gives way, so "a.b.c" becomes "a.b.tmp". A leading dot belongs to the
// name and starts no extension, which is why ".hidden" gains a suffix and loses nothing.
TEST(TempSibling, ReplacesTheExtension) {
  EXPECT_EQ(temp_sibling("/d/keys.json"), fs::path("/d/keys.tmp"));
  EXPECT_EQ(temp_sibling("/d/config.json"), fs::path("/d/config.tmp"));
  EXPECT_EQ(temp_sibling("/d/last_active"), fs::path("/d/last_active.tmp"));
  EXPECT_EQ(temp_sibling("/d/.hidden"), fs::path("/d/.hidden.tmp"));
  EXPECT_EQ(temp_sibling("/d/a.b.c"), fs::path("/d/a.b.tmp"));
  EXPECT_EQ(temp_sibling("/d/x.bin", "part"), fs::path("/d/x.part"));
}

// Every name the file system takes has a hidden sibling that it takes too: the name inside the
// sibling's gives way, at a character boundary.
TEST(NewSibling, NamesUpToTheLongestHaveOne) {
  test::TempDir dir;
  struct Case {
    std::string name;
  };
  const Case cases[] = {
      {std::string(228, 'a') + ".pdf"},  // 232 bytes: the longest whose sibling kept it whole
      {std::string(229, 'b') + ".pdf"},
      {std::string(251, 'c') + ".pdf"},
      {[] {
        // One byte plus 127 times two makes 255. The leading "d" puts the two-byte characters at
        // odd offsets, so a cut at an even length greater than zero would split one.
        std::string s = "d";
        for (int i = 0; i < 127; ++i) s += "\u00f1";  // 255 bytes of two-byte characters after "d"
        return s;
      }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path target = dir / c.name;
    auto written = write_new_sibling(target, "contenido");
    ASSERT_TRUE(written.ok()) << describe(written.error());
    const std::string sibling = written->filename().string();
    EXPECT_LE(sibling.size(), 255u);
    EXPECT_EQ(sibling.front(), '.');
    EXPECT_TRUE(sibling.ends_with(".part"));
    // utf8_lossy changes malformed text, so getting the name back unchanged shows that no
    // character was cut in half.
    EXPECT_EQ(utf8_lossy(sibling), sibling) << "cut between characters";
    // The shortened name is temporary: the rename must still give the file its full name, and the
    // target does not exist yet.
    ASSERT_TRUE(rename_no_replace(*written, target).ok());
    EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "contenido");
  }
}

TEST(WriteFileAtomic, WritesOwnerOnlyThroughTheSibling) {
  test::TempDir dir;
  auto target = dir / "keys.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  // The sibling must be gone after success, whether it was named by replacing the extension or by
  // adding to it.
  EXPECT_FALSE(fs::exists(dir / "keys.tmp"));
  EXPECT_FALSE(fs::exists(dir / "keys.json.tmp"));
}

TEST(WriteFileAtomic, OverwritesAStaleSibling) {
  test::TempDir dir;
  auto target = dir / "config.json";
  // The old text is longer than the new, so writing over it without truncation would leave a tail
  // after "new". Its 0644 mode would likewise show through if the old file's permissions were
  // kept.
  std::ofstream(dir / "config.tmp") << "stale and much longer than the new content";
  ::chmod((dir / "config.tmp").c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(target, "new").ok());
  EXPECT_EQ(*read_file_text(target, kSmallFileLimit), "new");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(WriteFileAtomic, FailedRenameKeepsTargetAndLeavesSibling) {
  test::TempDir dir;
  auto target = dir / "last_active";
  // A folder in the target's place lets the sibling be written in full and makes the rename fail,
  // which is the last step.
  fs::create_directory(target);
  std::ofstream(target / "inside") << "x";  // a non-empty folder cannot be replaced
  auto r = write_file_atomic(target, "2026-12-16T22:38:45Z");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::io);
  EXPECT_TRUE(fs::is_directory(target));
  // The sibling stays behind with the complete new content, so a failed rename does not lose what
  // was to be written.
  EXPECT_EQ(*read_file_text(dir / "last_active.tmp", kSmallFileLimit), "2026-12-16T22:38:45Z");
}

TEST(WriteFileAtomic, MissingFolderIsIo) {
  test::TempDir dir;
  // The parent folder is not created on the way; callers need it to exist beforehand.
  auto r = write_file_atomic(dir / "nope" / "keys.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), ErrorCode::io);
}

TEST(WriteFileAtomic, ALinkAtTheSiblingIsReplacedNotFollowed) {
  test::TempDir dir;
  auto outside = dir / "outside";
  std::ofstream(outside) << "not ours";
  ::chmod(outside.c_str(), 0644);
  fs::create_directory(dir / "data");
  // The link sits exactly where the sibling will be written. Opening it in the ordinary way would
  // put the new content, and the 0600 mode, on the file outside the folder.
  fs::create_symlink(outside, dir / "data" / "keys.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "data" / "keys.json", "new").ok());
  EXPECT_EQ(*read_file_text(outside, kSmallFileLimit), "not ours");
  EXPECT_EQ(mode_of(outside), 0644u);
  // Renaming the link itself into place would also read back as "new", so the kind of file is
  // checked as well as its content.
  EXPECT_FALSE(fs::is_symlink(dir / "data" / "keys.json"));
  EXPECT_EQ(*read_file_text(dir / "data" / "keys.json", kSmallFileLimit), "new");
}

// Only regular files are read, and only up to their cap: a FIFO must not block the reader and a
// device must not fill memory.
TEST(ReadFileText, RefusesWhatIsNotASmallRegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  std::ofstream(dir / "exact") << std::string(100, 'x');
  std::ofstream(dir / "over") << std::string(101, 'x');
  fs::create_symlink(dir / "exact", dir / "link");
  // The cap is inclusive: 100 bytes pass and 101 do not. A link is followed when it leads to a
  // regular file, while /dev/zero is refused although it opens and reads without end.
  const std::pair<fs::path, bool> cases[] = {
      {dir / "fifo", false},    {"/dev/zero", false},  {dir / "folder", false}, {dir / "over", false},
      {dir / "missing", false}, {dir / "exact", true}, {dir / "link", true},
  };
  for (const auto& [path, readable] : cases) {
    auto r = read_file_text(path, 100);
    EXPECT_EQ(r.ok(), readable) << path;
    if (r.ok()) EXPECT_EQ(r->size(), 100u) << path;
    else EXPECT_EQ(r.error().code(), ErrorCode::io) << path;
  }
}

// The descriptors of this process open on `file`.
int descriptors_on(const fs::path& file) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    // An entry can vanish between listing and reading; with an error code that gives an empty
    // path, which matches nothing, instead of an exception.
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == file) ++n;
  }
  return n;
}

TEST(OpenedFiles, TheAnsweredDescriptorIsClosedWithItsOwner) {
  test::TempDir dir;
  // The links in /proc show resolved paths and are compared for equality, so a temporary folder
  // reached through a link would never match without canonical.
  const fs::path file = fs::canonical(dir.path()) / "owned.bin";
  {
    auto made = create_new_file(file);
    ASSERT_TRUE(made.ok()) << describe(made.error());
    EXPECT_EQ(descriptors_on(file), 1);
    ASSERT_TRUE(write_all(made->get(), "abc", file).ok());
    auto opened = open_regular_file(file);
    ASSERT_TRUE(opened.ok()) << describe(opened.error());
    EXPECT_EQ(descriptors_on(file), 2);
    // Moving hands over the descriptor and empties the source. The count stays at two, so nothing
    // was duplicated or closed early.
    UniqueFd moved = std::move(*opened);
    EXPECT_FALSE(*opened);
    EXPECT_EQ(descriptors_on(file), 2);
  }
  // Both owners have left the block, and nothing closed the descriptors by hand.
  EXPECT_EQ(descriptors_on(file), 0);
  EXPECT_EQ(read_file_text(file, 16).value(), "abc");
  // A FIFO is refused, and the descriptor opened to look at it is closed.
  const fs::path fifo = fs::canonical(dir.path()) / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(open_regular_file(fifo).error().code(), ErrorCode::io);
  EXPECT_EQ(descriptors_on(fifo), 0);
}

// A peer that has gone is an error to the writer, not a signal that ends the process.
TEST(SendAll, APeerThatHasGoneIsAnIoError) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd mine(ends[0]), theirs(ends[1]);
  // Closing the other end first makes the write fail with EPIPE. A plain write would also raise
  // SIGPIPE, whose default action would end the whole test program.
  theirs.reset();
  const Status sent = send_all(mine.get(), std::string(1 << 16, 'x'), "peer.sock");
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), AppError::io_errno("write peer.sock", EPIPE));
}

TEST(CreatePrivateDir, CreatesParentsOwnerOnly) {
  test::TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dir(deep).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  // A second call on an existing folder succeeds, so callers need not check first.
  EXPECT_TRUE(create_private_dir(deep).ok());
}

}  // namespace
}  // namespace quorvel
