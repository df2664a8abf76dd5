// The change listing, the blob lookup in groups and the backup list against the stand-in, and the
// two device.json marks of the sync pass.
#include "cloud/cloud_listing.h"

#include <gtest/gtest.h>

#include "cloud/cloud_test_support.h"

namespace quorvel::test {
namespace {

using CloudListingTest = CloudTest;

TEST_F(CloudListingTest, ChangeListingPagesFromThePositionAndMarksThisDevice) {
  for (int i = 0; i < 5; ++i) service_.store(i % 2 ? token_ : other_token_, "change", "", "set " + std::to_string(i));
  service_.store(stranger_token_, "change", "", "not ours");
  // With pages of 2, the first call returns seq 1 and 2 while last_seq is already 5, which tells
  // the caller that more is waiting.
  service_.set_page_size(2);

  auto first = list_sync_changes(runtime_, client_, token_, 0);
  ASSERT_TRUE(first.ok()) << describe(first.error());
  ASSERT_EQ(first->changes.size(), 2u);
  EXPECT_EQ(first->last_seq, 5);
  EXPECT_EQ(first->changes[0].seq, 1);
  EXPECT_EQ(first->changes[0].device_name, "Laptop");
  EXPECT_FALSE(first->changes[0].this_device);
  EXPECT_TRUE(first->changes[1].this_device);
  EXPECT_EQ(first->changes[1].size_bytes, 5u);

  // The position is exclusive: after 4 comes only seq 5.
  auto rest = list_sync_changes(runtime_, client_, token_, 4);
  ASSERT_TRUE(rest.ok());
  ASSERT_EQ(rest->changes.size(), 1u);
  EXPECT_EQ(rest->changes[0].seq, 5);

  ASSERT_TRUE(list_sync_changes(runtime_, client_, token_, -5).ok());
  auto targets = service_.log_of(Endpoint::changes);
  // Three calls made three requests, so a call fetches one page and does not follow the rest by
  // itself.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].target, "/v1/sync/changes?after=0");
  EXPECT_EQ(targets[2].target, "/v1/sync/changes?after=-5");

  // The stranger sees only its own account.
  auto stranger = list_sync_changes(runtime_, client_, stranger_token_, 0);
  ASSERT_TRUE(stranger.ok());
  ASSERT_EQ(stranger->changes.size(), 1u);
  // Positions count per account: this set was stored sixth but has seq 1.
  EXPECT_EQ(stranger->last_seq, 1);
}

TEST_F(CloudListingTest, OneBadEntryFailsTheWholePage) {
  // Comes first in each page, so an error can only stem from the second entry, and a valid entry
  // before it does not save the page.
  const std::string good =
      R"({"id":"c1","seq":1,"device_name":"d","this_device":false,"size_bytes":3,"url":"https://s.example/1"})";
  struct Case {
    std::string entry;
    std::optional<AppError> expected;
  };
  // Bad ids and links have their own errors, while a missing member or a negative size makes the
  // answer unreadable. The last two entries are accepted: an array with the values in member
  // order, and an object with an additional member.
  const Case cases[] = {
      {R"({"id":")" + std::string(65, 'a') +
           R"(","seq":2,"device_name":"d","this_device":false,"size_bytes":3,"url":"https://s.example/2"})",
       AppError::validation("invalid backup id")},
      {R"({"id":"c_2","seq":2,"device_name":"d","this_device":false,"size_bytes":3,"url":"https://s.example/2"})",
       AppError::validation("invalid backup id")},
      {R"({"id":"c2","seq":2,"device_name":"d","this_device":false,"size_bytes":3,"url":"ftp://s.example/2"})",
       AppError::server("unexpected link")},
      {R"({"id":"c2","seq":2,"device_name":"d","this_device":false,"size_bytes":3})",
       AppError::server("unreadable answer")},
      {R"({"id":"c2","seq":2,"device_name":"d","this_device":false,"size_bytes":-3,"url":"https://s.example/2"})",
       AppError::server("unreadable answer")},
      {R"(["c2",2,"d",true,3,"https://s.example/2"])", std::nullopt},
      {R"({"id":"c2","seq":2,"device_name":"d","this_device":false,"size_bytes":3,"url":"https://s.example/2","more":[1]})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    service_.script(Endpoint::changes, Fault::raw(R"({"changes":[)" + good + "," + c.entry + R"(],"last_seq":2})"));
    auto page = list_sync_changes(runtime_, client_, token_, 0);
    if (c.expected) {
      EXPECT_EQ(error_of(page), *c.expected);
    } else {
      ASSERT_TRUE(page.ok()) << describe(page.error());
      EXPECT_EQ(page->changes.size(), 2u);
    }
  }
}

TEST_F(CloudListingTest, HttpLinksOnlyTowardTheLoopbackService) {
  service_.store(other_token_, "change", "", "abc");
  // The same stand-in reached under a name that is not the loopback address.
  auto remote = make_client("http://localhost:" + service_.base().substr(service_.base().rfind(':') + 1), {});
  EXPECT_FALSE(remote.is_local);
  EXPECT_EQ(error_of(list_sync_changes(runtime_, remote, token_, 0)), AppError::server("unexpected link"));
  // The same http link passes here, so the client's is_local decides and not the link alone.
  EXPECT_TRUE(list_sync_changes(runtime_, client_, token_, 0).ok());
}

TEST_F(CloudListingTest, BlobLookupGoesInGroupsOfFiveHundred) {
  service_.store(token_, "blob", "n7", "seven");
  service_.store(token_, "blob", "n1000", "thousand");
  service_.store(stranger_token_, "blob", "n8", "not ours");
  for (size_t count : {0u, 500u, 1001u}) {
    service_.clear_log();
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back("n" + std::to_string(i));
    auto found = lookup_sync_blobs(runtime_, client_, token_, names);
    ASSERT_TRUE(found.ok()) << describe(found.error());
    auto requests = service_.log_of(Endpoint::blob_lookup);
    // Rounds up to whole groups: 0 names need no request, 500 need one and 1001 need three, the
    // last with a single name.
    ASSERT_EQ(requests.size(), (count + 499) / 500) << count;
    for (size_t i = 0; i < requests.size(); ++i) {
      auto body = Json::parse(requests[i].body);
      EXPECT_EQ(body["names"].size(), std::min<size_t>(500, count - i * 500));
      EXPECT_EQ(body["names"][0], "n" + std::to_string(i * 500));
    }
    std::vector<std::string> got;
    for (const auto& b : *found) got.push_back(b.name);
    std::vector<std::string> expected;
    // n7 lies in the first group and n1000 is asked for only with 1001 names, so the second match
    // comes from the third request. n8 is asked for too but belongs to the stranger.
    if (count >= 500) expected.push_back("n7");
    if (count >= 1001) expected.push_back("n1000");
    EXPECT_EQ(got, expected);
  }
  // A failure of a later group fails the whole lookup.
  service_.script(Endpoint::blob_lookup, Fault::raw(R"({"blobs":[]})"));
  service_.script(Endpoint::blob_lookup, Fault::rate_limited("3"));
  // 600 equal names still make two groups, so duplicates are not merged and the second request
  // meets the rate limit.
  std::vector<std::string> names(600, "x");
  EXPECT_EQ(error_of(lookup_sync_blobs(runtime_, client_, token_, names)), AppError::rate_limited(3));
}

TEST_F(CloudListingTest, BackupListShowsFiguresAndNewestFirst) {
  service_.store(token_, "backup", "", std::string(100, 'a'));
  service_.store(other_token_, "backup", "", std::string(50, 'b'));
  service_.store(token_, "change", "", "not a backup");
  auto list = list_cloud_backups(runtime_, client_, token_);
  ASSERT_TRUE(list.ok()) << describe(list.error());
  ASSERT_EQ(list->backups.size(), 2u);
  EXPECT_EQ(list->backups[0].device_name, "Laptop");
  EXPECT_FALSE(list->backups[0].this_device);
  EXPECT_TRUE(list->backups[1].this_device);
  EXPECT_LT(list->backups[1].created_at, list->backups[0].created_at);
  // 100 + 50 bytes of backups; the change set stored above is not counted.
  EXPECT_EQ(list->used_bytes, 150u);
  EXPECT_EQ(list->quota_bytes, 1ull << 30);
  EXPECT_EQ(list->keep, 5u);
}

TEST_F(CloudListingTest, DeviceMarksOfThePushedChangeSets) {
  EXPECT_EQ(error_of(mark_full_pushed(dir_.path())), AppError::not_found("device"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "device.json"));

  // The cursor moves only when the pushed set directly follows it. From 41, seq 42 advances it,
  // but 44 leaves it at 41, because 42 and 43 have not been taken in yet and would be skipped. No
  // seq, or the current one, changes nothing.
  const std::pair<std::optional<int64_t>, int64_t> cases[] = {{42, 42}, {44, 41}, {std::nullopt, 41}, {41, 41}};
  for (const auto& [seq, cursor] : cases) {
    Device d{"dev-1", "tok", "Office PC", {}};
    d.cloud.sync_cursor = 41;
    ASSERT_TRUE(write_device_file(dir_.path(), d).ok());
    auto written = record_pushed_change_set(dir_.path(), seq);
    ASSERT_TRUE(written.ok()) << describe(written.error());
    EXPECT_EQ(written->cloud.sync_cursor, cursor);
    EXPECT_TRUE(written->cloud.sync_full_pushed);
    // The returned device must equal the stored one, so callers can go on with it without reading
    // the file again.
    EXPECT_EQ(read_device_file(dir_.path()), *written);
  }
  // Runs on the file of the last case, which is already marked: marking again succeeds and leaves
  // the cursor at 41.
  auto again = mark_full_pushed(dir_.path());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->cloud.sync_full_pushed);
  EXPECT_EQ(again->cloud.sync_cursor, 41);
}

}  // namespace
}  // namespace quorvel::test
