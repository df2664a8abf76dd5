// The service request, its error mapping, the strict answer reader and the id and link checks,
// against the stand-in service.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include "cloud/cloud_listing.h"
#include "cloud/cloud_test_support.h"

namespace quorvel::test {
namespace {

using CloudClientTest = CloudTest;

TEST(CloudErrorMapping, ServiceCodesBecomeTheirErrors) {
  struct Case {
    uint16_t status;
    const char* code;
    Json details;
    std::optional<uint64_t> retry_after;
    AppError expected;
  };
  // Status and code are read together: not_found has its own error with 404 but not with 410, and
  // rate_limited does with 429 where slow_down does not. Codes are case-sensitive. A detail that
  // is missing, negative or fractional counts as 0 without spoiling its neighbour: used -1 and
  // quota 9 give cloud_quota(0, 9).
  const Case cases[] = {
      {404, "not_found", nullptr, {}, AppError::not_found("cloud backup")},
      {410, "not_found", nullptr, {}, AppError::server("HTTP 410 not_found")},
      {429, "rate_limited", nullptr, 7, AppError::rate_limited(7)},
      {429, "rate_limited", nullptr, {}, AppError::rate_limited(std::nullopt)},
      {429, "slow_down", nullptr, 7, AppError::server("HTTP 429 slow_down")},
      {413, "backup_too_large", Json{{"max_bytes", 500}}, {}, AppError::cloud_too_large(500)},
      {413, "backup_too_large", nullptr, {}, AppError::cloud_too_large(0)},
      {413, "backup_too_large", Json{{"max_bytes", 1.5}}, {}, AppError::cloud_too_large(0)},
      {503, "backups_unavailable", nullptr, {}, AppError::cloud_unavailable()},
      {413, "backup_quota_exceeded", Json{{"used_bytes", -1}, {"quota_bytes", 9}}, {}, AppError::cloud_quota(0, 9)},
      {500, "", nullptr, {}, AppError::server("HTTP 500 ")},
      {409, "Not_Found", nullptr, {}, AppError::server("HTTP 409 Not_Found")},
  };
  for (const auto& c : cases) {
    ServiceError e{c.status, c.code, c.details, c.retry_after};
    EXPECT_EQ(map_service_error(e), c.expected) << c.status << " " << c.code;
  }
}

TEST(CloudRetryAfter, OnlyPlainWholeSeconds) {
  // Accepted are digits with at most one plus sign in front and spaces or tabs around them. The
  // largest 64-bit value passes and the next number gives no value instead of wrapping to 0. "0"
  // is a value and must stay distinct from none. The date form that HTTP also allows gives none.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"120", 120},
      {"+5", 5},
      {"  7 ", 7},
      {"\t8\t", 8},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},
      {"-1", {}},
      {"1.5", {}},
      {"Wed, 21 Oct 2026 07:28:00 GMT", {}},
      {"", {}},
      {"  ", {}},
      {"+", {}},
      {"++5", {}},
      {"5\x01", {}},
      {"\xc3\xa9", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_retry_after(text), expected) << text;
}

TEST(CloudChecks, IdsAndLinksHandedOut) {
  EXPECT_TRUE(check_backup_id("a").ok());
  EXPECT_TRUE(check_backup_id("ABC-123-xyz").ok());
  EXPECT_TRUE(check_backup_id(std::string(64, 'q')).ok());
  // Length 65 is one past the longest id accepted above. The others each hold one thing outside
  // ASCII letters, digits and the hyphen, among them the slash, which would change a URL's path.
  for (std::string bad : {std::string(), std::string(65, 'q'), std::string("a_b"), std::string("a b"),
                          std::string("a.b"), std::string("a/b"), std::string("caf\xc3\xa9")})
    EXPECT_EQ(error_of(check_backup_id(bad)), AppError::validation("invalid backup id")) << bad;

  // Each row is the client's local flag, the link and whether it passes. Plain http passes only in
  // the row with the flag set, on the loopback address; a link without a host or without a scheme
  // fails.
  const std::tuple<bool, const char*, bool> links[] = {
      {false, "https://storage.example/x?sig=1", true},
      {false, "http://storage.example/x", false},
      {true, "http://127.0.0.1:9/x", true},
      {false, "ftp://storage.example/x", false},
      {false, "/relative/path", false},
      {false, "https://", false},
  };
  for (const auto& [local, link, ok] : links) {
    if (ok) {
      EXPECT_TRUE(check_link(local, link).ok()) << link;
    } else {
      EXPECT_EQ(error_of(check_link(local, link)), AppError::server("unexpected link")) << link;
    }
  }
}

TEST_F(CloudClientTest, LocalFlagNeedsHttpOnTheLoopbackHost) {
  EXPECT_TRUE(client_.is_local);
  EXPECT_FALSE(make_client("https://127.0.0.1:9", {}).is_local);
  EXPECT_FALSE(make_client("http://127.0.0.1.example.com", {}).is_local);
  EXPECT_FALSE(make_client("http://localhost:9", {}).is_local);
}

TEST_F(CloudClientTest, RequestsCarryTokenMachineIdAndSortedCompactBody) {
  auto found = lookup_sync_blobs(runtime_, client_, token_, {"b", "a"});
  ASSERT_TRUE(found.ok()) << describe(found.error());
  auto log = service_.log_of(Endpoint::blob_lookup);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + token_);
  EXPECT_EQ(log[0].header("quorvel-machine-id"), "m-1234");
  EXPECT_EQ(log[0].header("accept"), "application/json");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("user-agent"), cloud_user_agent());
  // Compared as exact text: no spaces, and the names in the order they were passed, b before a.
  EXPECT_EQ(log[0].body, R"({"names":["b","a"]})");

  auto anonymous = make_client(service_.base(), std::nullopt);
  // Empties the log so that the single entry expected below belongs to the client without a
  // machine id.
  service_.clear_log();
  ASSERT_TRUE(list_cloud_backups(runtime_, anonymous, token_).ok());
  auto plain = service_.log_of(Endpoint::backup_list);
  ASSERT_EQ(plain.size(), 1u);
  // Without an id the header is left out entirely, not sent empty. Content-Type is missing too,
  // since listing sends no body.
  EXPECT_FALSE(plain[0].header("quorvel-machine-id"));
  EXPECT_EQ(plain[0].header("authorization"), "Bearer " + token_);
  EXPECT_FALSE(plain[0].header("content-type"));
}

TEST_F(CloudClientTest, AnswerSizeCapAndTrailingText) {
  const std::string record = R"({"backups":[],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":4})";
  // Padded with spaces to exactly the limit. Trailing white space is allowed, so one more space
  // fails for its size alone.
  const std::string exact = record + std::string(kServiceAnswerLimit - record.size(), ' ');
  struct Case {
    std::string body;
    std::optional<AppError> expected;
  };
  // Besides an object, the reader takes an array with the five fields in order, but not one with a
  // sixth. Unknown keys are ignored while a repeated key is an error. Numbers must fit their
  // field: 4294967296 is 2^32, one past what 32 bits hold. A 1 does not pass for true.
  const Case cases[] = {
      {exact, std::nullopt},
      {exact + " ", AppError::server("answer too large")},
      {record + "\n\t ", std::nullopt},
      {record + "x", AppError::server("unreadable answer")},
      {record + record, AppError::server("unreadable answer")},
      {"[[],1,2,3,4]", std::nullopt},
      {"[[],1,2,3,4,5]", AppError::server("unreadable answer")},
      {R"({"backups":[],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":4294967296})",
       AppError::server("unreadable answer")},
      {R"({"backups":[],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":-1})",
       AppError::server("unreadable answer")},
      {R"({"backups":[],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":0,"extra":true})", std::nullopt},
      {R"({"backups":[],"backups":[],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":0})",
       AppError::server("unreadable answer")},
      {R"({"backups":[{"id":"b","device_name":"d","this_device":1,"created_at":"t","size_bytes":1}],"used_bytes":1,"quota_bytes":2,"max_bytes":3,"keep":0})",
       AppError::server("unreadable answer")},
      {"<html>", AppError::server("unreadable answer")},
      {"", AppError::server("unreadable answer")},
  };
  for (const auto& c : cases) {
    // Cut to 120 characters because the padded bodies are as long as the answer limit.
    SCOPED_TRACE(c.body.substr(0, 120));
    service_.script(Endpoint::backup_list, Fault::raw(c.body));
    auto r = list_cloud_backups(runtime_, client_, token_);
    if (!c.expected) {
      ASSERT_TRUE(r.ok()) << describe(r.error());
      // The accepted bodies all carry 1 here, in the array form as its second element.
      EXPECT_EQ(r->used_bytes, 1u);
    } else {
      EXPECT_EQ(error_of(r), *c.expected);
    }
  }
}

TEST_F(CloudClientTest, ErrorAnswersAndTransportFailures) {
  struct Case {
    Fault fault;
    AppError expected;
  };
  // When the body is not one clean JSON value, its code is dropped and the text ends after the
  // status and a space, even if a code could be read before the junk. The redirect is reported as
  // an error and not followed.
  const Case cases[] = {
      {Fault::error(404, "not_found"), AppError::not_found("cloud backup")},
      {Fault::error(410, "not_found"), AppError::server("HTTP 410 not_found")},
      {Fault::answer(500, "<html>oops</html>"), AppError::server("HTTP 500 ")},
      {Fault::answer(502, R"({"error":{"code":"x"}} junk)"), AppError::server("HTTP 502 ")},
      {Fault::answer(302, "", {{"Location", "https://elsewhere.example/"}}), AppError::server("HTTP 302 ")},
      {Fault::error(413, "backup_quota_exceeded", {{"used_bytes", 5}, {"quota_bytes", 9}}),
       AppError::cloud_quota(5, 9)},
      {Fault::rate_limited("+5"), AppError::rate_limited(5)},
      {Fault::rate_limited("Wed, 21 Oct 2026 07:28:00 GMT"), AppError::rate_limited(std::nullopt)},
  };
  for (const auto& c : cases) {
    service_.script(Endpoint::backup_list, c.fault);
    EXPECT_EQ(error_of(list_cloud_backups(runtime_, client_, token_)), c.expected) << describe(c.expected);
  }
  // A token the service does not know.
  EXPECT_EQ(error_of(list_cloud_backups(runtime_, client_, "tok-unknown")), AppError::server("HTTP 401 unauthorized"));

  service_.script(Endpoint::backup_list, Fault::drop());
  // Transport failures are compared by code and by the start of the text, because the rest is the
  // wording of the network layer.
  auto dropped = error_of(list_cloud_backups(runtime_, client_, token_));
  EXPECT_EQ(dropped.code(), ErrorCode::server_unreachable);
  EXPECT_TRUE(dropped.text().starts_with("127.0.0.1: ")) << dropped.text();

  auto nowhere = make_client("http://127.0.0.1:1", {});
  // Uses a call with a position in its query, so the checks below can show that neither the path
  // nor the query gets into the message, only the host.
  auto refused = error_of(list_sync_changes(runtime_, nowhere, token_, 7));
  EXPECT_EQ(refused.code(), ErrorCode::server_unreachable);
  EXPECT_TRUE(refused.text().starts_with("127.0.0.1: ")) << refused.text();
  EXPECT_EQ(refused.text().find("/v1/sync"), std::string::npos) << refused.text();
  EXPECT_EQ(refused.text().find("after="), std::string::npos) << refused.text();

  // The line break in the token would start a header of its own, so the request has to fail
  // instead of carrying X-Injected.
  auto bad_token = error_of(list_cloud_backups(runtime_, client_, "tok\r\nX-Injected: 1"));
  EXPECT_EQ(bad_token.code(), ErrorCode::server_unreachable);
}

TEST_F(CloudClientTest, RateLimitedRequestsAreRepeatedThreeTimesAtMost) {
  struct Case {
    std::vector<Fault> faults;
    std::vector<long> waits;
    bool ok;
  };
  // The wait follows the header within bounds: 0 is raised to 1 s, 3600 is cut to 60 s, and no
  // header means 10 s. Four refusals in a row use up the three repeats and the last error is
  // returned. A 429 with another code is not repeated.
  const Case cases[] = {
      {{Fault::rate_limited("0"), Fault::rate_limited("3600"), Fault::rate_limited(std::nullopt)}, {1, 60, 10}, true},
      {{Fault::rate_limited("2"), Fault::rate_limited("2"), Fault::rate_limited("2"), Fault::rate_limited("2")},
       {2, 2, 2},
       false},
      {{Fault::error(429, "other")}, {}, false},
  };
  for (const auto& c : cases) {
    waits_.clear();
    service_.clear_log();
    for (const auto& f : c.faults) service_.script(Endpoint::changes, f);
    std::function<Result<SyncChanges>()> op = [&]() { return list_sync_changes(runtime_, client_, token_, 0); };
    auto r = with_rate_limit_retries<SyncChanges>(runtime_, client_, op);
    EXPECT_EQ(r.ok(), c.ok);
    // Only the row with four refusals ends in rate_limited; the one with the other code fails with
    // a different error.
    if (!c.ok && c.faults.size() == 4) {
      EXPECT_EQ(error_of(r), AppError::rate_limited(2));
    }
    EXPECT_EQ(waits(), c.waits);
    // A row that succeeds makes one request more than its faults, 3 + 1 = 4. The failing rows make
    // 4 and 1, since no request follows the last refusal.
    size_t expected_requests = c.ok ? c.faults.size() + 1 : std::min<size_t>(c.faults.size(), 4);
    EXPECT_EQ(service_.log_of(Endpoint::changes).size(), expected_requests);
  }
}

}  // namespace
}  // namespace quorvel::test
