/*
 * Exercises three ways field values are kept: collected from a document body, remembered per
 * archive when a document is saved, and stored as defaults shared by the whole store. The memory
 * tests go through make or save_document and then read query_field_memory, so they cover the write
 * as a side effect of saving. The default tests call store_field_default directly; it returns the
 * full list after the change and logs an event. The fixture's clock starts at kFixedTimeText and
 * the tests move it with advance, so rows and events can be compared with exact times.
 */
#include "core/documents/field_values.h"

#include <gtest/gtest.h>

#include "documents_fixture.h"

namespace quorvel {
namespace {

using test::body_of;
using test::field_node;
using test::kFixedTimeText;

using Memory = std::map<std::string, std::string>;

class FieldValuesTest : public test::DocumentsTest {};

// Key b is filled twice, key a is empty once and then filled twice, and one field has an empty
// key. The empty occurrence of a does not count, so its value is "second", and "quoted" loses to
// the earlier "in list". A field with an empty key is still collected.
TEST(CollectFieldValues, FirstFilledOccurrenceWinsInDocumentOrder) {
  const std::string body =
      R"({"type":"doc","content":[)"
      R"({"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[)" +
      field_node("b", "B", "in list") + "]}]}]}," + R"({"type":"paragraph","content":[)" + field_node("a", "A") + "," +
      field_node("a", "A", "second") + "," + field_node("a", "A", "third") + "]}," +
      R"({"type":"blockquote","content":[{"type":"heading","content":[)" + field_node("b", "B", "quoted") + "," +
      field_node("", "Empty key", "e") + "]}]}]}";
  auto blocks = parse_document_body(body);
  ASSERT_TRUE(blocks.ok()) << describe(blocks.error());
  EXPECT_EQ(collect_field_values(*blocks), (std::vector<FieldValue>{{"b", "in list"}, {"a", "second"}, {"", "e"}}));
}

// The first filled occurrence is picked before the limits are applied: custom.long starts with
// 2001 characters, so the later "corto" is not remembered either. The prefix includes its dot, so
// "custom" is left out while "custom." with nothing after it is kept.
TEST_F(FieldValuesTest, OnlyCustomKeysWithinTheLimitsAreRemembered) {
  // The prefix has 7 characters, so 93 more make 100, the longest key accepted; key101 is one
  // over.
  const std::string key100 = "custom." + std::string(93, 'k');
  const std::string key101 = key100 + "k";
  const std::string long_value(2001, 'v');
  std::string max_value;  // 2000 characters, 4000 bytes
  // The value limit counts characters, not bytes: 2000 two-byte letters still pass.
  for (int i = 0; i < 2000; ++i) max_value += "\u00F1";
  make("uno", body_of({field_node("custom.city", "Ciudad", "  Quito \n"), field_node("client.name", "Cliente", "Ana"),
                       field_node("custom.empty", "Vacío"), field_node("custom.blank", "Blanco", "   "),
                       field_node("custom.", "Prefijo", "p"), field_node("custom", "Sin punto", "s"),
                       field_node(key100, "Cien", "ok"), field_node(key101, "Ciento uno", "no"),
                       field_node("custom.long", "Largo", long_value), field_node("custom.long", "Largo", "corto"),
                       field_node("custom.max", "Max", max_value)}));
  EXPECT_EQ(query_field_memory(run, a).value(),
            (Memory{{"custom.", "p"}, {"custom.city", "Quito"}, {"custom.max", max_value}, {key100, "ok"}}));
  // DISTINCT leaves a single row only if one save stamps all its values with the same time.
  EXPECT_EQ(test::query_rows(db.db(), "SELECT DISTINCT updated_at FROM archive_field_value"),
            std::vector<std::string>{kFixedTimeText});
}

// An empty field in a later save touches neither the remembered value nor its time. Only
// custom.city is rewritten, 60 seconds on, so its time moves from 05:06:07 to 05:07:07.
TEST_F(FieldValuesTest, LaterDocumentsReplaceButNeverClearAValue) {
  Document d =
      make("uno", body_of({field_node("custom.city", "Ciudad", "Quito"), field_node("custom.zip", "CP", "1")}));
  advance(60);
  ASSERT_TRUE(save_document(run, d.id, "uno",
                            body_of({field_node("custom.city", "Ciudad", "Cuenca"), field_node("custom.zip", "CP")}))
                  .ok());
  EXPECT_EQ(query_field_memory(run, a).value(), (Memory{{"custom.city", "Cuenca"}, {"custom.zip", "1"}}));
  EXPECT_EQ(test::query_rows(db.db(), "SELECT key, updated_at FROM archive_field_value ORDER BY key"),
            (std::vector<std::string>{"custom.city|2026-03-04T05:07:07Z",
                                      "custom.zip|" + std::string(kFixedTimeText)}));
  // A copy remembers nothing; another archive has its own memory.
  std::string b = archive("Bea");
  // Emptying the table first makes a row written by the copy visible; the values of the earlier
  // saves would otherwise hide it.
  ASSERT_TRUE(db.db().execute("DELETE FROM archive_field_value").ok());
  ASSERT_TRUE(duplicate_document(run, d.id, std::nullopt).ok());
  EXPECT_TRUE(query_field_memory(run, a)->empty());
  EXPECT_TRUE(query_field_memory(run, b)->empty());
  EXPECT_EQ(compact_json(field_memory_json({})), "{}");
}

// Keys compare by their UTF-8 bytes, without a locale: Z is 0x5A, a is 0x61, b is 0x62, and the
// accented letter starts with 0xC3, so it comes last.
TEST_F(FieldValuesTest, MemoryIsOrderedByKeyBytes) {
  make("uno", body_of({field_node("custom.b", "b", "1"), field_node("custom.\u00E1", "a", "2"),
                       field_node("custom.a", "a", "3"), field_node("custom.Z", "Z", "4")}));
  EXPECT_EQ(compact_json(field_memory_json(query_field_memory(run, a).value())),
            "{\"custom.Z\":\"4\",\"custom.a\":\"3\",\"custom.b\":\"1\",\"custom.\u00E1\":\"2\"}");
  EXPECT_EQ(query_field_memory(db.locked(), a).error(), AppError::locked());
}

TEST_F(FieldValuesTest, DefaultChecks) {
  const std::string key100(100, 'k');
  struct Case {
    FieldDefault input;
    std::optional<AppError> error;
  };
  // The key is trimmed before it is checked, and may have up to 100 characters. The label shares
  // the message "value is too long" with the value, but has its own limit of 100 against 2000. The
  // last value has 2001 characters even without its leading space, so trimming does not save it.
  const std::vector<Case> cases = {
      {{"  office.city_1  ", "Ciudad", "Quito"}, std::nullopt},
      {{key100, "", "v"}, std::nullopt},
      {{key100 + "k", "", "v"}, AppError::validation("invalid field key")},
      {{"   ", "L", "v"}, AppError::validation("invalid field key")},
      {{"office city", "L", "v"}, AppError::validation("invalid field key")},
      {{"office-city", "L", "v"}, AppError::validation("invalid field key")},
      {{"ciudad\u00E9", "L", "v"}, AppError::validation("invalid field key")},
      {{"k", std::string(100, 'l'), std::string(2000, 'v')}, std::nullopt},
      {{"k", std::string(101, 'l'), "v"}, AppError::validation("value is too long")},
      {{"k", "L", " " + std::string(2001, 'v')}, AppError::validation("value is too long")},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, because the accepted ones change the store.
    auto before = db.snapshot();
    auto r = store_field_default(run, c.input);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.input.key;
      EXPECT_EQ(store_field_default(db.locked(), c.input).error(), *c.error) << "checked before the store";
      EXPECT_EQ(db.snapshot(), before);
    } else {
      EXPECT_TRUE(r.ok()) << c.input.key << ": " << describe(r.error());
    }
  }
  // With valid input the same call gets past the checks and reports the locked store instead.
  EXPECT_EQ(store_field_default(db.locked(), {"k", "L", "v"}).error(), AppError::locked());
  EXPECT_EQ(query_field_defaults(db.locked()).error(), AppError::locked());
}

TEST_F(FieldValuesTest, DefaultsAreStoredReplacedAndRemoved) {
  StoreContext no_session = db.ctx();
  // Key and value are trimmed, and a blank label falls back to the trimmed key.
  auto list = store_field_default(no_session, {" office.city ", "  ", " Quito "}).value();
  EXPECT_EQ(list, (std::vector<FieldDefault>{{"office.city", "office.city", "Quito"}}));
  EXPECT_EQ(db.events().back(), "field_default_saved|NULL|NULL|office.city|{}|" + std::string(kFixedTimeText));
  advance(1);
  store_field_default(no_session, {"office.zip", "Zona", "170"}).value();
  // Saving a known key replaces its row and time. The list does not follow the keys, which would
  // put office.city first; the order fits the bytes of the labels, where Z comes before c.
  list = store_field_default(no_session, {"office.city", "ciudad", "Cuenca"}).value();
  EXPECT_EQ(list, (std::vector<FieldDefault>{{"office.zip", "Zona", "170"}, {"office.city", "ciudad", "Cuenca"}}));
  EXPECT_EQ(test::query_rows(db.db(), "SELECT updated_at FROM field_default WHERE key = 'office.city'"),
            std::vector<std::string>{"2026-03-04T05:06:08Z"});
  // A value that is blank after trimming removes the default. The removal is logged under the same
  // event kind as a save, so the log alone does not tell the two apart.
  const size_t events = db.events().size();
  EXPECT_EQ(store_field_default(no_session, {"office.city", "x", " \t "}).value(),
            (std::vector<FieldDefault>{{"office.zip", "Zona", "170"}}));
  EXPECT_EQ(store_field_default(no_session, {"office.city", "x", ""}).value(), query_field_defaults(run).value());
  ASSERT_EQ(db.events().size(), events + 2);  // removals log too, also of a key without a row
  EXPECT_EQ(db.events().back(), "field_default_saved|NULL|NULL|office.city|{}|2026-03-04T05:06:08Z");
  EXPECT_EQ(compact_json(record_json(list[0], kFieldDefaultFields)),
            R"({"key":"office.zip","label":"Zona","value":"170"})");
}

// Replacing, removing and adding are each tried with a broken event log. A change and its event
// stand or fall together, so the snapshot must stay equal. The first default has to be stored
// before the log breaks, or there would be nothing to replace or remove.
TEST_F(FieldValuesTest, FailedEventLogLeavesTheDefaultsUnchanged) {
  ASSERT_TRUE(store_field_default(run, {"k", "L", "v"}).ok());
  auto before = db.snapshot();
  db.break_event_log();
  EXPECT_EQ(store_field_default(run, {"k", "L", "w"}).error().code(), ErrorCode::database);
  EXPECT_EQ(store_field_default(run, {"k", "L", ""}).error().code(), ErrorCode::database);
  EXPECT_EQ(store_field_default(run, {"new", "L", "v"}).error().code(), ErrorCode::database);
  EXPECT_EQ(db.snapshot(), before);
}

}  // namespace
}  // namespace quorvel
