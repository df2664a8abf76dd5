// Multipart uploads against the stand-in: plans, part links in groups, part retries, resends of
// the parts the service lacks, withdrawal after a failure and cancelling.
#include "cloud/cloud_upload.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cloud/cloud_test_support.h"

namespace quorvel::test {
namespace {

// Repeatable bytes from a linear congruential generator, whose unsigned arithmetic wraps at 32
// bits. The top byte is taken because the low bits of such a generator repeat after short periods,
// which could hide parts stored in the wrong order.
std::string pattern(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class CloudUploadTest : public CloudTest {
 protected:
  std::filesystem::path write_file(const std::string& bytes, const std::string& name = "upload.quorvel") {
    auto p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the path is returned. A second call with the same name replaces the earlier content.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // The result has two layers: an error means the upload failed, while success with an empty
  // optional means the service already held the blob and there is no new id.
  Result<std::optional<Uploaded>> upload(const std::filesystem::path& p, UploadKind kind = UploadKind::backup(),
                                         CloudProgress progress = {}, CancelFlag cancel = {}) {
    return upload_to_cloud(runtime_, client_, token_, std::move(kind), p, std::move(progress), std::move(cancel));
  }

  // The part numbers asked for in each link request, in order.
  std::vector<std::vector<uint32_t>> link_requests() {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& r : service_.log_of(Endpoint::part_urls))
      out.push_back(Json::parse(r.body)["parts"].get<std::vector<uint32_t>>());
    return out;
  }
};

TEST_F(CloudUploadTest, FilesOfEveryShapeArriveByteForByte) {
  struct Case {
    size_t size;
    uint64_t part_size;
    size_t initial_links;
    std::vector<std::vector<uint32_t>> link_requests;
  };
  // Links are fetched for groups of four parts, leaving out those that came with the plan. 5500
  // bytes make six parts: 1 and 2 have links, so the first group asks for 3 and 4 and the second
  // for 5 and 6. An empty file has no parts but is still started and completed.
  const Case cases[] = {
      {0, 1000, 2, {}},
      {700, 1000, 2, {}},
      {1000, 1000, 0, {{1}}},
      {5500, 1000, 2, {{3, 4}, {5, 6}}},
      {10000, 1000, 0, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The counts below are per case, so requests of the case before must not remain in the log.
    service_.clear_log();
    service_.set_part_size(c.part_size);
    service_.set_initial_links(c.initial_links);
    // Seeding with the size gives the cases different bytes, so content left over from an earlier
    // case could not pass as this one's.
    const std::string bytes = pattern(c.size, static_cast<uint32_t>(c.size));
    auto r = upload(write_file(bytes));
    ASSERT_TRUE(r.ok()) << describe(r.error());
    ASSERT_TRUE(r->has_value());
    auto stored = service_.file((*r)->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bytes, bytes);
    EXPECT_EQ(stored->kind, "backup");
    EXPECT_FALSE((*r)->seq);
    EXPECT_EQ(link_requests(), c.link_requests);
    // Rounds up: 5500 bytes give (5500 + 999) / 1000 = 6 parts, and 0 bytes give none. An exact
    // count also shows that no part was sent twice.
    EXPECT_EQ(service_.log_of(Endpoint::part_put).size(), (c.size + c.part_size - 1) / c.part_size);
    EXPECT_EQ(service_.log_of(Endpoint::complete).size(), 1u);
    EXPECT_TRUE(service_.log_of(Endpoint::withdraw).empty());
    EXPECT_EQ(Json::parse(service_.log_of(Endpoint::upload_start)[0].body), Json({{"size_bytes", c.size}}));
  }
  EXPECT_TRUE(waits().empty());
}

TEST_F(CloudUploadTest, KindsAndTheirStartBodies) {
  auto change = upload(write_file("change set"), UploadKind::change());
  ASSERT_TRUE(change.ok()) << describe(change.error());
  // The first change set of a new account gets number 1; backups carry no number.
  EXPECT_EQ((*change)->seq, 1);
  auto blob = upload(write_file("blob bytes"), UploadKind::blob("ab12"));
  ASSERT_TRUE(blob.ok());
  ASSERT_TRUE(blob->has_value());
  auto starts = service_.log_of(Endpoint::upload_start);
  // Compared as text, so the order of the keys counts too. Both contents are ten bytes long, and
  // only a blob sends a name.
  EXPECT_EQ(starts[0].body, R"({"kind":"change","size_bytes":10})");
  EXPECT_EQ(starts[1].body, R"({"kind":"blob","name":"ab12","size_bytes":10})");

  // The same blob again: the service holds it, nothing is sent or withdrawn.
  service_.clear_log();
  auto again = upload(write_file("blob bytes"), UploadKind::blob("ab12"));
  ASSERT_TRUE(again.ok()) << describe(again.error());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(service_.log().size(), 1u);
}

TEST_F(CloudUploadTest, ServiceRequestsCarryCredentialsAndStorageRequestsNone) {
  service_.set_part_size(1000);
  service_.set_initial_links(1);
  // 2500 bytes make three parts. The plan brings a link for the first only, so one link request
  // covers the other two.
  ASSERT_TRUE(upload(write_file(pattern(2500))).ok());
  size_t service_requests = 0, storage_requests = 0;
  for (const auto& r : service_.log()) {
    const bool storage = r.endpoint == Endpoint::part_put;
    (storage ? storage_requests : service_requests)++;
    // Storage links work without a token, so the device token and the machine id must stay with
    // the service and never go along to storage.
    EXPECT_EQ(r.header("authorization").has_value(), !storage) << r.target;
    EXPECT_EQ(r.header("quorvel-machine-id").has_value(), !storage) << r.target;
    if (storage) {
      EXPECT_FALSE(r.header("content-type")) << r.target;
      // The length has to be that of the part, here 1000, 1000 and 500, not that of the whole
      // file.
      EXPECT_EQ(r.header("content-length"), std::to_string(r.body_size));
    }
  }
  EXPECT_EQ(storage_requests, 3u);
  EXPECT_EQ(service_requests, 3u);  // start, one link request, completion
}

TEST_F(CloudUploadTest, PlansTheProgramCannotFollowFailWithoutWithdrawal) {
  struct Case {
    std::string plan;
    AppError expected;
  };
  // The file has 2500 bytes. A part size of 0 cannot divide it, and two parts of 1000 would leave
  // 500 bytes behind. The other plans have an id with an underscore, a link that is not HTTP, text
  // after the JSON and a missing part count.
  const Case cases[] = {
      {R"({"id":"u1","part_size":0,"part_count":0})", AppError::server("unexpected upload plan")},
      {R"({"id":"u1","part_size":1000,"part_count":2})", AppError::server("unexpected upload plan")},
      {R"({"id":"u_1","part_size":1000,"part_count":3})", AppError::validation("invalid backup id")},
      {R"({"id":"u1","part_size":1000,"part_count":3,"parts":[{"number":1,"url":"ftp://x/1"}]})",
       AppError::server("unexpected link")},
      {R"({"id":"u1","part_size":1000,"part_count":3} {})", AppError::server("unreadable answer")},
      {R"({"id":"u1","part_size":1000})", AppError::server("unreadable answer")},
  };
  const auto file = write_file(pattern(2500));
  for (const auto& c : cases) {
    service_.clear_log();
    service_.script(Endpoint::upload_start, Fault::raw(c.plan));
    EXPECT_EQ(error_of(upload(file)), c.expected) << c.plan;
    // The start is the only request: a plan that is refused leads to no part, no completion and no
    // withdrawal.
    EXPECT_EQ(service_.log().size(), 1u) << c.plan;
  }
  // The limit in the error's details must reach the caller, so that the message can name it.
  service_.script(Endpoint::upload_start, Fault::error(413, "backup_too_large", {{"max_bytes", 10}}));
  EXPECT_EQ(error_of(upload(file)), AppError::cloud_too_large(10));
  EXPECT_EQ(error_of(upload(dir_ / "missing")).code(), ErrorCode::io);
}

TEST_F(CloudUploadTest, ServiceLimitsOfBackups) {
  auto small = service_.add_account(/*quota*/ 3000, /*max*/ 2000, /*keep*/ 2);
  auto token = service_.add_device(small, "Small");
  // Goes round upload(), which would use the token of the fixture's own account and so meet other
  // limits.
  auto send = [&](size_t n) {
    return upload_to_cloud(runtime_, client_, token, UploadKind::backup(), write_file(pattern(n)), {}, {});
  };
  // One byte over the limit of 2000 is refused although the empty account has room for it under
  // its quota of 3000.
  EXPECT_EQ(error_of(send(2001)), AppError::cloud_too_large(2000));
  ASSERT_TRUE(send(1500).ok());
  // 1600 is within the size limit, but 1500 + 1600 = 3100 exceeds the quota. The error carries the
  // bytes in use and the quota, not the size of the refused file.
  EXPECT_EQ(error_of(send(1600)), AppError::cloud_quota(1500, 3000));
  service_.set_backups_available(small, false);
  // Ten bytes would fit both limits, so only the switch can be the cause.
  EXPECT_EQ(error_of(send(10)), AppError::cloud_unavailable());
}

TEST_F(CloudUploadTest, PartsTheServiceDroppedAreSentAgainOnce) {
  service_.set_part_size(1000);
  service_.set_initial_links(2);
  const std::string bytes = pattern(6000);
  // A dropped part is answered with 200, so the client takes it for stored and learns of the loss
  // only when completion is refused with the list of missing parts.
  service_.script(Endpoint::part_put, Fault::drop_part(2));
  service_.script(Endpoint::part_put, Fault::drop_part(5));
  auto r = upload(write_file(bytes));
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(service_.file((*r)->id)->bytes, bytes);
  EXPECT_EQ(service_.log_of(Endpoint::complete).size(), 2u);
  // Six parts in the first pass and two resent; the four that arrived are not sent again.
  EXPECT_EQ(service_.log_of(Endpoint::part_put).size(), 8u);
  // Fresh links for the resent parts: the old ones are not reused.
  auto asked = link_requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), (std::vector<uint32_t>{2, 5}));

  // Still missing after the resend: the mapped error, and the upload is withdrawn.
  service_.clear_log();
  // Two faults lose part 3 in the first pass and again in the resend. The resend happens once
  // only, so the second refusal is final.
  service_.script(Endpoint::part_put, Fault::drop_part(3), 2);
  EXPECT_EQ(error_of(upload(write_file(bytes))), AppError::server("HTTP 409 backup_incomplete"));
  EXPECT_EQ(service_.log_of(Endpoint::withdraw).size(), 1u);
  EXPECT_EQ(service_.open_uploads(), 0u);
}

TEST_F(CloudUploadTest, UnusableListsOfMissingParts) {
  service_.set_part_size(1000);
  const auto file = write_file(pattern(3000));
  struct Case {
    Json details;
    AppError expected;
  };
  // An empty list, details of the wrong shape or a negative number give nothing to resend, so the
  // refusal itself is reported. Part 4 of a three-part file and part 0 are readable numbers for
  // parts that do not exist, and each ends in an error of its own.
  const Case cases[] = {
      {Json{{"parts_needed", Json::array()}}, AppError::server("HTTP 409 backup_incomplete")},
      {Json("parts"), AppError::server("HTTP 409 backup_incomplete")},
      {Json{{"parts_needed", {1, -2}}}, AppError::server("HTTP 409 backup_incomplete")},
      {Json{{"parts_needed", {4}}}, AppError::server("unreadable answer")},
      {Json{{"parts_needed", {0}}}, AppError::io("part 0 does not exist")},
  };
  for (const auto& c : cases) {
    service_.clear_log();
    service_.script(Endpoint::complete, Fault::error(409, "backup_incomplete", c.details));
    EXPECT_EQ(error_of(upload(file)), c.expected) << c.details.dump();
    // Whatever the list looked like, the upload had been started, so it has to be withdrawn or it
    // would stay open at the service.
    EXPECT_EQ(service_.log_of(Endpoint::withdraw).size(), 1u) << c.details.dump();
  }
  EXPECT_EQ(service_.open_uploads(), 0u);
}

TEST_F(CloudUploadTest, PartRetriesAndTheirWaits) {
  service_.set_part_size(1000);
  // Four links cover all three parts from the start, so any link request seen here comes from a
  // retry.
  service_.set_initial_links(4);
  const auto file = write_file(pattern(3000));
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // for part 2
    std::optional<AppError> expected;
    std::vector<long> waits;
    size_t link_requests;
  };
  // A part gets five tries with waits of 2, 4, 8 and 16 seconds between them and none after the
  // last. Server errors and lost connections are tried again with the same link. A 403 means the
  // link is no longer accepted, so each of the four retries first asks for a fresh one. 400 and
  // 404 end the part at once.
  const Case cases[] = {
      {"500, 500, then accepted", {Fault::answer(500, ""), Fault::answer(500, "")}, std::nullopt, {2, 4}, 0},
      {"dropped twice", {Fault::drop(), Fault::drop()}, std::nullopt, {2, 4}, 0},
      {"503 five times",
       std::vector<Fault>(5, Fault::answer(503, "")),
       AppError::server_unreachable("cloud storage did not accept part 2"),
       {2, 4, 8, 16},
       0},
      {"403 on every try",
       std::vector<Fault>(5, Fault::answer(403, "")),
       AppError::server_unreachable("cloud storage did not accept part 2"),
       {2, 4, 8, 16},
       4},
      {"404 at once",
       {Fault::answer(404, "")},
       AppError::server_unreachable("cloud storage did not accept part 2"),
       {},
       0},
      {"400 at once",
       {Fault::answer(400, "")},
       AppError::server_unreachable("cloud storage did not accept part 2"),
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.clear_log();
    waits_.clear();
    // Tied to part 2, so that requests for parts 1 and 3 do not use up the faults. The copy is
    // needed because for_part() works only on a temporary.
    for (const auto& f : c.faults) service_.script(Endpoint::part_put, Fault(f).for_part(2));
    std::vector<uint64_t> seen;
    auto r = upload(file, UploadKind::backup(), [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, 3000u);
      seen.push_back(done);
    });
    if (c.expected) {
      EXPECT_EQ(error_of(r), *c.expected);
      EXPECT_EQ(service_.log_of(Endpoint::withdraw).size(), 1u);
    } else {
      ASSERT_TRUE(r.ok()) << describe(r.error());
      EXPECT_TRUE(service_.log_of(Endpoint::withdraw).empty());
      EXPECT_EQ(seen.back(), 3000u);
    }
    EXPECT_EQ(waits(), c.waits);
    EXPECT_EQ(link_requests().size(), c.link_requests);
    for (const auto& asked : link_requests()) EXPECT_EQ(asked, (std::vector<uint32_t>{2}));
    // Sending a part again must not take the progress back. A failed upload may have reported
    // little or nothing, and an empty list counts as sorted.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

TEST_F(CloudUploadTest, LargePartsGoInSlicesAndCancelStopsAtTheNextSlice) {
  service_.set_part_size(4 * 1024 * 1024);
  const std::string bytes = pattern(10 * 1024 * 1024);
  const auto file = write_file(bytes);
  std::vector<uint64_t> seen;
  auto r = upload(file, UploadKind::backup(), [&](uint64_t done, uint64_t) { seen.push_back(done); });
  ASSERT_TRUE(r.ok()) << describe(r.error());
  EXPECT_EQ(service_.file((*r)->id)->bytes, bytes);
  // Parts of 4, 4 and 2 MiB reported 16, 16 and 8 times, which makes a slice 256 KiB.
  ASSERT_EQ(seen.size(), 16u + 16u + 8u);
  EXPECT_EQ(seen[0], kPartSlice);
  EXPECT_EQ(seen.back(), bytes.size());

  service_.clear_log();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  size_t calls = 0;
  auto stopped = upload(
      file, UploadKind::backup(),
      [&](uint64_t, uint64_t) {
        // Sets the flag from inside the third progress call, in the middle of the first part. The
        // flag is read before the next slice, so a fourth call never comes.
        if (++calls == 3) cancel->store(true);
      },
      cancel);
  EXPECT_EQ(error_of(stopped), AppError::cancelled());
  EXPECT_EQ(calls, 3u);
  // The withdrawal goes out although the cancel flag is still set. If that request obeyed the flag
  // as well, a cancelled upload would remain open.
  EXPECT_EQ(service_.log_of(Endpoint::withdraw).size(), 1u);
  EXPECT_TRUE(service_.log_of(Endpoint::complete).empty());
  EXPECT_EQ(service_.open_uploads(), 0u);
}

}  // namespace
}  // namespace quorvel::test
