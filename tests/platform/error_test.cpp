/*
 * Pins the exact JSON object that application errors become, and the way a Result carries an error
 * out of nested calls. A table pairs constructed errors with their full expected text, and the set
 * of codes it produces is compared with the declared number of codes. Further tests cover absent
 * optional parts and the task errors that share the io code. Two small functions, one calling the
 * other twice, show that an error from an inner step reaches the outermost caller unchanged.
 */
#include "platform/error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

// One row of the table: an error built through its factory and the text it must become.
struct ErrorCase {
  AppError error;
  // The complete text, compared character for character, so the alphabetical order of the keys and
  // the members written as null are both part of the expectation.
  const char* json;
};

// A member that does not apply is written as null and not left out, so a reader of the object can
// rely on the same five keys whichever error arrives.
TEST(ErrorObject, EveryVariantWritesItsFiveMembers) {
  // Argument order matters in the numeric rows: database_newer_than_app(13, 12) takes the version
  // found and then the one supported, and cloud_quota(5, 10) takes the used bytes and then the
  // quota. The size 2147483648 is one more than a signed 32-bit integer can hold, so it shows that
  // the count survives in full. source_auth has two rows because its detail is null without an
  // explanation and holds the text with one.
  const ErrorCase cases[] = {
      {AppError::not_set_up(),
       R"j({"code":"not_set_up","detail":null,"message":"the application has not been set up yet","retry_after":null,"values":null})j"},
      {AppError::already_set_up(),
       R"j({"code":"already_set_up","detail":null,"message":"the application is already set up","retry_after":null,"values":null})j"},
      {AppError::locked(),
       R"j({"code":"locked","detail":null,"message":"the database is locked","retry_after":null,"values":null})j"},
      {AppError::invalid_password(),
       R"j({"code":"invalid_password","detail":null,"message":"invalid password","retry_after":null,"values":null})j"},
      {AppError::invalid_recovery_key(),
       R"j({"code":"invalid_recovery_key","detail":null,"message":"invalid recovery key","retry_after":null,"values":null})j"},
      {AppError::not_found("cloud backup"),
       R"j({"code":"not_found","detail":null,"message":"cloud backup not found","retry_after":null,"values":null})j"},
      {AppError::no_open_session(),
       R"j({"code":"no_open_session","detail":null,"message":"this action needs the archive to be open","retry_after":null,"values":null})j"},
      {AppError::session_already_open(),
       R"j({"code":"session_already_open","detail":null,"message":"another archive is open; close it first","retry_after":null,"values":null})j"},
      {AppError::orphan_session_pending(),
       R"j({"code":"orphan_session_pending","detail":null,"message":"a previous session was not closed; classify it first","retry_after":null,"values":null})j"},
      {AppError::session_closed(),
       R"j({"code":"session_closed","detail":null,"message":"the session is already closed","retry_after":null,"values":null})j"},
      {AppError::export_failed("disk full"),
       R"j({"code":"export","detail":null,"message":"export failed: disk full","retry_after":null,"values":null})j"},
      {AppError::validation("name is required"),
       R"j({"code":"validation","detail":null,"message":"invalid input: name is required","retry_after":null,"values":null})j"},
      {AppError::database_newer_than_app(13, 12),
       R"j({"code":"database_newer_than_app","detail":null,"message":"database schema v13 is newer than this app supports (v12); please update Quorvel","retry_after":null,"values":null})j"},
      {AppError::migration_failed(7, "no such table: x"),
       R"j({"code":"migration_failed","detail":null,"message":"migration to schema v7 failed, no changes were made: no such table: x","retry_after":null,"values":null})j"},
      {AppError::key_file("bad salt"),
       R"j({"code":"key_file","detail":null,"message":"key file is corrupt or unsupported: bad salt","retry_after":null,"values":null})j"},
      {AppError::crypto(),
       R"j({"code":"crypto","detail":null,"message":"crypto error","retry_after":null,"values":null})j"},
      {AppError::keychain("no service"),
       R"j({"code":"keychain","detail":null,"message":"the system keychain is not available: no service","retry_after":null,"values":null})j"},
      {AppError::network("timed out"),
       R"j({"code":"network","detail":null,"message":"could not reach the research service: timed out","retry_after":null,"values":null})j"},
      {AppError::source_auth(),
       R"j({"code":"source_auth","detail":null,"message":"the research service rejected the access token","retry_after":null,"values":null})j"},
      {AppError::source_auth("Invalid token."),
       R"j({"code":"source_auth","detail":"Invalid token.","message":"the research service rejected the access token","retry_after":null,"values":null})j"},
      {AppError::rate_limited(30, "slow down"),
       R"j({"code":"rate_limited","detail":"slow down","message":"the research service is limiting requests; try again in 30 s","retry_after":30,"values":null})j"},
      {AppError::source("HTTP 500"),
       R"j({"code":"source","detail":null,"message":"the research service answered with an error: HTTP 500","retry_after":null,"values":null})j"},
      {AppError::server_unreachable("refused"),
       R"j({"code":"server_unreachable","detail":"refused","message":"could not reach the Quorvel server: refused","retry_after":null,"values":null})j"},
      {AppError::server("unexpected link"),
       R"j({"code":"server","detail":"unexpected link","message":"the Quorvel server answered with an error: unexpected link","retry_after":null,"values":null})j"},
      {AppError::cloud_unavailable(),
       R"j({"code":"cloud_unavailable","detail":null,"message":"cloud backups are not available right now","retry_after":null,"values":null})j"},
      {AppError::cloud_too_large(2147483648ull),
       R"j({"code":"cloud_too_large","detail":null,"message":"the backup is larger than the 2147483648 bytes allowed","retry_after":null,"values":{"max_bytes":2147483648}})j"},
      {AppError::cloud_quota(5, 10),
       R"j({"code":"cloud_quota","detail":null,"message":"your cloud space is full (5 of 10 bytes)","retry_after":null,"values":{"quota_bytes":10,"used_bytes":5}})j"},
      {AppError::cloud_busy(),
       R"j({"code":"cloud_busy","detail":null,"message":"a cloud transfer is already in progress","retry_after":null,"values":null})j"},
      {AppError::cancelled(),
       R"j({"code":"cancelled","detail":null,"message":"cancelled","retry_after":null,"values":null})j"},
      {AppError::sync_other_data(),
       R"j({"code":"sync_other_data","detail":null,"message":"the other computer's data was set up separately and does not open with this computer's key","retry_after":null,"values":null})j"},
      {AppError::database("disk I/O error"),
       R"j({"code":"database","detail":null,"message":"database error: disk I/O error","retry_after":null,"values":null})j"},
      {AppError::io("No such file"),
       R"j({"code":"io","detail":null,"message":"i/o error: No such file","retry_after":null,"values":null})j"},
      {AppError::serialization("expected value"),
       R"j({"code":"serialization","detail":null,"message":"serialization error: expected value","retry_after":null,"values":null})j"},
  };
  // A set, because two rows share the code source_auth: 33 rows give 32 distinct codes.
  std::set<std::string> codes;
  for (const auto& c : cases) {
    // On a mismatch the description names the row, which the loop alone would not reveal.
    EXPECT_EQ(error_object_text(c.error), c.json) << describe(c.error);
    // Counts the members of the object itself, apart from how it is written as text.
    EXPECT_EQ(serialize_app_error(c.error).size(), 5u);
    codes.insert(std::string(app_error_code(c.error)));
  }
  // Ties the table to the enumeration: a code that is added and counted without a row here leaves
  // the set one short and fails the test.
  EXPECT_EQ(codes.size(), static_cast<size_t>(kErrorCodeCount));
}

TEST(ErrorObject, RateLimitedWithoutWaitOrExplanationHasNulls) {
  // The wait is passed as nullopt and the explanation is left to its default, the opposite of the
  // table's row with 30 seconds and "slow down".
  auto obj = serialize_app_error(AppError::rate_limited(std::nullopt));
  EXPECT_TRUE(obj["retry_after"].is_null());
  EXPECT_TRUE(obj["detail"].is_null());
  EXPECT_EQ(obj["code"], "rate_limited");
}

TEST(ErrorObject, FailedBlockingTaskIsIo) {
  // A task that failed with an explanation, one that failed without, and one that was cancelled
  // all report as io, so callers need no separate code for them.
  for (const AppError& e :
       {AppError::task_failed(7, "boom"), AppError::task_failed(7, std::nullopt), AppError::task_cancelled(7)}) {
    auto obj = serialize_app_error(e);
    EXPECT_EQ(obj["code"], "io");
    EXPECT_TRUE(obj["detail"].is_null());
    EXPECT_TRUE(obj["values"].is_null());
    // The message is searched and not compared whole: its wording may change as long as the task's
    // number stays in it.
    EXPECT_NE(obj["message"].get<std::string>().find("task 7"), std::string::npos);
  }
}

// Gives an error for odd input and the halved value otherwise. A negative odd number is refused
// too, since its remainder is -1 and not zero.
Result<int> half(int v) {
  if (v % 2) return AppError::validation("odd");
  return v / 2;
}

// QV_ASSIGN either declares the variable with the value or returns the error from this function at
// once, so the second halving runs only if the first succeeded.
Result<int> quarter(int v) {
  QV_ASSIGN(int h, half(v));
  QV_ASSIGN(int q, half(h));
  return q;
}

TEST(ResultType, PropagatesTheFirstError) {
  // Asserted before the value is read, because a failed Result has no value to dereference: 8
  // becomes 4 and then 2.
  ASSERT_TRUE(quarter(8).ok());
  EXPECT_EQ(*quarter(8), 2);
  // The first halving succeeds with 3 and the second refuses it, so the error comes from the later
  // step and still arrives whole, message included.
  auto r = quarter(6);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError::validation("odd"));
}

}  // namespace
}  // namespace quorvel
