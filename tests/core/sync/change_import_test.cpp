// Applying change sets to the real store: the field-by-field merge, tombstones, history rows and
// event-log entries, records whose parents are missing, this computer's own sets taken in again,
// and the file side of the import with the sync cursor.
#include "core/sync/change_import.h"

#include <zlib.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sync/change_export.h"
#include "core/sync/change_set.h"
#include "platform/blake3.h"
#include "store/device_file.h"
#include "store/event_log.h"
#include "sync_fixture.h"

namespace quorvel::test {
namespace {

using sync::ApplySummary;

// The three times lie a day or less around the stamp of the local document and field default. They
// share one format, so comparing them as text gives their order in time.
constexpr const char* kLocalStamp = "2025-03-10T10:00:00Z";
constexpr const char* kEarlier = "2025-03-09T00:00:00Z";
constexpr const char* kLater = "2025-03-11T00:00:00Z";
constexpr const char* kBlob = "0123456789abcdef0123456789abcdef";

// The raw DEFLATE stream of `lines` as they stand, each ended by CR LF.
std::vector<uint8_t> record_stream(const std::vector<std::string>& lines) {
  std::string text;
  // The text is put together here and not by the export code, so a test can feed blank lines,
  // broken JSON or records no export would write. The reader also has to cope with the CR before
  // each line feed.
  for (const std::string& line : lines) text += line + "\r\n";
  // The braces zero the structure, and deflateInit2 needs that: it reads the allocator fields,
  // where null selects zlib's own functions.
  z_stream z{};
  // The negative window size of -15 asks for raw DEFLATE with a 32 KB window, without the zlib
  // header and checksum that 15 would add.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream to know its settings. A buffer of at least that size
  // lets a single call with Z_FINISH compress everything, which is why Z_STREAM_END is expected
  // below without a loop.
  std::vector<uint8_t> out(deflateBound(&z, text.size()) + 16);
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A store with one archive, a document, a closed session with a line, a case and a field default,
// as the last push left it; the document then edited here as a case asks.
class SyncApply {
 public:
  // This is a plain class and not a test fixture, so a table-driven test can build a fresh store
  // for each case and no case sees the merges of the one before.
  SyncApply() {
    s.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
        "('a1', 'person', 'Ana', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    // The stamp is the middle one of the three, so a record can be older, equal or newer. Local
    // edits in the cases leave updated_at alone, so this stays the row's stamp after them.
    s.exec(
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES "
        "('d1', 'a1', 'Doc', 'b0', '2025-01-01T00:00:00Z', '" +
        std::string(kLocalStamp) + "')");
    s.exec(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at) VALUES "
        "('s1', 'a1', '2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z', '2025-01-01T10:30:00Z')");
    s.exec(line_insert("l1", 1, 10));
    s.exec(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
        "('c5', 'a1', 1, 'Case', '2025-01-01', '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z')");
    s.exec("INSERT INTO field_default (key, label, value, updated_at) VALUES ('city', 'City', 'Lima', '" +
           std::string(kLocalStamp) + "')");
    // As after a push: the rows above count as known to the other computers, and a later edit
    // records its old value as the base.
    s.clear_bookkeeping();
  }

  static std::string line_insert(const char* id, int position, int amount) {
    return fmt::format(
        "INSERT INTO session_line (id, session_id, position, revision_type_name_es, "
        "revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents) VALUES "
        "('{}', 's1', {}, 'Consulta', 'Consultation', 'hourly', 100, 6, {})",
        id, position, amount);
  }

  Result<ApplySummary> apply(const std::vector<std::string>& lines, bool own = false) {
    // The time given is "now" for the merge and ends up as updated_at of rows the merge changes by
    // itself, such as a renumbered case. The vault path is where it looks for blob files already
    // present. The own flag marks a set that this computer sent.
    sync::ApplyOptions options{"2026-03-04T05:06:07Z", s.dir() / "vault", own};
    return sync::apply_change_set(s.db(), record_stream(lines), options);
  }
  // For cases that must succeed: an error is reported and an empty summary returned, so the loop
  // over the cases can go on.
  ApplySummary applied(const std::vector<std::string>& lines, bool own = false) {
    auto r = apply(lines, own);
    EXPECT_TRUE(r.ok()) << describe(r.error());
    return r.ok() ? *r : ApplySummary{};
  }

  SyncStore s;
};

std::string counts(const ApplySummary& a) {
  return fmt::format("{}/{}/{}/{}", a.inserted, a.updated, a.deleted, a.left_out);
}

// A diff record of the document; `row` and `from` hold the changed columns.
std::string doc_diff(const Json& row, const Json& from, const char* v) {
  // The key is added here because a diff's row must name the row it belongs to. The stamp is given
  // only as v; updated_at is in neither row nor from, so the changed columns are exactly the ones
  // a case lists.
  Json r = row;
  r["id"] = "d1";
  return canonical_json(Json{{"t", "document"}, {"row", r}, {"from", from}, {"v", v}});
}

// A whole record of the document, as a full change set writes it, stamped `v`.
std::string doc_full(const char* v) {
  return canonical_json(Json{{"t", "document"},
                             {"v", v},
                             {"row",
                              {{"id", "d1"},
                               {"archive_id", "a1"},
                               {"title", "Full"},
                               {"body_json", "b9"},
                               {"created_at", "2025-01-01T00:00:00Z"},
                               {"updated_at", v}}}});
}

// A column missing from the record keeps its local value. If the local value equals from, only the
// other side changed it and the new value is taken whatever the stamps say. Otherwise both changed
// it: the later stamp wins, and on a tie the greater text. In the first case title is absent and
// stays "Mine", while body_json is still "b0" as in from and becomes "b1" despite the older stamp.
TEST(SyncMerge, ColumnByColumnByTheConflictRule) {
  const std::string long_body = std::string(300, 'x');
  struct Case {
    const char* name;
    const char* local_edit;  // SQL run here before the apply (tracked)
    std::string record;
    const char* expected;  // title|body_json of d1
    const char* counted;   // inserted/updated/deleted/left_out
  };
  // A hash in from is compared with the hash of the local value; if they differ, the column counts
  // as changed here and the older record loses. A full record has no from, so the stamps alone
  // decide. Writing an equal value is not counted as an update. In the last case "Zeta" would win
  // the tie if it came from another computer, but a set sent from here must not undo what was
  // typed since.
  const Case cases[] = {
      {"changed here only", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"body_json", "b1"}}, {{"body_json", "b0"}}, kEarlier), "Mine|b1", "0/1/0/0"},
      {"changed there only, even with an older stamp", nullptr,
       doc_diff({{"title", "Theirs"}}, {{"title", "Doc"}}, kEarlier), "Theirs|b0", "0/1/0/0"},
      {"both changed, remote later", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Theirs"}}, {{"title", "Doc"}}, kLater), "Theirs|b0", "0/1/0/0"},
      {"both changed, remote earlier", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Theirs"}}, {{"title", "Doc"}}, kEarlier), "Mine|b0", "0/0/0/0"},
      {"equal stamps, remote text greater", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Zeta"}}, {{"title", "Doc"}}, kLocalStamp), "Zeta|b0", "0/1/0/0"},
      {"equal stamps, remote text smaller", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Alpha"}}, {{"title", "Doc"}}, kLocalStamp), "Mine|b0", "0/0/0/0"},
      {"equal stamps, a proper prefix is smaller", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Min"}}, {{"title", "Doc"}}, kLocalStamp), "Mine|b0", "0/0/0/0"},
      {"hashed base equal to the local value", nullptr,
       doc_diff({{"body_json", "b2"}}, {{"body_json", {{"$h", blake3_hex(canonical_json(Json("b0")))}}}}, kEarlier),
       "Doc|b2", "0/1/0/0"},
      {"hashed base of another value", nullptr,
       doc_diff({{"body_json", "b2"}}, {{"body_json", {{"$h", blake3_hex(canonical_json(Json(long_body)))}}}},
                kEarlier),
       "Doc|b0", "0/0/0/0"},
      {"full record, remote later", nullptr, doc_full(kLater), "Full|b9", "0/1/0/0"},
      {"full record, remote earlier", nullptr, doc_full(kEarlier), "Doc|b0", "0/0/0/0"},
      {"equal values are no change", nullptr, doc_diff({{"title", "Doc"}}, {{"title", "Old"}}, kLater), "Doc|b0",
       "0/0/0/0"},
      {"own set, equal stamps, greater older text", "UPDATE document SET title = 'Mine' WHERE id = 'd1'",
       doc_diff({{"title", "Zeta"}}, {{"title", "Doc"}}, kLocalStamp), "Mine|b0", "0/0/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncApply t;
    if (c.local_edit) t.s.exec(c.local_edit);
    // The case's name doubles as a switch: one starting with "own" is applied as this computer's
    // own set.
    const bool own = std::string_view(c.name).starts_with("own");
    // Taken after the local edit, so the entry of that edit is expected to survive, with the same
    // id, and nothing may be added to it.
    const auto dirty_before = t.s.rows("SELECT id, tbl, pk FROM sync_dirty ORDER BY id");
    ApplySummary a = t.applied({c.record}, own);
    EXPECT_EQ(counts(a), c.counted);
    EXPECT_EQ(t.s.rows("SELECT title, body_json FROM document WHERE id = 'd1'"),
              (std::vector<std::string>{c.expected}));
    // Nothing merged is recorded as a local change.
    EXPECT_EQ(t.s.rows("SELECT id, tbl, pk FROM sync_dirty ORDER BY id"), dirty_before);
    // The merge raises this flag to silence the triggers. If it stayed up, later edits by the user
    // would go unrecorded and never be sent.
    EXPECT_EQ(t.s.rows("SELECT applying FROM sync_meta"), (std::vector<std::string>{"0"}));
  }
}

// A deletion and a live row of the same stamp: the deletion wins, whichever side made it, so a
// set sent again never brings back a row deleted within the second of its last change.
TEST(SyncMerge, ADeletionWinsATieOfStamps) {
  // Apart from title and body, which match the local row, only deleted_at can differ, and the
  // stamp is the same as well. So nothing but the rule for deletions can decide the outcome.
  auto full = [](const Json& deleted_at) {
    return canonical_json(Json{{"t", "document"},
                               {"v", kLocalStamp},
                               {"row",
                                {{"id", "d1"},
                                 {"archive_id", "a1"},
                                 {"title", "Doc"},
                                 {"body_json", "b0"},
                                 {"created_at", "2025-01-01T00:00:00Z"},
                                 {"updated_at", kLocalStamp},
                                 {"deleted_at", deleted_at}}}});
  };
  struct Case {
    const char* name;
    const char* local_edit;
    std::string record;
    const char* expected;  // deleted_at of d1
    const char* counted;
  };
  const std::string at = kLocalStamp;
  // The usual tie rule compares text; these cases fix what happens when one side is null. In the
  // third case from does not match the local deletion time, so both sides count as having changed
  // it and the deletion stays. In the last one both are deletions and the greater text wins again:
  // 10:00 replaces 09:00.
  const Case cases[] = {
      {"deleted here, live there", "UPDATE document SET deleted_at = updated_at WHERE id = 'd1'", full(nullptr),
       kLocalStamp, "0/0/0/0"},
      {"live here, deleted there", nullptr, full(at), kLocalStamp, "0/1/0/0"},
      {"deleted here, undone there against another base", "UPDATE document SET deleted_at = updated_at WHERE id = 'd1'",
       doc_diff({{"deleted_at", nullptr}}, {{"deleted_at", "2025-01-02T00:00:00Z"}}, kLocalStamp), kLocalStamp,
       "0/0/0/0"},
      {"deleted on both sides at other times: the greater text",
       "UPDATE document SET deleted_at = '2025-03-10T09:00:00Z' "
       "WHERE id = 'd1'",
       full(at), kLocalStamp, "0/1/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncApply t;
    if (c.local_edit) t.s.exec(c.local_edit);
    EXPECT_EQ(counts(t.applied({c.record})), c.counted);
    EXPECT_EQ(t.s.rows("SELECT coalesce(deleted_at, 'live') FROM document WHERE id = 'd1'"),
              (std::vector<std::string>{c.expected}));
  }
}

// A merge into a row with unsent edits has to move the base for the columns it took and for no
// others. Here body_json in the base goes from "b0" to "b1", while title keeps "Doc", the value
// the other computers still have.
TEST(SyncMerge, TakenColumnsMoveTheBaseOfALocallyChangedRow) {
  SyncApply t;
  t.s.exec("UPDATE document SET title = 'Mine' WHERE id = 'd1'");
  t.applied({doc_diff({{"body_json", "b1"}}, {{"body_json", "b0"}}, kEarlier)});
  auto base = parse_json_strict(t.s.rows("SELECT base FROM sync_base WHERE tbl = 'document' AND pk = 'd1'").at(0));
  ASSERT_TRUE(base.ok());
  EXPECT_EQ((*base)["body_json"], "b1");
  EXPECT_EQ((*base)["title"], "Doc");
  // The next export sends the local title only, not the merged body back.
  auto out = sync::export_change_set(t.s.state(), {t.s.cloud_dir(), "PC", false});
  ASSERT_TRUE(out.ok()) << describe(out.error());
  Json seen = python_read_change_set(std::get<sync::Sealed>(*out).file);
  ASSERT_EQ(seen["records"].size(), 1u);
  Json record = *parse_json_strict(seen["records"][0].get<std::string>());
  // With the old base the diff would also list body_json, as "b0" changed to "b1". The stamp is
  // missing from the row too, because it equals its base.
  EXPECT_EQ(record["row"], (Json{{"id", "d1"}, {"title", "Mine"}}));
}

TEST(SyncMerge, AbsentRowsAndTombstones) {
  auto note = [](const char* id, const char* v, bool with_from) {
    Json r{{"t", "note"},
           {"v", v},
           {"row", {{"id", id}, {"archive_id", "a1"}, {"body", "remote"}, {"created_at", v}, {"updated_at", v}}}};
    // The presence of from is what turns the record into an update of an existing row. Without it
    // the record is a whole row that may be inserted.
    if (with_from) r["from"] = Json{{"body", "older"}};
    return canonical_json(r);
  };
  auto tombstone = [](const char* table, const char* key, const char* at) {
    return canonical_json(Json{{"t", table}, {"gone", key}, {"at", at}});
  };
  struct Case {
    const char* name;
    const char* tombstone_here;  // deleted_at of a tombstone of note n9 before the apply
    std::vector<std::string> records;
    const char* query;
    std::vector<std::string> expected;
    const char* counted;
  };
  // An update of an absent row creates nothing, since it carries only some of the columns. A
  // tombstone beats a record of the same or an earlier time and is removed by a later one. A local
  // row newer than an incoming tombstone stays and is recorded without a base: the sender has
  // deleted it, so a diff would find no row there and only a whole record can restore it.
  const Case cases[] = {
      {"absent row with from is not created",
       nullptr,
       {note("n9", kLater, true)},
       "SELECT body FROM note",
       {},
       "0/0/0/0"},
      {"absent row without from is inserted",
       nullptr,
       {note("n9", kLater, false)},
       "SELECT body FROM note",
       {"remote"},
       "1/0/0/0"},
      {"tombstone newer than the record wins",
       kLater,
       {note("n9", kEarlier, false)},
       "SELECT count(*) FROM note UNION ALL SELECT deleted_at FROM sync_tombstone",
       {"0", kLater},
       "0/0/0/0"},
      {"tombstone of the same time wins",
       kLater,
       {note("n9", kLater, false)},
       "SELECT count(*) FROM note",
       {"0"},
       "0/0/0/0"},
      {"tombstone older than the record gives way",
       kEarlier,
       {note("n9", kLater, false)},
       "SELECT body FROM note UNION ALL SELECT count(*) FROM sync_tombstone",
       {"remote", "0"},
       "1/0/0/0"},
      {"tombstone record older than the local change keeps the row",
       nullptr,
       {tombstone("field_default", "city", kEarlier)},
       "SELECT value FROM field_default UNION ALL SELECT 'gone ' || pk "
       "FROM sync_tombstone",
       {"Lima"},
       "0/0/0/0"},
      {"a row kept against an older tombstone record goes out whole",
       nullptr,
       {tombstone("field_default", "city", kEarlier)},
       "SELECT d.tbl || '|' || d.pk || '|' || ifnull(b.base, 'whole') FROM sync_dirty d JOIN sync_base b "
       "USING (tbl, pk)",
       {"field_default|city|whole"},
       "0/0/0/0"},
      {"tombstone record newer than the local change deletes",
       nullptr,
       {tombstone("field_default", "city", kLater)},
       "SELECT value FROM field_default UNION ALL SELECT deleted_at FROM sync_tombstone",
       {kLater},
       "0/0/1/0"},
      {"tombstone of a session deletes its lines first",
       nullptr,
       {tombstone("session", "s1", kLater)},
       "SELECT (SELECT count(*) FROM session) || '|' || (SELECT count(*) FROM session_line)",
       {"0|0"},
       "0/0/1/0"},
      {"tombstone for an absent row is kept",
       nullptr,
       {tombstone("note", "n7", kLater)},
       "SELECT pk || '|' || deleted_at FROM sync_tombstone",
       {std::string("n7|") + kLater},
       "0/0/0/0"},
      {"the unconfirmed recovery key and its tombstone are passed over",
       nullptr,
       {canonical_json(Json{{"t", "app_setting"},
                            {"v", kLater},
                            {"row", {{"key", "recovery_key.unconfirmed"}, {"value", "K"}, {"updated_at", kLater}}}}),
        tombstone("app_setting", "recovery_key.unconfirmed", kLater)},
       "SELECT count(*) FROM app_setting WHERE key = 'recovery_key.unconfirmed' UNION ALL SELECT count(*) FROM "
       "sync_tombstone",
       {"0", "0"},
       "0/0/0/0"},
      {"tombstones of history tables and unknown tables are skipped",
       nullptr,
       {tombstone("note_revision", "r1", kLater), tombstone("install_history", "1", kLater),
        tombstone("no_such_table", "x", kLater)},
       "SELECT count(*) FROM sync_tombstone",
       {"0"},
       "0/0/0/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncApply t;
    // Written straight into the table, as if note n9 had been deleted here earlier, because the
    // deletion time has to be chosen exactly.
    if (c.tombstone_here)
      t.s.exec(fmt::format("INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES ('note', 'n9', '{}')",
                           c.tombstone_here));
    EXPECT_EQ(counts(t.applied(c.records)), c.counted);
    // Several queries join the row and its tombstone with UNION ALL, so one list checks both. A
    // part that finds nothing adds no line: a bare "Lima" also proves that no tombstone was
    // stored.
    EXPECT_EQ(t.s.rows(c.query), c.expected);
  }
}

TEST(SyncMerge, ChildRowsFollowTheStampsAndCaseNumbersStayDistinct) {
  // The incoming line has another id but the same position as the local l1. The expected results
  // therefore show whether the lines were replaced as a group; mixing the two would leave both l1
  // and l9.
  auto session = [](const char* v, int amount) {
    Json line{{"id", "l9"},
              {"session_id", "s1"},
              {"position", 1},
              {"revision_type_name_es", "C"},
              {"revision_type_name_en", "C"},
              {"pricing", "hourly"},
              {"rate_cents", 100},
              {"billed_minutes", 6},
              {"amount_cents", amount}};
    // Json::array is needed to be sure of a list with one line in it; plain braces around a single
    // object can be taken as the object itself.
    return canonical_json(Json{
        {"t", "session"}, {"v", v}, {"row", {{"id", "s1"}}}, {"children", {{"session_line", Json::array({line})}}}});
  };
  // A session is stamped by its closing time, so this equals the closed_at set in the constructor.
  const char* here = "2025-01-01T10:30:00Z";  // the session's local stamp
  struct Case {
    const char* v;
    int amount;
    const char* expected;
  };
  // With equal stamps the greater line text wins: "amount_cents":5 sorts after "amount_cents":10,
  // "amount_cents":1, before it.
  const Case cases[] = {{"2024-01-01T00:00:00Z", 5, "l1|10"},
                        {"2026-01-01T00:00:00Z", 5, "l9|5"},
                        {here, 5, "l9|5"},
                        {here, 1, "l1|10"}};
  // In canonical text amount_cents is the first key, so it decides before the differing ids are
  // reached. Against the local 10, the 5 wins at the first digit; the 1 is followed by a comma,
  // which sorts before the 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.v, c.amount));
    SyncApply t;
    const bool replaced = std::string_view(c.expected).starts_with("l9");
    // Replacing lines counts as one update of the session, not as inserts and deletes of the
    // lines.
    EXPECT_EQ(counts(t.applied({session(c.v, c.amount)})), replaced ? "0/1/0/0" : "0/0/0/0");
    EXPECT_EQ(t.s.rows("SELECT id, amount_cents FROM session_line"), (std::vector<std::string>{c.expected}));
  }

  // Two new cases numbered 2 in one archive: the smaller id keeps the number on both sides.
  auto new_case = [](const char* id) {
    return canonical_json(Json{{"t", "legal_case"},
                               {"v", "2025-02-01T00:00:00Z"},
                               {"row",
                                {{"id", id},
                                 {"archive_id", "a1"},
                                 {"number", 2},
                                 {"title", id},
                                 {"status", "open"},
                                 {"opened_on", "2025-02-01"},
                                 {"created_at", "2025-02-01T00:00:00Z"},
                                 {"updated_at", "2025-02-01T00:00:00Z"}}}});
  };
  // The two ids sort on either side of the local c5. With c1 arriving, c1 keeps 2 and c5 moves to
  // 3; with c9 arriving, c5 keeps 2 and c9 gets 3. Since the choice depends only on the ids, two
  // computers that receive each other's case settle on the same numbers.
  for (const char* incoming : {"c1", "c9"}) {
    SCOPED_TRACE(incoming);
    SyncApply t;
    t.s.exec("UPDATE legal_case SET number = 2 WHERE id = 'c5'");
    // Clears the entry of the renumbering just above, so the one entry checked at the end can only
    // come from the merge.
    t.s.clear_bookkeeping();
    EXPECT_EQ(counts(t.applied({new_case(incoming)})), "1/0/0/0");
    const std::string renumbered = std::string(incoming) == "c1" ? "c5" : incoming;
    EXPECT_EQ(t.s.rows("SELECT id, number FROM legal_case ORDER BY number"),
              (std::vector<std::string>{std::string(std::string(incoming) == "c1" ? "c1" : "c5") + "|2",
                                        renumbered + "|3"}));
    // The moved case gets the time of the merge as its stamp, so its new number is later than the
    // number 2 still held elsewhere and wins there.
    EXPECT_EQ(t.s.rows("SELECT updated_at FROM legal_case WHERE id = '" + renumbered + "'"),
              (std::vector<std::string>{"2026-03-04T05:06:07Z"}));
    // Other merged values are not recorded, but this number was chosen here and no one else has it
    // yet, so it must go out with the next set.
    EXPECT_EQ(t.s.rows("SELECT tbl, pk FROM sync_dirty"), (std::vector<std::string>{"legal_case|" + renumbered}));
  }
}

TEST(SyncMerge, HistoryEventsAndWantedFiles) {
  SyncApply t;
  // The record is applied twice below and must give one row, since history rows are told apart by
  // id and never updated. It also has a column this schema lacks, which has to be passed over
  // without losing the rest.
  const std::string revision = canonical_json(Json{{"t", "document_revision"},
                                                   {"row",
                                                    {{"id", "r1"},
                                                     {"document_id", "d1"},
                                                     {"session_id", "s1"},
                                                     {"title", "Doc"},
                                                     {"body_json", "b0"},
                                                     {"created_at", "2025-02-01T00:00:00Z"},
                                                     {"column_of_a_newer_schema", 1}}}});
  // Gives the local chain a real first entry, so the incoming one needs a new seq and a link to
  // it, and there is a true hash to send back as an origin.
  ASSERT_TRUE(
      append_event(t.s.db(), "2025-01-01T00:00:00Z", Event{"note_created", "a1", std::nullopt, "n1", Json::object()})
          .ok());
  const std::string own_hash = t.s.rows("SELECT hash FROM event_log").at(0);
  // Each entry claims seq 1, which is taken here, and brings hashes of another chain; neither can
  // be kept. The origin alone says whether an entry is known. The payload's keys are out of order
  // to show that it is stored in canonical form.
  auto entry = [](const std::string& origin, const char* kind) {
    return canonical_json(Json{{"t", "event_log"},
                               {"origin", origin},
                               {"row",
                                {{"seq", 1},
                                 {"at", "2025-02-02T00:00:00Z"},
                                 {"kind", kind},
                                 {"archive_id", "a1"},
                                 {"payload", "{\"b\":1,\"a\":2}"},
                                 {"prev_hash", "p"},
                                 {"hash", "h"}}}});
  };
  auto attachment = [](const char* id, const std::string& blob) {
    return canonical_json(Json{{"t", "attachment"},
                               {"v", "2025-02-01T00:00:00Z"},
                               {"row",
                                {{"id", id},
                                 {"archive_id", "a1"},
                                 {"session_id", "s1"},
                                 {"kind", "pdf"},
                                 {"filename", "a.pdf"},
                                 {"mime", "application/pdf"},
                                 {"size", 3},
                                 {"blake3", "h"},
                                 {"blob", blob},
                                 {"wrapped_key", "k"},
                                 {"created_at", "2025-02-01T00:00:00Z"},
                                 {"updated_at", "2025-02-01T00:00:00Z"}}}});
  };
  const std::string present = "fedcba9876543210fedcba9876543210";
  std::filesystem::create_directories(t.s.dir() / "vault" / "fe");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // apply. Only its presence matters, not its content.
  std::ofstream(t.s.dir() / "vault" / "fe" / present) << "sealed";

  // Blank lines, an unknown table and a note without a row must be skipped without an error. The
  // second "remote-1" entry is a repeat, and the one with own_hash as origin started out here, so
  // neither may be added again.
  ApplySummary a =
      t.applied({"", "  \t", revision, revision, entry("remote-1", "note_revised"), entry("remote-1", "x"),
                 entry(own_hash, "y"), attachment("x1", kBlob), attachment("x2", present),
                 attachment("x3", std::string(31, 'a')), attachment("x4", "0123456789ABCDEF0123456789ABCDEF"),
                 R"({"t":"no_such_table","row":{"id":"z"}})", R"({"t":"note"})"});
  EXPECT_EQ(counts(a), "5/0/0/0");
  EXPECT_EQ(t.s.rows("SELECT id FROM document_revision"), (std::vector<std::string>{"r1"}));
  // One new entry, chained after the local one with a hash of this chain; its origin kept.
  EXPECT_EQ(t.s.rows("SELECT seq, kind, payload, at FROM event_log ORDER BY seq"),
            (std::vector<std::string>{"1|note_created|{}|2025-01-01T00:00:00Z",
                                      "2|note_revised|{\"a\":2,\"b\":1}|2025-02-02T00:00:00Z"}));
  // Origins are kept for entries that came from elsewhere. The local entry needs no line, as its
  // own hash is its origin.
  EXPECT_EQ(t.s.rows("SELECT origin, seq FROM sync_event_origin"), (std::vector<std::string>{"remote-1|2"}));
  // Recomputes the chain from the stored rows. It would fail if the incoming prev_hash and hash
  // had been kept, or if the hash had been taken over the payload as it arrived.
  auto chain = verify_event_chain(&t.s.db());
  ASSERT_TRUE(chain.ok());
  EXPECT_TRUE(chain->ok);
  // Only x1 leads to a download: the file of x2 is already in the vault, the name of x3 has 31
  // characters, and that of x4 is in upper case.
  EXPECT_EQ(t.s.rows("SELECT blob FROM sync_blob_wanted"), (std::vector<std::string>{kBlob}));
}

TEST(SyncMerge, FailuresLeaveNothingApplied) {
  struct Case {
    std::vector<std::string> lines;
    AppError error;
  };
  // This line comes first in each case and is valid, so it has been handled by the time the second
  // one fails. Its key k2 must not be in the store afterwards, which shows that a set is applied
  // as a whole or not at all.
  const std::string good =
      R"({"t":"field_default","v":"2026-01-01T00:00:00Z","row":{"key":"k2","label":"L","value":"V","updated_at":"2026-01-01T00:00:00Z"}})";
  // The three failures arise at different depths: a record without its key, a line that cannot be
  // parsed, and a row the database itself refuses. The empty texts of the last two are never
  // compared; for them only the error code counts.
  const Case cases[] = {
      {{good, R"({"t":"note","row":{"body":"no key"}})"}, AppError::validation("a note row without its key")},
      {{good, "not json"}, AppError::serialization("")},
      {{good, R"({"t":"field_default","row":{"key":"k3"}})"}, AppError::database("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    SyncApply t;
    auto r = t.apply(c.lines);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), c.error.code());
    if (c.error.code() == ErrorCode::validation) {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(t.s.rows("SELECT key FROM field_default"), (std::vector<std::string>{"city"}));
    // The flag has to come down after a failure too, or the triggers would stay silent for the
    // edits that follow.
    EXPECT_EQ(t.s.rows("SELECT applying FROM sync_meta"), (std::vector<std::string>{"0"}));
  }
}

TEST(SyncMissingParents, RecordsWhoseParentsAreMissingAreLeftOut) {
  SyncApply t;
  auto note = [](const char* id, const char* archive, const char* case_id) {
    Json row{{"id", id}, {"archive_id", archive}, {"body", id}, {"created_at", kLater}, {"updated_at", kLater}};
    if (case_id) row["case_id"] = case_id;
    return canonical_json(Json{{"t", "note"}, {"v", kLater}, {"row", row}});
  };
  const std::string orphan_revision = canonical_json(
      Json{{"t", "note_revision"},
           {"row",
            {{"id", "r9"}, {"note_id", "n-orphan"}, {"session_id", "s1"}, {"body", "x"}, {"created_at", kLater}}}});
  // The stamp is later than the session's, so these lines would normally replace the local ones.
  // The line points to a revision type that is not here, and the expected outcome is that l1
  // stays, not that the session ends up with no lines.
  const std::string line_of_missing_type =
      canonical_json(Json{{"t", "session"},
                          {"v", "2026-01-01T00:00:00Z"},
                          {"row", {{"id", "s1"}}},
                          {"children",
                           {{"session_line", Json::array({Json{{"id", "l9"},
                                                               {"session_id", "s1"},
                                                               {"position", 1},
                                                               {"revision_type_id", "no-such-type"},
                                                               {"revision_type_name_es", "C"},
                                                               {"revision_type_name_en", "C"},
                                                               {"pricing", "hourly"},
                                                               {"rate_cents", 1},
                                                               {"billed_minutes", 6},
                                                               {"amount_cents", 1}}})}}}});
  // A diff moving the local document into a case that is not here.
  const std::string moved =
      doc_diff({{"case_id", "c-missing"}, {"title", "Moved"}}, {{"case_id", nullptr}, {"title", "Doc"}}, kLater);
  // The orphan's parent note arrives in the same set only as an update, which creates nothing.
  const std::string update_of_absent = canonical_json(
      Json{{"t", "note"}, {"v", kLater}, {"row", {{"id", "n-orphan"}, {"body", "x"}}}, {"from", {{"body", "w"}}}});
  // Deleting the archive outright would orphan every local row of it.
  const std::string archive_gone =
      canonical_json(Json{{"t", "archive"}, {"gone", "a1"}, {"at", "2030-01-01T00:00:00Z"}});

  // The set mixes usable records with ones that cannot stand, and a good note comes last. It
  // refers to archive a1, whose deletion stands just before it, so it can only be stored if that
  // deletion is dropped.
  ApplySummary a =
      t.applied({note("n1", "a1", nullptr), note("n2", "a-missing", nullptr), note("n3", "a1", "c-missing"),
                 update_of_absent, orphan_revision, line_of_missing_type, moved, archive_gone, note("n4", "a1", "c5")});
  // Notes n1 and n4 are the two inserts. Left out are n2, n3, the revision r9, the line l9, the
  // move of the document and the deletion of the archive. The update of the absent note is in
  // neither number, which accounts for all nine records.
  EXPECT_EQ(counts(a), "2/0/0/6");
  EXPECT_EQ(t.s.rows("SELECT id FROM note ORDER BY id"), (std::vector<std::string>{"n1", "n4"}));
  // The move is refused as a whole: the title would have been fine by itself, but it came with a
  // case that is missing, so it is not taken either.
  EXPECT_EQ(t.s.rows("SELECT title, case_id FROM document"), (std::vector<std::string>{"Doc|NULL"}));
  EXPECT_EQ(t.s.rows("SELECT id FROM session_line"), (std::vector<std::string>{"l1"}));
  EXPECT_EQ(t.s.rows("SELECT count(*) FROM archive"), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(t.s.rows("PRAGMA foreign_key_check").empty());
  // The store must come back with foreign keys enforced and with no row breaking them; otherwise
  // later local edits could create orphans unnoticed.
  EXPECT_EQ(t.s.rows("PRAGMA foreign_keys"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(t.s.rows("SELECT applying FROM sync_meta"), (std::vector<std::string>{"0"}));
}

TEST(SyncOwnSet, AnOlderOwnSetNeverRevertsANewerLocalEdit) {
  SyncApply t;
  ASSERT_TRUE(write_device_file(t.s.dir(), Device{"dev", "tok", "PC", {}}).ok());
  // Sent from here: the title "Zeta"; the user then typed "Mine" within the same second.
  t.s.exec("UPDATE document SET title = 'Zeta' WHERE id = 'd1'");
  auto sent = sync::export_change_set(t.s.state(), {t.s.cloud_dir(), "PC", false});
  ASSERT_TRUE(sent.ok()) << describe(sent.error());
  const sync::Sealed sealed = std::get<sync::Sealed>(*sent);
  // The temporary guard lives until the end of the full expression, so the lock is held through
  // the commit and free again for the import below. The commit makes "Zeta" the base, as after a
  // successful upload.
  ASSERT_TRUE(sync::commit_sent_changes(*t.s.state().lock(), sealed.dirty_upto).ok());
  // updated_at is not touched, so the edit and the set have equal stamps. By text "Zeta" is
  // greater than "Mine" and would win an ordinary tie.
  t.s.exec("UPDATE document SET title = 'Mine' WHERE id = 'd1'");

  // The same file with the same sequence number is taken in each time, so a different result can
  // only come from the own flag or the local title.
  auto take_in = [&](bool own) {
    auto r = sync::import_change_set(t.s.state(), {sealed.file, 7, own});
    EXPECT_TRUE(r.ok()) << describe(r.error());
    return t.s.rows("SELECT title FROM document");
  };
  EXPECT_EQ(take_in(true), (std::vector<std::string>{"Mine"}));
  // Later the title was set back to its value before the set: the own set still does not win.
  t.s.exec(fmt::format("UPDATE document SET title = 'Doc', updated_at = '{}' WHERE id = 'd1'", kLater));
  // The set's from is "Doc", which now matches the local title, so by the column rule this looks
  // like a change made only on the other side. For an own set the stamps are looked at as well,
  // and the local one is later.
  EXPECT_EQ(take_in(true), (std::vector<std::string>{"Doc"}));
  // The same set from another computer would take the title (its base equals the local value).
  EXPECT_EQ(take_in(false), (std::vector<std::string>{"Zeta"}));

  // An own deletion of the same second as a re-made row keeps the row; another computer's deletes.
  const std::string gone = canonical_json(Json{{"t", "field_default"}, {"gone", "city"}, {"at", kLocalStamp}});
  // The row and the deletion have the same stamp. The own set goes first because it must leave the
  // row standing for the second call to delete.
  EXPECT_EQ(counts(t.applied({gone}, true)), "0/0/0/0");
  EXPECT_EQ(t.s.rows("SELECT key FROM field_default"), (std::vector<std::string>{"city"}));
  EXPECT_EQ(counts(t.applied({gone}, false)), "0/0/1/0");
}

TEST(SyncImport, ChecksTheStateAndMovesTheCursor) {
  SyncApply t;
  // Without a recorded change the export would end in NothingToSend, and there would be no file to
  // import.
  t.s.exec("UPDATE document SET title = 'Sent' WHERE id = 'd1'");
  auto sent = sync::export_change_set(t.s.state(), {t.s.cloud_dir(), "Office PC", false});
  ASSERT_TRUE(sent.ok()) << describe(sent.error());
  const std::filesystem::path file = std::get<sync::Sealed>(*sent).file;
  Device device{"dev", "tok", "PC", {}};
  device.cloud.sync_cursor = 5;
  ASSERT_TRUE(write_device_file(t.s.dir(), device).ok());

  {
    auto g = t.s.state().lock();
    // An import is refused while a session is open here, so rows are not changed under someone
    // working on them. The session needs no matching state in the table; the field alone is
    // enough.
    g->open_session = "s1";
    EXPECT_EQ(sync::import_change_set_locked(*g, {file, 7, false}).error(), AppError::session_already_open());
    g->open_session.reset();
    std::optional<UnlockedStore> store = std::move(g->unlocked);
    // Moving from an optional leaves it holding a moved-from value, so it still looks unlocked.
    // The reset is what makes the state locked. The store is put back afterwards, or the imports
    // below would fail as well.
    g->unlocked.reset();
    EXPECT_EQ(sync::import_change_set_locked(*g, {file, 7, false}).error(), AppError::locked());
    g->unlocked = std::move(store);
  }
  // Neither refusal may move the cursor; a set skipped that way would never be asked for again.
  EXPECT_EQ(read_device_file(t.s.dir())->cloud.sync_cursor, 5);
  auto r = sync::import_change_set(t.s.state(), {file, 7, false});
  ASSERT_TRUE(r.ok()) << describe(r.error());
  // The name comes from the header of the set, "Office PC", and not from the device file of this
  // computer, which says "PC".
  EXPECT_EQ(r->device, "Office PC");
  EXPECT_EQ(r->created_at, "2026-03-04T05:06:07Z");
  EXPECT_EQ(read_device_file(t.s.dir())->cloud.sync_cursor, 7);
  // Taking in an older set, number 3 after 7, succeeds but must not move the cursor back, or the
  // sets in between would be fetched again.
  ASSERT_TRUE(sync::import_change_set(t.s.state(), {file, 3, false}).ok());
  EXPECT_EQ(read_device_file(t.s.dir())->cloud.sync_cursor, 7);
  // A file that is no change set is refused before anything is read into the store.
  std::ofstream(t.s.dir() / "short") << "QRS1";
  EXPECT_EQ(sync::import_change_set(t.s.state(), {t.s.dir() / "short", 9, false}).error(),
            AppError::validation("not a change set"));
  // The refused file was offered as number 9. The cursor stays at 7, so it moves only after a set
  // has really been applied.
  EXPECT_EQ(read_device_file(t.s.dir())->cloud.sync_cursor, 7);
}

}  // namespace
}  // namespace quorvel::test
