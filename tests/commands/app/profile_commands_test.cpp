// get_profile and update_profile: the record reader, the checks in order, trimming, locked store.
#include "commands/app/app_command_fixture.h"

namespace quorvel::test {
namespace {

// Sends profile records to update_profile and compares the exact error texts, the stored result
// and the behaviour on a locked store. profile_args builds the argument text, with extra spliced
// in unescaped, so it must begin with a comma. Both tests need set_up first, as it creates the
// profile that is updated.
std::string profile_args(const std::string& full_name, const std::string& email, const std::string& extra = "") {
  return R"({"profile":{"full_name":)" + compact_json(OrderedJson(full_name)) + R"(,"email":)" +
         compact_json(OrderedJson(email)) + R"(,"firm_name":"Firma","bar_number":"B-2")" + extra + "}}";
}

TEST_F(AppCommandsTest, ProfileUpdatesAreCheckedInOrderAndStoredTrimmed) {
  set_up();
  const std::string fault = "invalid args `profile` for command `update_profile`: ";
  // The first record has an empty name and a bad email, and the name is reported, which fixes the
  // order. Three spaces count as empty, so trimming precedes the check. A null bar_number and an
  // absent one give different messages.
  const std::pair<std::string, std::string> cases[] = {
      {profile_args("", "bad"), "validation: invalid input: full_name is required"},
      {profile_args("   ", "a@b.co"), "validation: invalid input: full_name is required"},
      {profile_args(std::string(201, 'x'), "a@b.co"), "validation: invalid input: full_name is too long"},
      {profile_args("Ana", "@b.co"), "validation: invalid input: email is invalid"},
      {profile_args("Ana", "a@bco"), "validation: invalid input: email is invalid"},
      {profile_args("Ana", "a@.b.co"), "validation: invalid input: email is invalid"},
      {profile_args("Ana", "a@b.co."), "validation: invalid input: email is invalid"},
      {profile_args("Ana", "a b@c.co"), "validation: invalid input: email is invalid"},
      {R"({"profile":{"full_name":"A","email":"a@b.co","firm_name":"F","bar_number":null}})",
       fault + "invalid type: null, expected a string"},
      {R"({"profile":{"full_name":"A","email":"a@b.co","firm_name":"F"}})", fault + "missing field `bar_number`"},
      {R"({"profile":[1]})", fault + "invalid type: sequence, expected a map"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(err("update_profile", args), expected) << args;
  // None of the rejected updates may have touched the profile stored at set-up.
  EXPECT_EQ(ok("get_profile")["full_name"], "Ana Pérez");

  clock_->advance(std::chrono::seconds(60));
  // The clock moved from 05:06:07 to 05:07:07, which updated_at must show. The unknown member
  // "other" is ignored, and an email with two @ signs is accepted.
  auto stored = ok("update_profile", profile_args("  Bea Ruiz \t", " bea@x@y.com ", R"(,"other":1)"));
  EXPECT_EQ(stored["full_name"], "Bea Ruiz");
  EXPECT_EQ(stored["email"], "bea@x@y.com");
  EXPECT_EQ(stored["updated_at"], "2026-03-04T05:07:07Z");
  EXPECT_EQ(stored, ok("get_profile"));
  // 200 characters is the longest accepted name; 201 was refused above.
  EXPECT_EQ(ok("update_profile", profile_args(std::string(200, 'x'), "a@b.co"))["full_name"], std::string(200, 'x'));
  // Member order can only be checked on the raw text.
  const std::string order = text("get_profile");
  EXPECT_LT(order.find("\"id\""), order.find("\"full_name\""));
  EXPECT_LT(order.find("\"bar_number\""), order.find("\"created_at\""));
}

TEST_F(AppCommandsTest, ALockedStoreIsNoticedAfterTheChecks) {
  set_up();
  ok("lock");
  // With a bad name and a locked store, the bad name is reported; the lock shows only once the
  // record is valid.
  EXPECT_EQ(err("update_profile", profile_args("", "a@b.co")), "validation: invalid input: full_name is required");
  EXPECT_EQ(err("update_profile", profile_args("Ana", "a@b.co")), "locked: the database is locked");
  EXPECT_EQ(err("get_profile"), "locked: the database is locked");
}

}  // namespace
}  // namespace quorvel::test
