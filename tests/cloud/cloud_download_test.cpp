// Resumable downloads against the stand-in: broken connections at several offsets, storages that
// ignore Range or answer another range, expired links, retries, and bodies longer than announced.
#include "cloud/cloud_download.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/cloud_test_support.h"
#include "support/run.h"

namespace quorvel::test {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Fills the body with bytes from a fixed seed, so each run gets the same content and a piece
// written at the wrong offset changes the hash. The arithmetic wraps at 32 bits by design, and the
// top byte is taken: from 99 the first x is 1178692198, which gives byte 70.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 99;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Hashes with the b3sum program, which must be installed, so the comparison does not rest on the
// download code's own hashing.
std::string b3sum(const std::filesystem::path& p) {
  auto out = run_command("b3sum --no-names " + shell_quote(p.string()));
  return out.status == 0 ? out.out : "b3sum failed";
}

class CloudDownloadTest : public CloudTest {
 protected:
  CloudDownloadTest() {
    bytes_ = pattern(10 * kMiB);
    id_ = service_.store(other_token_, "backup", "", bytes_);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is hashed.
    std::ofstream(dir_ / "expected.bin", std::ios::binary) << bytes_;
  }

  // Without `known` the downloader has to request a link first; an empty `id` stands for the
  // backup stored by the fixture.
  Status download(std::optional<DownloadLink> known = std::nullopt, CloudProgress progress = {}, CancelFlag cancel = {},
                  std::string id = {}) {
    return download_from_cloud(runtime_, client_, token_, id.empty() ? id_ : id, std::move(known), dest(),
                               std::move(progress), std::move(cancel));
  }
  std::filesystem::path dest() { return dir_ / "incoming.quorvel"; }
  // Gives one entry per storage request in order, with "-" for a request that sent no Range
  // header.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& r : service_.log_of(Endpoint::storage_get)) out.push_back(r.header("range").value_or("-"));
    return out;
  }

  std::string bytes_;
  std::string id_;
};

TEST_F(CloudDownloadTest, ResumesAfterBrokenConnectionsAndRestartsWhenToldTheWholeFile) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::vector<std::string> ranges;
    std::vector<long> waits;
  };
  // A request that brought bytes is followed by a wait of 1, and failures without progress by 2, 4
  // and so on. In the third case the drop at 0 leaves nothing to resume, so the next request has
  // no Range. Then 1 MiB arrives, and 6 MiB more make 7 MiB, hence bytes=7340032-. A storage that
  // ignores Range costs no extra request, while a wrong offset makes the download start over.
  const Case cases[] = {
      {"clean", {}, {"-"}, {}},
      {"dropped at 3 MiB", {Fault::drop(3 * kMiB)}, {"-", "bytes=3145728-"}, {1}},
      {"dropped at 0, 1 MiB and 7 MiB",
       {Fault::drop(0), Fault::drop(kMiB), Fault::drop(6 * kMiB)},
       {"-", "-", "bytes=1048576-", "bytes=7340032-"},
       {2, 1, 1}},
      {"Range ignored", {Fault::drop(3 * kMiB), Fault::ignore_range()}, {"-", "bytes=3145728-"}, {1}},
      {"206 at another offset", {Fault::drop(3 * kMiB), Fault::wrong_offset(10)}, {"-", "bytes=3145728-", "-"}, {1, 2}},
      {"503 twice", {Fault::answer(503, ""), Fault::answer(503, "")}, {"-", "-", "-"}, {2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_log();
    waits_.clear();
    for (const auto& f : c.faults) service_.script(Endpoint::storage_get, f);
    std::vector<uint64_t> seen;
    auto st = download(std::nullopt, [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, bytes_.size());
      seen.push_back(done);
    });
    ASSERT_TRUE(st.ok()) << describe(st.error());
    EXPECT_EQ(b3sum(dest()), b3sum(dir_ / "expected.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming.part"));
    EXPECT_EQ(ranges(), c.ranges);
    EXPECT_EQ(waits(), c.waits);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), bytes_.size());
    // Removed so that the next case cannot pass on this case's file.
    std::filesystem::remove(dest());
  }
}

TEST_F(CloudDownloadTest, ExpiredLinksAreReplaced) {
  auto link = request_download_link(runtime_, client_, token_, id_);
  ASSERT_TRUE(link.ok()) << describe(link.error());
  EXPECT_EQ(link->size_bytes, bytes_.size());
  service_.expire_links();
  // Drops the first link request from the log, so the single one counted below is the replacement.
  service_.clear_log();
  auto st = download(*link);
  ASSERT_TRUE(st.ok()) << describe(st.error());
  EXPECT_EQ(b3sum(dest()), b3sum(dir_ / "expected.bin"));
  EXPECT_EQ(service_.log_of(Endpoint::download_link).size(), 1u);
  EXPECT_EQ(waits(), (std::vector<long>{2}));
  auto gets = service_.log_of(Endpoint::storage_get);
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_NE(gets[0].target, gets[1].target);
  // Storage requests carry no credentials; the link request does.
  for (const auto& g : gets) {
    EXPECT_FALSE(g.header("authorization"));
    EXPECT_FALSE(g.header("quorvel-machine-id"));
  }
  EXPECT_EQ(service_.log_of(Endpoint::download_link)[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(service_.log_of(Endpoint::download_link)[0].header("quorvel-machine-id"), "m-1234");
}

TEST_F(CloudDownloadTest, FailuresThatEndTheDownload) {
  struct Case {
    const char* name;
    Endpoint endpoint;
    std::vector<Fault> faults;
    AppError expected;
    std::vector<long> waits;
  };
  const AppError kept_failing = AppError::server_unreachable("the backup download kept failing");
  // Five failures in a row end the download after four waits, 2 + 4 + 8 + 16. Cases with no waits
  // end at the first answer, because asking again is not tried for them. A body one byte longer
  // than announced counts as a failure just like one that runs past the real size.
  const Case cases[] = {
      {"503 five times",
       Endpoint::storage_get,
       std::vector<Fault>(5, Fault::answer(503, "")),
       kept_failing,
       {2, 4, 8, 16}},
      {"404", Endpoint::storage_get, {Fault::answer(404, "")}, kept_failing, {}},
      {"a redirect",
       Endpoint::storage_get,
       {Fault::answer(302, "", {{"Location", "http://127.0.0.1:1/"}})},
       kept_failing,
       {}},
      {"body longer than the file", Endpoint::storage_get, {Fault::long_body(10)}, kept_failing, {}},
      {"size announced too small", Endpoint::download_link, {Fault::announce_size(10 * kMiB - 1)}, kept_failing, {}},
      {"no such backup",
       Endpoint::download_link,
       {Fault::error(404, "not_found")},
       AppError::not_found("cloud backup"),
       {}},
      {"link not acceptable",
       Endpoint::download_link,
       {Fault::raw(R"({"url":"ftp://x/y","size_bytes":1})")},
       AppError::server("unexpected link"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    waits_.clear();
    for (const auto& f : c.faults) service_.script(c.endpoint, f);
    EXPECT_EQ(error_of(download()), c.expected);
    EXPECT_EQ(waits(), c.waits);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming.part"));
    EXPECT_FALSE(std::filesystem::exists(dest()));
  }
  // A 403 whose new link request fails removes the part file too.
  service_.script(Endpoint::storage_get, Fault::answer(403, ""));
  service_.script(Endpoint::download_link, Fault::error(503, "backups_unavailable"), 2);
  // Passing a link sends the first request straight to storage, so the 403 arrives before any link
  // request and the scripted 503 meets the replacement.
  EXPECT_EQ(error_of(download(DownloadLink{service_.base() + "/storage/get/unknown", bytes_.size()})),
            AppError::cloud_unavailable());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming.part"));
}

TEST_F(CloudDownloadTest, AStalledTransferEndsAtTheReadTimeOutAndResumes) {
  auto config = transfer_client_config();
  config.read_timeout = std::chrono::milliseconds(300);
  auto transfer = HttpClient::create(config);
  ASSERT_TRUE(transfer.ok());
  client_.transfer = *transfer;
  service_.script(Endpoint::storage_get, Fault::stall(2 * kMiB, std::chrono::milliseconds(2000)));
  ASSERT_TRUE(download().ok());
  EXPECT_EQ(b3sum(dest()), b3sum(dir_ / "expected.bin"));
  // A machine under load may stall once more on its own; the first resume is the scripted one.
  auto asked = ranges();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "-");
  EXPECT_EQ(asked[1], "bytes=2097152-");
}

TEST_F(CloudDownloadTest, IdsAreCheckedBeforeAnythingHappens) {
  service_.clear_log();
  for (std::string id : {std::string(65, 'a'), std::string("a.b"), std::string("a_b")}) {
    EXPECT_EQ(error_of(download(std::nullopt, {}, {}, id)), AppError::validation("invalid backup id")) << id;
  }
  // The empty log shows that a bad id is refused before even the link request goes out.
  EXPECT_TRUE(service_.log().empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming.part"));
}

TEST_F(CloudDownloadTest, EmptyFilesAndCancelling) {
  auto empty = service_.store(other_token_, "change", "", "");
  ASSERT_TRUE(download(std::nullopt, {}, {}, empty).ok());
  EXPECT_EQ(std::filesystem::file_size(dest()), 0u);

  // Cancel while the body is read: nothing is moved into place and the part file is gone.
  std::filesystem::remove(dest());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto st = download(
      std::nullopt,
      [&](uint64_t done, uint64_t) {
        // Uses >= because progress comes in pieces that need not end exactly at 1 MiB.
        if (done >= kMiB) cancel->store(true);
      },
      cancel);
  EXPECT_EQ(error_of(st), AppError::cancelled());
  EXPECT_FALSE(std::filesystem::exists(dest()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "incoming.part"));

  // Cancel seen only once the last byte is in: the download completes.
  cancel->store(false);
  st = download(
      std::nullopt,
      [&](uint64_t done, uint64_t total) {
        if (done == total) cancel->store(true);
      },
      cancel);
  ASSERT_TRUE(st.ok()) << describe(st.error());
  EXPECT_EQ(b3sum(dest()), b3sum(dir_ / "expected.bin"));
}

// Only the last extension is replaced, and a name without one gets .part added. Targets in one
// folder that differ only in that extension therefore share a part file.
TEST(CloudDownloadPartPath, ExtensionReplacedByPart) {
  EXPECT_EQ(download_part_path("/d/cloud/incoming.changes"), std::filesystem::path("/d/cloud/incoming.part"));
  EXPECT_EQ(download_part_path("/d/cloud/a.tar.gz"), std::filesystem::path("/d/cloud/a.tar.part"));
  EXPECT_EQ(download_part_path("/d/cloud/blob"), std::filesystem::path("/d/cloud/blob.part"));
}

}  // namespace
}  // namespace quorvel::test
