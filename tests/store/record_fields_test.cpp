// Field tables: one description of a record gives the select list, the row reader, the answer
// object and the answer text, and they agree.
#include "store/record_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

// A small record used as a nested member, to show that one table can be built on another.
struct Part {
  std::string label;
  int64_t count = 0;
};
// Neither entry names a column, so this table serves only for writing and for reading JSON. Its
// order also fixes the array form: label first, then count.
inline constexpr Field<Part> kPartFields[] = {
    field::text<&Part::label>("label"),
    field::integer<&Part::count>("count"),
};

// The order matters where an enum uses this list: the text at index 0 belongs to the enumerator
// with value 0, and it is also what an unlisted stored text falls back to.
inline constexpr std::string_view kShades[] = {"light", "dark"};

// Has one member for each entry of the table below, so a single object passes through both
// column-backed and code-filled kinds.
struct Sample {
  std::string id;
  std::optional<std::string> note;
  int64_t size = 0;
  std::optional<int64_t> limit;
  bool active = false;
  double share = 0;
  std::string shade;
  Json extra;
  std::vector<std::string> tags;
  std::map<std::string, int64_t> totals;
  Part main;
  std::optional<Part> spare;
  std::vector<Part> parts;
};
// The first argument is the name in the answer object and the second is the SQL expression it is
// read from. The two may differ: limit is read from s.lim, and size from an expression that is no
// column at all. The last five entries have no expression, so a row read leaves those members at
// their defaults for the code to fill.
inline constexpr Field<Sample> kSampleFields[] = {
    field::text<&Sample::id>("id", "s.id"),
    field::opt_text<&Sample::note>("note", "s.note"),
    field::integer<&Sample::size>("size", "coalesce(length(s.note), 0)"),
    field::opt_integer<&Sample::limit>("limit", "s.lim"),
    field::boolean<&Sample::active>("active", "s.active"),
    field::real<&Sample::share>("share", "s.share"),
    field::one_of<&Sample::shade, kShades>("shade", "s.shade"),
    field::json<&Sample::extra>("extra", "s.extra", "unknown"),
    field::texts<&Sample::tags>("tags"),
    field::count_map<&Sample::totals>("totals"),
    field::record<&Sample::main, kPartFields>("main"),
    field::opt_record<&Sample::spare, kPartFields>("spare"),
    field::records<&Sample::parts, kPartFields>("parts"),
};

// Opens a fresh database in a temporary folder for each test and creates the table whose columns
// the expressions above refer to under the alias s.
class RecordFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_database((dir_.path() / "t.db").string(), std::vector<uint8_t>(32, 7));
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = std::move(db).value();
    ASSERT_TRUE(db_.execute("CREATE TABLE sample (id TEXT, note TEXT, lim INTEGER, active INTEGER, share REAL, "
                            "shade TEXT, extra TEXT)")
                    .ok());
  }
  // The alias s must match the one in the field table. Ordering by id makes the positions of the
  // rows predictable, so a test can take row 0 as "a" and row 1 as "b".
  Result<std::vector<Sample>> read_all() {
    QV_ASSIGN(Statement st, db_.prepare("SELECT " + select_list(kSampleFields) + " FROM sample s ORDER BY s.id"));
    return collect_rows(st, [](const Statement& row) { return read_record(row, kSampleFields); });
  }
  // Members are destroyed in reverse order, so the database object goes before the temporary
  // folder that contains its file.
  test::TempDir dir_;
  Database db_;
};

TEST_F(RecordFieldsTest, TheSelectListHoldsTheColumnsOfTheFieldsReadFromARow) {
  // Eight of the thirteen entries have an expression; the other five leave neither a name nor a
  // stray comma behind.
  EXPECT_EQ(select_list(kSampleFields),
            "s.id, s.note, coalesce(length(s.note), 0), s.lim, s.active, s.share, s.shade, s.extra");
}

TEST_F(RecordFieldsTest, TableColumnsAreTheSelectListThenTheExtrasAndTheReaderAnswersTheNextColumn) {
  EXPECT_EQ((table_columns<kSampleFields, "upper(s.id)", "7">()), select_list(kSampleFields) + ", upper(s.id), 7");
  // Equal addresses show that both calls return the same stored text, so a caller may use it
  // repeatedly without building it again.
  EXPECT_EQ(&table_columns<kSampleFields>(), &table_columns<kSampleFields>());
  ASSERT_TRUE(db_.execute("INSERT INTO sample VALUES ('a', 'n', NULL, 1, 0.5, 'dark', NULL)").ok());
  // A literal stands in front of the list to show that the fields need not start at column 0. Here
  // they take columns 1 to 8, and the extra expression lands in column 9.
  auto st = db_.prepare("SELECT 'before', " + table_columns<kSampleFields, "upper(s.id)">() + " FROM sample s");
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_TRUE(st->step().value());
  Sample row;
  // The last argument is the first column to read and the result is the first column after the
  // fields. Starting at 1 with eight columns gives 9, where upper('a') is waiting as "A".
  auto next = read_fields(*st, kSampleFields, row, 1);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_EQ(row.id, "a");
  EXPECT_EQ(row.share, 0.5);
  EXPECT_EQ(st->required_text(*next).value(), "A");
}

TEST_F(RecordFieldsTest, ARowReadsIntoTheRecordAndWritesTheSameObjectAsTreeAndAsText) {
  // The two rows cover opposite cases. Row a has a four-letter note, so its size is 4, and a NULL
  // limit. Row b has a NULL note, which coalesce turns into size 0, and a share given as 2, which
  // is written as 2.0.
  ASSERT_TRUE(db_.execute("INSERT INTO sample VALUES ('a', 'four', NULL, 1, 0.25, 'dark', '{\"k\":[1,2]}'), "
                          "('b', NULL, 7, 0, 2, 'light', NULL)")
                  .ok());
  auto rows = read_all();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 2u);
  // These members have no column, so they are set here, as code using such a table has to do after
  // the read. The inner quote in the tag checks escaping.
  Sample& a = (*rows)[0];
  a.tags = {"x", "y\"z"};
  // The map sorts its keys, so EUR is written before USD although it is given second.
  a.totals = {{"USD", 150}, {"EUR", 5}};
  a.main = {"main", 1};
  a.parts = {{"p", 2}, {"q", 3}};
  const std::string want_a =
      R"({"id":"a","note":"four","size":4,"limit":null,"active":true,"share":0.25,"shade":"dark",)"
      R"("extra":{"k":[1,2]},"tags":["x","y\"z"],"totals":{"EUR":5,"USD":150},"main":{"label":"main","count":1},)"
      R"("spare":null,"parts":[{"label":"p","count":2},{"label":"q","count":3}]})";
  EXPECT_EQ(compact_json(record_json(a, kSampleFields)), want_a);
  // Row b keeps the defaults of most code-filled members, which shows how emptiness is written: an
  // empty list, an empty object, and a nested record with its own defaults. Only an empty optional
  // record becomes null, as in row a.
  Sample& b = (*rows)[1];
  b.spare = Part{"s", 9};
  const std::string want_b =
      R"({"id":"b","note":null,"size":0,"limit":7,"active":false,"share":2.0,"shade":"light","extra":null,)"
      R"("tags":[],"totals":{},"main":{"label":"","count":0},"spare":{"label":"s","count":9},"parts":[]})";
  EXPECT_EQ(compact_json(record_json(b, kSampleFields)), want_b);
  // The text writer and the tree writer take separate paths to the answer, so both are held to the
  // same expected string.
  EXPECT_EQ(records_text(*rows, kSampleFields), "[" + want_a + "," + want_b + "]");
  EXPECT_EQ(compact_json(records_json(*rows, kSampleFields)), "[" + want_a + "," + want_b + "]");
}

TEST_F(RecordFieldsTest, AColumnOfAnotherTypeThanItsFieldIsADatabaseErrorNamingIt) {
  struct Case {
    const char* values;
    const char* column;
  };
  // Each row is sound except for one value. The words put into the INTEGER and REAL columns stay
  // text, since SQLite keeps what it cannot convert, so the mismatch appears only on reading. The
  // last row is text of the right type that does not parse as JSON.
  const Case cases[] = {
      {"(NULL, 'n', NULL, 0, 1.0, 'dark', NULL)", "id"},       {"('a', 'n', 'seven', 0, 1.0, 'dark', NULL)", "lim"},
      {"('a', 'n', NULL, NULL, 1.0, 'dark', NULL)", "active"}, {"('a', 'n', NULL, 0, 'half', 'dark', NULL)", "share"},
      {"('a', 'n', NULL, 0, 1.0, 'dark', '{oops')", "extra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // read_all takes every row, so the bad row of the case before has to go or it would be the one
    // that fails.
    ASSERT_TRUE(db_.execute("DELETE FROM sample").ok());
    ASSERT_TRUE(db_.execute(std::string("INSERT INTO sample VALUES ") + c.values).ok());
    auto rows = read_all();
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().code(), ErrorCode::database);
    EXPECT_NE(rows.error().message().find(c.column), std::string::npos) << rows.error().message();
  }
}

// The enumerators follow the order of kShades, since the texts are matched to them by position.
enum class Shade { light, dark };
struct Tinted {
  std::string id;
  // The default is deliberately not the first enumerator: when an unlisted text reads as light,
  // the reader must have set it.
  Shade shade = Shade::dark;
  std::optional<Shade> was;
};
inline constexpr Field<Tinted> kTintedFields[] = {
    field::text<&Tinted::id>("id", "id"),
    field::one_of<&Tinted::shade, kShades>("shade", "shade"),
    field::opt_one_of<&Tinted::was, kShades>("was", "was"),
};

TEST_F(RecordFieldsTest, AnEnumMemberIsTheTextAtItsPlaceAndAStoredTextNotListedReadsAsTheFirst) {
  ASSERT_TRUE(db_.execute("CREATE TABLE tinted (id TEXT, shade TEXT, was TEXT)").ok());
  // The text 'mauve' is not in the list and reads as light, the first entry. For the optional
  // member NULL stays empty, but the unlisted 'x' is still a value and also reads as light.
  ASSERT_TRUE(
      db_.execute("INSERT INTO tinted VALUES ('a', 'dark', NULL), ('b', 'mauve', 'dark'), ('c', 'light', 'x')").ok());
  auto st = db_.prepare("SELECT " + select_list(kTintedFields) + " FROM tinted ORDER BY id");
  ASSERT_TRUE(st.ok()) << st.error().message();
  auto rows = collect_rows(*st, [](const Statement& row) { return read_record(row, kTintedFields); });
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  const std::string want = R"([{"id":"a","shade":"dark","was":null},{"id":"b","shade":"light","was":"dark"},)"
                           R"({"id":"c","shade":"light","was":"light"}])";
  EXPECT_EQ(compact_json(records_json(*rows, kTintedFields)), want);
  EXPECT_EQ(records_text(*rows, kTintedFields), want);
}

enum class Phase { idle, busy, done };
// Must keep the order and length of Phase, because an enumerator's value is the index into this
// list.
inline constexpr std::string_view kPhaseNames[] = {"idle", "busy", "done"};

struct Transfer {
  Phase phase = Phase::idle;
  uint64_t bytes = 0;
  uint32_t kept = 0;
};
// No entry has an SQL expression, so this record is filled wholly by code. The two unsigned
// members differ in width, which matters when a number is read back from JSON.
inline constexpr Field<Transfer> kTransferFields[] = {
    field::one_of<&Transfer::phase, kPhaseNames>("phase"),
    field::natural<&Transfer::bytes>("bytes"),
    field::natural<&Transfer::kept>("kept"),
};

TEST(RecordFieldsCodeFilled, AnEnumIsWrittenAsItsNameAndUnsignedMembersAsNumbers) {
  EXPECT_EQ(select_list(kTransferFields), "");
  // With nothing in front of it the extra column must come without a leading comma, or the
  // statement would not parse.
  EXPECT_EQ((table_columns<kTransferFields, "1">()), "1");
  // The second case holds the largest 64-bit and 32-bit unsigned values. Passing through a signed
  // type of the same width would write them as -1.
  const Transfer cases[] = {{Phase::idle, 0, 0}, {Phase::done, 18'446'744'073'709'551'615u, 4'294'967'295u}};
  const char* expected[] = {R"({"phase":"idle","bytes":0,"kept":0})",
                            R"({"phase":"done","bytes":18446744073709551615,"kept":4294967295})"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(compact_json(record_json(cases[i], kTransferFields)), expected[i]);
    JsonText text;
    write_record(text, cases[i], kTransferFields);
    EXPECT_EQ(text.take(), expected[i]);
  }
}

struct Holder {
  Part part;
  std::string tail;
};
// The name "part" is never written, because an inline record puts its own members directly into
// the outer object.
inline constexpr Field<Holder> kHolderFields[] = {
    field::inline_record<&Holder::part, kPartFields>("part"),
    field::text<&Holder::tail>("tail"),
};

TEST(RecordFieldsInline, AnInlineRecordsMembersStandInTheObjectAtTheEntrysPlace) {
  const Holder h{{"p", 3}, "t"};
  // Both members of the part come before tail, since the inline entry stands first in the table.
  const std::string want = R"({"label":"p","count":3,"tail":"t"})";
  EXPECT_EQ(compact_json(record_json(h, kHolderFields)), want);
  // The text writer has to place the commas around the inlined members itself, so it is checked
  // apart from the tree.
  EXPECT_EQ(records_text(std::vector<Holder>{h}, kHolderFields), "[" + want + "]");
}

// The table-driven JSON reader, as the save commands read a hit back from the page.
Json whole_sample() {
  // A valid object that is not quite in the form the writer gives: share is an integer, the entry
  // in parts is an array instead of an object, and one key is in no table. The fault cases below
  // start from it and change one member at a time.
  return {{"id", "e"},
          {"note", "n"},
          {"size", -4},
          {"limit", 9},
          {"active", true},
          {"share", 1},
          {"shade", "dark"},
          {"extra", nullptr},
          {"tags", Json::array({"a"})},
          {"totals", {{"EUR", 5}}},
          {"main", {{"label", "m"}, {"count", 0}}},
          {"spare", nullptr},
          {"parts", Json::array({Json::array({"p", 2})})},
          {"unlisted", 1}};
}

TEST(RecordFromJson, AWholeObjectReadsBackAsItIsWritten) {
  auto read = record_from_json(whole_sample(), kSampleFields);
  ASSERT_TRUE(read.value) << read.reason;
  ASSERT_EQ(read.value->parts.size(), 1u);
  EXPECT_EQ(read.value->parts[0].label, "p");
  Json want = whole_sample();
  // The written form differs from the input in three ways: the key outside the table is dropped,
  // the integer share becomes a real, and the part given as an array comes back as an object.
  want.erase("unlisted");
  want["share"] = 1.0;
  want["parts"] = Json::array({{{"label", "p"}, {"count", 2}}});
  EXPECT_EQ(Json::parse(compact_json(record_json(*read.value, kSampleFields))), want);
  auto tinted = record_from_json(Json{{"id", "t"}, {"shade", "dark"}, {"was", "light"}}, kTintedFields);
  ASSERT_TRUE(tinted.value) << tinted.reason;
  EXPECT_EQ(tinted.value->shade, Shade::dark);
  EXPECT_EQ(tinted.value->was, Shade::light);
}

TEST(RecordFromJson, EachFaultIsRefusedWithItsReasonAndNullOrAbsenceIsNothingForOptionalKinds) {
  // Null is itself a tested value, so absence needs a marker of its own. A discarded value tells
  // the loop to erase the member.
  const Json absent(Json::value_t::discarded);
  struct Case {
    const char* member;
    Json value;
    const char* reason;  // empty: read
  };
  // The same input is judged by the kind of its field. For size, 1.0 is refused although it is
  // whole, while share accepts the integer 1. The number 9223372036854775808 is one above the
  // largest signed 64-bit value, so it is a wrong value and not a wrong type. Faults inside a
  // list, map or nested record give the inner reason alone, without the outer member's name.
  const Case cases[] = {
      {"id", absent, "missing field `id`"},
      {"id", nullptr, "invalid type: null, expected a string"},
      {"id", 5, "invalid type: integer `5`, expected a string"},
      {"note", absent, ""},
      {"note", nullptr, ""},
      {"note", true, "invalid type: boolean `true`, expected a string"},
      {"size", 1.0, "invalid type: floating point `1.0`, expected an integer"},
      {"size", Json::parse("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected an integer from -9223372036854775808 to "
       "9223372036854775807"},
      {"limit", nullptr, ""},
      {"limit", "7", "invalid type: string \"7\", expected an integer"},
      {"active", "true", "invalid type: string \"true\", expected a boolean"},
      {"share", "1", "invalid type: string \"1\", expected f64"},
      {"shade", "mauve", "unknown variant `mauve`, expected `light` or `dark`"},
      {"shade", 1, "invalid type: integer `1`, expected one of `light` or `dark`"},
      {"extra", absent, "missing field `extra`"},
      {"extra", Json::array({1, "two"}), ""},
      {"tags", Json::array({1}), "invalid type: integer `1`, expected a string"},
      {"tags", "a", "invalid type: string \"a\", expected a sequence"},
      {"totals", {{"EUR", 0.5}}, "invalid type: floating point `0.5`, expected an integer"},
      {"main", absent, "missing field `main`"},
      {"main", {{"label", "s"}}, "missing field `count`"},
      {"spare", absent, ""},
      {"spare", Json::array({"s", 1}), ""},
      {"parts", Json::array({Json::array({"p"})}), "invalid length 1, expected struct Part with 2 elements"},
      {"parts", Json::array({"p"}), "invalid type: string \"p\", expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + (c.value.is_discarded() ? "absent" : c.value.dump()));
    Json o = whole_sample();
    if (c.value.is_discarded()) o.erase(c.member);
    else o[c.member] = c.value;
    auto read = record_from_json(o, kSampleFields);
    EXPECT_EQ(read.reason, c.reason);
    // A value is present exactly when the reason is empty, so a caller may test either one.
    EXPECT_EQ(read.value.has_value(), std::string_view(c.reason).empty());
  }
  // Enums and code-filled numbers.
  const Json tinted = {{"id", "t"}, {"shade", "dark"}};
  EXPECT_TRUE(record_from_json(tinted, kTintedFields).value);
  // Reading JSON is stricter than reading a row: the same 'mauve' that falls back to light from
  // the database is refused here.
  EXPECT_EQ(record_from_json(Json{{"id", "t"}, {"shade", "mauve"}}, kTintedFields).reason,
            "unknown variant `mauve`, expected `light` or `dark`");
  EXPECT_EQ(record_from_json(Json{{"id", "t"}, {"shade", "dark"}, {"was", "x"}}, kTintedFields).reason,
            "unknown variant `x`, expected `light` or `dark`");
  const Json transfer = {{"phase", "busy"}, {"bytes", 18'446'744'073'709'551'615u}, {"kept", 4'294'967'295u}};
  EXPECT_TRUE(record_from_json(transfer, kTransferFields).value);
  Json over = transfer;
  // This is one above the largest 32-bit value. The reader has to check the range before
  // narrowing, or it would be stored as 0.
  over["kept"] = Json::parse("4294967296");
  EXPECT_EQ(record_from_json(over, kTransferFields).reason, "invalid value: integer `4294967296`, expected u32");
  over["kept"] = -1;
  EXPECT_EQ(record_from_json(over, kTransferFields).reason, "invalid value: integer `-1`, expected u32");
}

TEST(RecordFromJson, AnArrayHoldsEveryMemberInTableOrder) {
  // An array carries no names, so each value is matched to the table entry at its position and the
  // length must be exact. One element for two entries is refused even though the first would be
  // valid.
  auto read = record_from_json(Json::array({"p", 3}), kPartFields);
  ASSERT_TRUE(read.value) << read.reason;
  EXPECT_EQ(read.value->label, "p");
  EXPECT_EQ(read.value->count, 3);
  EXPECT_EQ(record_from_json(Json::array({"p"}), kPartFields).reason,
            "invalid length 1, expected struct Part with 2 elements");
  EXPECT_EQ(record_from_json(Json("p"), kPartFields).reason, "invalid type: string \"p\", expected a map");
  // The inline part is read from the outer object's own keys, mirroring how it is written.
  auto held = record_from_json(Json{{"label", "p"}, {"count", 3}, {"tail", "t"}}, kHolderFields);
  ASSERT_TRUE(held.value) << held.reason;
  EXPECT_EQ(held.value->part.count, 3);
  EXPECT_EQ(held.value->tail, "t");
  // The missing inner member is reported under its own name, with no mention of the part it
  // belongs to.
  EXPECT_EQ(record_from_json(Json{{"count", 3}, {"tail", "t"}}, kHolderFields).reason, "missing field `label`");
}

}  // namespace
}  // namespace quorvel
