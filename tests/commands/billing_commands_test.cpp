// The work-type and billing-settings commands through the test shell.
#include <gtest/gtest.h>

#include "commands/command_shell.h"

namespace quorvel::test {
namespace {

// Input is built as raw JSON text, so the tests can send missing members, wrong types and numbers
// that a typed helper could not express.
class BillingCommands : public CommandShellTest {
 protected:
  static std::string type_input(const std::string& members) { return R"({"input":{)" + members + "}}"; }
  // Leaves out the id, which makes the command create a work type. Both languages get the same
  // name, so a faulty name is reported for name_es first.
  static std::string new_type(const std::string& name, int64_t rate, bool active = true) {
    return type_input(R"("name_es":")" + name + R"(","name_en":")" + name + R"(","pricing":"flat","rate_cents":)" +
                      std::to_string(rate) + R"(,"active":)" + (active ? "true" : "false"));
  }
  // Both values are inserted as they stand, so the caller supplies the quotes around the currency.
  static std::string settings(const std::string& currency, const std::string& increment) {
    return R"({"settings":{"currency":)" + currency + R"(,"increment_minutes":)" + increment + "}}";
  }
};

TEST_F(BillingCommands, ArgumentFaultsArePlainTextsAndChangeNothing) {
  const std::string full = R"("name_es":"A","name_en":"A","pricing":"hourly","rate_cents":1,"active":true)";
  // Names must match exactly: include_inactive does not stand in for includeInactive, nor Hourly
  // for hourly. Whole amounts written as 100.0 or 1e2 still count as floating point and are
  // refused. The large integer is one above the signed 64-bit maximum. A fault inside an object is
  // reported under the argument that holds it, such as input.
  const ArgCase cases[] = {
      {"list_revision_types", R"({})", "includeInactive",
       "command list_revision_types missing required key includeInactive"},
      {"list_revision_types", R"({"include_inactive":true})", "includeInactive",
       "command list_revision_types missing required key includeInactive"},
      {"list_revision_types", R"({"includeInactive":"true"})", "includeInactive",
       "invalid type: string \"true\", expected a boolean"},
      {"save_revision_type", R"({})", "input", "command save_revision_type missing required key input"},
      {"save_revision_type", R"({"input":{"name_en":"A","pricing":"flat","rate_cents":1,"active":true}})", "input",
       "missing field `name_es`"},
      {"save_revision_type",
       R"({"input":{"name_es":"A","name_en":"A","pricing":"Hourly","rate_cents":1,"active":true}})", "input",
       "unknown variant `Hourly`, expected `hourly` or `flat`"},
      {"save_revision_type",
       R"({"input":{"name_es":"A","name_en":"A","pricing":"flat","rate_cents":100.0,"active":true}})", "input",
       "invalid type: floating point `100.0`, expected an integer"},
      {"save_revision_type",
       R"({"input":{"name_es":"A","name_en":"A","pricing":"flat","rate_cents":1e2,"active":true}})", "input",
       "invalid type: floating point `100.0`, expected an integer"},
      {"save_revision_type",
       R"({"input":{"name_es":"A","name_en":"A","pricing":"flat","rate_cents":9223372036854775808,"active":true}})",
       "input",
       "invalid value: integer `9223372036854775808`, expected an integer from -9223372036854775808 to 9223372036854775807"},
      {"save_revision_type", R"({"input":{"name_es":"A","name_en":"A","pricing":"flat","rate_cents":1}})", "input",
       "missing field `active`"},
      {"save_revision_type",
       R"({"input":{"id":5,"name_es":"A","name_en":"A","pricing":"flat","rate_cents":1,"active":true}})", "input",
       "invalid type: integer `5`, expected a string"},
      {"save_billing_settings", R"({})", "settings", "command save_billing_settings missing required key settings"},
      {"save_billing_settings", R"({"settings":{"currency":"EUR"}})", "settings", "missing field `increment_minutes`"},
      {"save_billing_settings", R"({"settings":{"currency":"EUR","increment_minutes":2.5}})", "settings",
       "invalid type: floating point `2.5`, expected an integer"},
      {"save_billing_settings", R"({"settings":{"currency":978,"increment_minutes":6}})", "settings",
       "invalid type: integer `978`, expected a string"},
      {"save_billing_settings", R"({"settings":[]})", "settings", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(c.command, c.args), arg_fault(c.key, c.command, c.reason)) << c.command << " " << c.args;
  }
  // Argument faults are found before anything is written, so the event log is still empty.
  EXPECT_EQ(event_count(), 0u);
}

TEST_F(BillingCommands, BillingSettingsDefaultsSavingAndRefusals) {
  // Nothing has been saved yet, so these are the defaults. An argument the command does not know
  // is ignored.
  EXPECT_EQ(ok("get_billing_settings", R"({"unread":1})"), R"({"currency":"USD","increment_minutes":6})");
  // Three characters are not enough for a currency: a digit, a dollar sign or a euro sign in third
  // place is refused, so all three must be plain letters. For the increment, 0 and 61 lie just
  // outside the range, whose ends 1 and 60 are accepted below.
  const std::pair<std::string, std::string> refused[] = {
      {settings(R"("EU")", "6"), "currency must be a 3-letter ISO code"},
      {settings(R"("EURO")", "6"), "currency must be a 3-letter ISO code"},
      {settings(R"("EU1")", "6"), "currency must be a 3-letter ISO code"},
      {settings(R"("US$")", "6"), "currency must be a 3-letter ISO code"},
      {settings(R"("EU€")", "6"), "currency must be a 3-letter ISO code"},
      {settings(R"("EUR")", "0"), "increment must be 1-60 minutes"},
      {settings(R"("EUR")", "61"), "increment must be 1-60 minutes"},
      {settings(R"("EUR")", "-5"), "increment must be 1-60 minutes"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(err("save_billing_settings", args), invalid(text)) << args;
  EXPECT_EQ(event_count(), 0u);

  // The currency is trimmed and put in capitals before it is stored, so " eur " becomes EUR.
  EXPECT_EQ(ok("save_billing_settings", settings(R"(" eur ")", "1")), R"({"currency":"EUR","increment_minutes":1})");
  // The order of the members does not matter and the unknown member x is dropped. The answer has
  // its own fixed order.
  EXPECT_EQ(ok("save_billing_settings", R"({"settings":{"increment_minutes":60,"currency":"gbp","x":1}})"),
            R"({"currency":"GBP","increment_minutes":60})");
  EXPECT_EQ(ok("get_billing_settings"), R"({"currency":"GBP","increment_minutes":60})");
  // Each save logs one event with the cleaned values, not the text as sent. The settings belong to
  // no archive or session, so those columns and the reference are NULL.
  EXPECT_EQ(
      rows("SELECT kind, archive_id, session_id, ref_id, payload FROM event_log ORDER BY seq"),
      (std::vector<std::string>{R"(billing_settings_saved|NULL|NULL|NULL|{"currency":"EUR","increment_minutes":1})",
                                R"(billing_settings_saved|NULL|NULL|NULL|{"currency":"GBP","increment_minutes":60})"}));
}

TEST_F(BillingCommands, WorkTypesAreListedCreatedAndChanged) {
  auto listed = parse_json_strict(ok("list_revision_types", R"({"includeInactive":false})"));
  // A new store already has eight active work types. The count of ten at the end, after two are
  // added, shows that none of the eight is inactive.
  ASSERT_EQ(listed->size(), 8u);
  // Parsed as OrderedJson so that the order of the members is compared too.
  EXPECT_EQ(compact_json(OrderedJson::parse(ok("list_revision_types", R"({"includeInactive":true})")).at(0)),
            R"({"id":"consultation","name_es":"Consulta","name_en":"Consultation","pricing":"hourly",)"
            R"("rate_cents":0,"sort_order":1,"active":true})");

  // A null id creates a work type just as a missing one does. The sort_order sent along is
  // ignored: the new entry goes after the eight existing ones and gets 9. The rate is the highest
  // one allowed, and the name loses its outer spaces.
  std::string first =
      ok("save_revision_type", type_input(R"("id":null,"name_es":"  Audiencia ","name_en":"Hearing",)"
                                          R"("pricing":"hourly","rate_cents":100000000,"active":true,"sort_order":1)"));
  auto id = parse_json_strict(first)->at("id").get<std::string>();
  EXPECT_EQ(first, R"({"id":")" + id +
                       R"(","name_es":"Audiencia","name_en":"Hearing","pricing":"hourly",)"
                       R"("rate_cents":100000000,"sort_order":9,"active":true})");
  // Inactive work types take a place in the order as well, so this one gets 10.
  auto second = parse_json_strict(ok("save_revision_type", new_type("Viaje", 0, false)));
  EXPECT_EQ(second->at("sort_order"), 10);

  // With an id the same command changes the existing entry. Names, pricing, rate and the active
  // mark are replaced, while the sort order stays 9.
  std::string changed =
      ok("save_revision_type",
         type_input(R"("id":")" + id +
                    R"(","name_es":"Juicio","name_en":"Trial","pricing":"flat","rate_cents":5,"active":false)"));
  EXPECT_EQ(changed, R"({"id":")" + id +
                         R"(","name_es":"Juicio","name_en":"Trial","pricing":"flat",)"
                         R"("rate_cents":5,"sort_order":9,"active":false})");
  // Back to eight: the changed entry is now inactive and the other new one was created so. Both
  // still appear when inactive types are included.
  EXPECT_EQ(parse_json_strict(ok("list_revision_types", R"({"includeInactive":false})"))->size(), 8u);
  auto all = parse_json_strict(ok("list_revision_types", R"({"includeInactive":true})"));
  ASSERT_EQ(all->size(), 10u);
  EXPECT_EQ(all->at(8).at("id"), id);
  // The event refers to the work type by id and records active, pricing and rate, but not the
  // names.
  EXPECT_EQ(rows("SELECT kind, ref_id, payload FROM event_log ORDER BY seq").back(),
            "revision_type_saved|" + id + R"(|{"active":false,"pricing":"flat","rate_cents":5})");
}

TEST_F(BillingCommands, WorkTypeRefusalsWriteNothing) {
  const std::string name100(100, 'n');
  // The values lie just outside the limits: 101 characters for a name, and -1 and 100000001 for
  // the rate. A name of spaces alone counts as missing. An unknown id is refused and does not
  // create an entry with that id.
  const std::pair<std::string, std::string> refused[] = {
      {new_type("", 1), invalid("name_es is required")},
      {new_type(name100 + "n", 1), invalid("name_es is too long")},
      {type_input(R"("name_es":"A","name_en":"  ","pricing":"flat","rate_cents":1,"active":true)"),
       invalid("name_en is required")},
      {new_type("A", 100000001), invalid("rate out of range")},
      {new_type("A", -1), invalid("rate out of range")},
      {type_input(R"("id":"nope","name_es":"A","name_en":"A","pricing":"flat","rate_cents":1,"active":true)"),
       not_found("revision_type")},
  };
  for (const auto& [args, error] : refused) EXPECT_EQ(err("save_revision_type", args), error) << args;
  EXPECT_EQ(event_count(), 0u);
  // A name of exactly 100 characters is accepted, which fixes the limit between 100 and 101.
  EXPECT_EQ(parse_json_strict(ok("save_revision_type", new_type(name100, 1)))->at("name_es"), name100);
}

TEST_F(BillingCommands, ALockedStoreAnswersLockedAfterTheInputChecks) {
  lock_store();
  // These inputs are all valid, so the locked store is the only reason left to refuse them.
  const std::pair<const char*, std::string> cases[] = {
      {"list_revision_types", R"({"includeInactive":true})"},
      {"save_revision_type", new_type("A", 1)},
      {"get_billing_settings", "{}"},
      {"save_billing_settings", settings(R"("EUR")", "6")},
  };
  for (const auto& [command, args] : cases) EXPECT_EQ(err(command, args), error_of(AppError::locked())) << command;
  // Faulty values get their own error even while the store is locked, so the checks must stay
  // ahead of the access to the store.
  EXPECT_EQ(err("save_revision_type", new_type("A", -1)), invalid("rate out of range"));
  EXPECT_EQ(err("save_billing_settings", settings(R"("EU")", "6")), invalid("currency must be a 3-letter ISO code"));
}

}  // namespace
}  // namespace quorvel::test
