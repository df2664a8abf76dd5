// The row layer and value codec of the merge: key texts, stamps, the JSON of column values both
// ways, local-column filtering, generated inserts and child rows, on the real store.
#include "core/sync/row_access.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/blake3.h"
#include "sync_fixture.h"

namespace quorvel::test {
namespace {

using namespace quorvel::sync;

// Drives the row layer one function at a time: rows to key texts, stamps to an ordering, JSON to
// SQL values and back, then whole rows and child rows through a real database. The pure functions
// run over case tables, with a trace around each case so that a failure names its input. The tests
// that need stored rows share a fixture holding one archive, 'a1', and one session, 's1'. Expected
// values are exact texts, because keys, hashes and child comparisons all depend on the bytes.
const TableRule& rule(std::string_view table) {
  const TableRule* r = find_table_rule(table);
  EXPECT_NE(r, nullptr) << table;
  return *r;
}

// A single key becomes plain text, so the integer 57 gives "57", and two keys are joined by the
// byte 0x1f in rule order. A bool, null, array or absent key column is an error, never an empty or
// partial key.
TEST(SyncRowKey, KeyTextsFollowTheRuleKeys) {
  struct Case {
    const char* table;
    Json row;
    std::optional<std::string> key;
  };
  // The literal is split before "city" because a hex escape swallows every hex digit that follows
  // it: "\x1fcity" would be read as \x1fc and then "ity".
  const Case cases[] = {
      {"event_log", Json{{"seq", 57}}, "57"},
      {"note", Json{{"id", "n1"}, {"body", "x"}}, "n1"},
      {"archive_field_value", Json{{"archive_id", "a1"}, {"key", "city"}}, std::string("a1\x1f") + "city"},
      {"note", Json{{"id", true}}, std::nullopt},
      {"note", Json{{"id", nullptr}}, std::nullopt},
      {"note", Json{{"id", Json::array()}}, std::nullopt},
      {"note", Json{{"body", "no id"}}, std::nullopt},
      {"archive_field_value", Json{{"archive_id", "a1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row.dump());
    auto key = row_key(rule(c.table), c.row);
    if (c.key) {
      ASSERT_TRUE(key.ok()) << describe(key.error());
      EXPECT_EQ(*key, *c.key);
    } else {
      ASSERT_FALSE(key.ok());
      // The whole error is compared, table name included, so a change to the message's wording has
      // to be made here too.
      EXPECT_EQ(key.error(), AppError::validation(fmt::format("a {} row without its key", c.table)));
    }
  }
  // The second argument numbers the first placeholder. Starting at 1, two keys give ?1 and ?2;
  // starting at 4, one key gives ?4, which leaves the lower numbers to other values in the
  // statement.
  EXPECT_EQ(key_predicate(rule("archive_field_value").keys, 1), "archive_id = ?1 AND key = ?2");
  EXPECT_EQ(key_predicate(rule("note").keys, 4), "id = ?4");
  // Adjacent separators keep the empty part between them, so a key text splits into as many parts
  // as were joined.
  EXPECT_EQ(split_key_text(std::string("a\x1f") + "\x1f" + "b"), (std::vector<std::string>{"a", "", "b"}));
}

// Offsets are resolved before comparing: 11:00+02:00 is 09:00Z and so earlier than 10:00Z,
// although its text sorts later. The half second also needs parsing, since '.' sorts before 'Z' as
// a byte. Texts that are not stamps compare by bytes, where a prefix is less than the longer text.
TEST(SyncRowKey, StampsCompareAsInstantsOrBytes) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "2024-05-01T11:00:00+02:00", std::strong_ordering::greater},
      {"2024-05-01T10:00:00Z", "2024-05-01T12:00:00+02:00", std::strong_ordering::equal},
      {"2024-05-01T10:00:00.5Z", "2024-05-01T10:00:00Z", std::strong_ordering::greater},
      {"2024-05-01T10:00:00Z", "", std::strong_ordering::greater},
      {"", "", std::strong_ordering::equal},
      {"abc", "abd", std::strong_ordering::less},
      {"ab", "abc", std::strong_ordering::less},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_stamps(c.a, c.b), c.expected);
  }
}

TEST(SyncValues, JsonValuesBecomeSqlValuesByColumnType) {
  using Bytes = std::vector<uint8_t>;
  // The bytes that "00ff", "00FF" and "AP8=" all decode to.
  const Bytes two = {0x00, 0xff};
  struct Case {
    const char* name;
    Json value;
    bool blob_column;
    SqlValue expected;
  };
  // An integer beyond int64_t becomes a double rather than wrapping to a negative. A wrapper
  // object turns into bytes only when its text decodes: three hex digits, or base64 without its
  // padding, stay as the object's JSON text. When $hex is not text, $b64 is tried next.
  const Case cases[] = {
      {"null", nullptr, false, nullptr},
      {"true", true, false, int64_t{1}},
      {"false", false, false, int64_t{0}},
      {"integer", -5, false, int64_t{-5}},
      {"unsigned above the signed range", Json(uint64_t{18446744073709551615u}), false, 18446744073709551615.0},
      {"float", 1.5, false, 1.5},
      {"text", "abc", false, std::string("abc")},
      {"array", Json::array({1, "a"}), false, std::string(R"([1,"a"])")},
      {"hex", Json{{"$hex", "00ff"}}, true, two},
      {"upper hex", Json{{"$hex", "00FF"}}, true, two},
      {"odd hex", Json{{"$hex", "0ff"}}, true, std::string(R"({"$hex":"0ff"})")},
      {"not hex", Json{{"$hex", "zz"}}, true, std::string(R"({"$hex":"zz"})")},
      {"base64", Json{{"$b64", "AP8="}}, true, two},
      {"bad base64", Json{{"$b64", "AP8"}}, true, std::string(R"({"$b64":"AP8"})")},
      {"hex not text, base64 text", Json{{"$hex", 1}, {"$b64", "AP8="}}, true, two},
      {"other object", Json{{"a", 1}}, true, std::string(R"({"a":1})")},
      // A BLOB in a TEXT column would break every later update trigger of the row.
      {"hex for a text column", Json{{"$hex", "00ff"}}, false, std::string(R"({"$hex":"00ff"})")},
      {"base64 for a text column", Json{{"$b64", "AP8="}}, false, std::string(R"({"$b64":"AP8="})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sql_value_from_json(c.value, c.blob_column), c.expected);
  }
}

// Types count as well as values, so 1 differs from 1.0, also inside objects. Signedness alone
// makes no difference: 5 equals 5. The pair of -1 and 18446744073709551615 guards against a plain
// cast, which would turn the second into -1.
TEST(SyncValues, JsonEqualityKeepsIntegersAndFloatsApart) {
  struct Case {
    Json a, b;
    bool equal;
  };
  const Case cases[] = {
      {1, 1, true},
      {1, 1.0, false},
      {1.0, 1.0, true},
      {Json(uint64_t{5}), Json(int64_t{5}), true},
      {Json(int64_t{-1}), Json(uint64_t{18446744073709551615u}), false},
      {nullptr, nullptr, true},
      {nullptr, "", false},
      {"a", "a", true},
      {true, 1, false},
      {Json::array({1, 2}), Json::array({1, 2}), true},
      {Json::array({1, 2}), Json::array({2, 1}), false},
      {Json{{"a", 1}}, Json{{"a", 1.0}}, false},
      {Json{{"a", 1}}, Json{{"b", 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(json_equal(c.a, c.b), c.equal);
    // The swapped call proves symmetry, so the mixed signed and unsigned cases are tried from both
    // sides.
    EXPECT_EQ(json_equal(c.b, c.a), c.equal);
  }
}

// The limit applies to the JSON text, not the bare string: 198 letters plus two quotes make 200
// bytes and travel as they are, while 199 make 201 and are replaced. The hash covers the quotes
// too.
TEST(SyncValues, LongBaseValuesTravelAsTheirHash) {
  const std::string short_text(198, 'a');  // 200 bytes of JSON with the quotes
  const std::string long_text(199, 'a');
  EXPECT_EQ(hashed_when_long(short_text), Json(short_text));
  EXPECT_EQ(hashed_when_long(long_text), (Json{{"$h", blake3_hex("\"" + long_text + "\"")}}));
}

class SyncRows : public ::testing::Test {
 protected:
  // The session refers to archive 'a1', so the archive goes in first.
  void SetUp() override {
    s_.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at, photo) VALUES "
        "('a1', 'person', 'Ana', '2025-01-01T00:00:00Z', '2025-01-02T00:00:00Z', x'00ff10')");
    s_.exec(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES "
        "('s1', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z', '2025-01-01T10:30:00Z')");
  }
  SyncStore s_;
};

TEST_F(SyncRows, LocalRowsCarryTheirStampAndValuesByStorageClass) {
  s_.exec(
      "INSERT INTO revision_type (id, name_es, name_en, pricing, rate_cents, created_at, updated_at) VALUES "
      "('t1', 'Tipo', 'Type', 'hourly', 1500, '2025-01-01T00:00:00Z', '2025-01-03T00:00:00Z')");
  auto local = load_local_row(s_.db(), rule("archive"), "a1");
  ASSERT_TRUE(local.ok()) << describe(local.error());
  ASSERT_TRUE(local->has_value());
  EXPECT_EQ((*local)->stamp, "2025-01-02T00:00:00Z");
  // Bytes come back as upper-case hex although the SQL wrote them in lower case. Comparisons of
  // row texts rely on this one spelling.
  EXPECT_EQ((*local)->row["photo"], (Json{{"$hex", "00FF10"}}));
  // A column the insert left out is present as null, not absent from the row.
  EXPECT_EQ((*local)->row["reference"], nullptr);
  EXPECT_FALSE((*local)->row.contains("_v"));
  auto type = load_local_row(s_.db(), rule("revision_type"), "t1");
  ASSERT_TRUE(type.ok() && type->has_value());
  // An integer read back as a float would count as a change, since json_equal keeps 1500 and
  // 1500.0 apart.
  EXPECT_TRUE((*type)->row["rate_cents"].is_number_integer());
  // A row that does not exist is a successful result holding nothing, which callers must tell
  // apart from a failed read.
  auto missing = load_local_row(s_.db(), rule("archive"), "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // Every storage class read back from one statement.
  auto st = s_.db().prepare("SELECT NULL, 7, 2.5, 'tëxt', x'0aff', CAST(x'ff41' AS TEXT)");
  ASSERT_TRUE(st.ok());
  ASSERT_TRUE(*st->step());
  // The last column is TEXT holding the byte 0xff, which is not valid UTF-8; it comes back as
  // U+FFFD, the bytes EF BF BD, followed by "A". The expected literal breaks before that "A" so
  // the hex escape does not absorb it.
  EXPECT_EQ(canonical_json(Json::array({json_from_column(*st, 0), json_from_column(*st, 1), json_from_column(*st, 2),
                                        json_from_column(*st, 3), json_from_column(*st, 4), json_from_column(*st, 5)})),
            "[null,7,2.5,\"tëxt\",{\"$hex\":\"0AFF\"},\"\xEF\xBF\xBD"
            "A\"]");
}

TEST_F(SyncRows, InsertsKeepOnlyLocalColumnsAndDecodeBlobsOnlyForBlobColumns) {
  ColumnCache cache(s_.db());
  Row incoming = {{"id", "a2"},
                  {"kind", "entity"},
                  {"display_name", "Beta SA"},
                  {"created_at", "2025-01-01T00:00:00Z"},
                  {"updated_at", "2025-01-01T00:00:00Z"},
                  {"photo", {{"$b64", "AP8="}}},
                  {"reference", {{"$hex", "4142"}}},
                  {"column_of_a_newer_schema", 1}};
  auto local = filter_to_local_columns(cache, "archive", incoming);
  ASSERT_TRUE(local.ok()) << describe(local.error());
  EXPECT_FALSE(local->contains("column_of_a_newer_schema"));
  // Eight members come in and seven remain: only the unknown column is dropped.
  EXPECT_EQ(local->size(), incoming.size() - 1);
  Status inserted = insert_row(cache, "archive", *local);
  ASSERT_TRUE(inserted.ok()) << describe(inserted.error());
  // The same kind of wrapper ends up in two storage classes: bytes in photo, and the unchanged
  // JSON text in reference.
  EXPECT_EQ(s_.rows("SELECT typeof(photo), hex(photo), typeof(reference), reference FROM archive WHERE id = 'a2'"),
            (std::vector<std::string>{"blob|00FF|text|{\"$hex\":\"4142\"}"}));
  // The row stays updatable: its update trigger reads the TEXT column as text.
  s_.exec("UPDATE archive SET display_name = 'Beta' WHERE id = 'a2'");

  // A second insert with the same id fails instead of overwriting, so a caller must deal with an
  // existing row first.
  Status again = insert_row(cache, "archive", *local);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code(), ErrorCode::database);
  // A table missing here is no error; it has no columns to keep, so the row comes back empty.
  auto none = filter_to_local_columns(cache, "no_such_table", incoming);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(SyncRows, ChildRowsAreComparedAsSortedTextsAndReplaced) {
  const TableRule& session = rule("session");
  // Every column is spelled out, the null revision_type_id included, because these objects are
  // later compared as text with rows loaded from the database.
  auto line = [](const char* id, int position) {
    return Json{{"id", id},
                {"session_id", "s1"},
                {"position", position},
                {"revision_type_id", nullptr},
                {"revision_type_name_es", "Consulta"},
                {"revision_type_name_en", "Consultation"},
                {"pricing", "hourly"},
                {"rate_cents", 100},
                {"billed_minutes", 6},
                {"amount_cents", 10}};
  };
  Json children = {{"session_line", Json::array({line("l1", 1), line("l2", 2)})}};
  Json reversed = {{"session_line", Json::array({line("l2", 2), line("l1", 1)})}};
  EXPECT_EQ(children_text(children), children_text(reversed));
  // One line per child, made of the table name, a colon and the canonical JSON. Sorting the lines
  // makes the order of arrival irrelevant.
  EXPECT_EQ(children_text(children),
            "session_line:" + canonical_json(line("l1", 1)) + "\nsession_line:" + canonical_json(line("l2", 2)));

  ColumnCache cache(s_.db());
  Status replaced = replace_children(cache, session, "s1", &reversed);
  ASSERT_TRUE(replaced.ok()) << describe(replaced.error());
  auto local = load_local_children(s_.db(), session, "s1");
  ASSERT_TRUE(local.ok()) << describe(local.error());
  EXPECT_EQ(children_text(children_json(*local)), children_text(children));

  // Replacing removes what was there: l1 and l2 go and only l3 stays. The member that names no
  // child table of the session is passed over without an error.
  Json one = {{"session_line", Json::array({line("l3", 1)})}, {"not_a_child", Json::array({Json{{"x", 1}}})}};
  ASSERT_TRUE(replace_children(cache, session, "s1", &one).ok());
  EXPECT_EQ(s_.rows("SELECT id FROM session_line WHERE session_id = 's1'"), (std::vector<std::string>{"l3"}));
  // A null pointer stands for no children and clears the session's lines. The JSON still lists the
  // table, with an empty array.
  ASSERT_TRUE(replace_children(cache, session, "s1", nullptr).ok());
  auto empty = load_local_children(s_.db(), session, "s1");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(children_json(*empty), (Json{{"session_line", Json::array()}}));
}

TEST(SyncRowsPure, OverlayAndBlobNames) {
  // On a shared member the second row wins, so b becomes 3; members found in only one row are
  // kept.
  EXPECT_EQ(overlay_row(Json{{"a", 1}, {"b", 2}}, Json{{"b", 3}, {"c", 4}}), (Json{{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_TRUE(is_blob_name("0123456789abcdef0123456789abcdef"));
  // A name is exactly 32 lower-case hex digits. The rejects cover upper case, 31 and 33 digits, a
  // path that climbs out of its folder, and the empty text.
  for (const char* bad : {"0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", "../23456789abcdef0123456789abcdef", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_blob_name(bad));
  }
}

}  // namespace
}  // namespace quorvel::test
