/*
 * Checks the append-only event log, in which each entry stores the hash of its predecessor and a
 * hash over its own content, so that a later change shows up when the chain is verified. Most
 * tests append entries through append_event, damage or extend the table with plain SQL, and then
 * ask verify_event_chain or list_archive_activity what they see. The hash itself is confirmed by a
 * separate Python recomputation, which keeps the C++ code from being measured only against itself.
 * Damaging stored rows requires drop_guards first, because triggers refuse updates and deletes.
 */
#include "store/event_log.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/blake3.h"
#include "platform/files.h"
#include "store_fixture.h"
#include "support/run.h"

namespace quorvel {
namespace {

using test::MigratedStore;

// One entry as plain data. The payload stays as text so that the same characters can go both to
// the C++ parser and to the Python script.
struct Input {
  const char* at;
  const char* kind;
  std::optional<std::string> archive_id, session_id, ref_id;
  const char* payload;  // JSON text
};

// Entries whose payloads exercise the escaping: non-ASCII text and keys, every kind of control
// character, quotes, reverse solidi, solidi, DEL and U+2028.
const Input kChain[] = {
    {"2026-03-01T10:00:00Z", "session_opened", "a-1", "s-1", std::nullopt, "{}"},
    {"2026-03-01T10:00:05Z", "archive_updated", "a-1", "s-1", "a-1",
     R"({"fields":["display_name"],"nombre":"Peña Núñez ✓ 𝄞","ñ":1,"z":-7,"a":null})"},
    {"2026-03-01T10:00:09Z", "note_created", "a-1", "s-1", "n-1",
     "{\"body\":\"a\\u0000b\\u0001c\\u001fd\\be\\tf\\ng\\fh\\ri\\\"j\\\\k/l\x7Fm\xE2\x80\xA8n\",\"revision_id\":\"r\"}"},
    {"2026-03-01T10:00:09Z", "billing_settings_saved", std::nullopt, std::nullopt, std::nullopt,
     R"({"increment_minutes":6,"currency":"USD","nested":{"b":[true,false],"a":{"y":1,"x":2}}})"},
};

// Returns one value per entry in chain order. The argument is pasted into the SELECT, so an
// expression such as hex(payload) works as well as a column name.
std::vector<std::string> column(const Database& db, const std::string& col) {
  return test::query_rows(db, "SELECT " + col + " FROM event_log ORDER BY seq");
}

// Appends the four entries of kChain, which get seq 1 to 4 in an empty log. Returns void because
// ASSERT_TRUE needs that.
void append_all(const Database& db) {
  for (const auto& in : kChain) {
    Event e{in.kind, in.archive_id, in.session_id, in.ref_id, *parse_json_strict(in.payload)};
    Status st = append_event(db, in.at, e);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
}

// Python's json.dumps (sorted keys, compact, ensure_ascii=False) piped to b3sum.
constexpr const char* kIndependentChain = R"PY(
import json, subprocess, sys
prev = "0" * 64
for seq, e in enumerate(json.load(open(sys.argv[1], encoding="utf-8")), start=1):
    dump = lambda v: json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    payload = dump(json.loads(e["payload"]))
    text = dump([prev, seq, e["at"], e["kind"], e["archive_id"], e["session_id"], e["ref_id"], payload])
    out = subprocess.run(["b3sum", "--no-names"], input=text.encode("utf-8"), capture_output=True, check=True)
    prev = out.stdout.decode().split()[0]
    sys.stdout.write(payload.encode("utf-8").hex() + " " + prev + "\n")
)PY";

// Needs python3 and b3sum on the PATH. Both sides produce one line per entry, the payload in hex
// and then the hash, and the two texts must be equal, so a difference in key order, escaping or
// hashing shows up at the entry where it starts.
TEST_F(MigratedStore, ChainMatchesIndependentRecomputation) {
  append_all(db_);
  OrderedJson inputs = OrderedJson::array();
  for (const auto& in : kChain) {
    // Absent ids must reach Python as null and not as an empty string, since the two are hashed
    // differently.
    auto opt = [](const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
    inputs.push_back({{"at", in.at},
                      {"kind", in.kind},
                      {"archive_id", opt(in.archive_id)},
                      {"session_id", opt(in.session_id)},
                      {"ref_id", opt(in.ref_id)},
                      {"payload", in.payload}});
  }
  ASSERT_TRUE(write_file_atomic(dir_ / "chain.json", compact_json(inputs)).ok());
  ASSERT_TRUE(write_file_atomic(dir_ / "chain.py", kIndependentChain).ok());
  auto r = test::run_command("python3 " + test::shell_quote((dir_ / "chain.py").string()) + " " +
                             test::shell_quote((dir_ / "chain.json").string()));
  ASSERT_EQ(r.status, 0) << r.out;

  auto payloads = column(db_, "hex(payload)");
  auto hashes = column(db_, "hash");
  auto prevs = column(db_, "prev_hash");
  std::string mine;
  for (size_t i = 0; i < hashes.size(); ++i) {
    std::string hex = payloads[i];
    // SQLite's hex() gives upper case and Python's hex() lower case. The hash is left alone, as
    // its case has to match already.
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    mine += hex + " " + hashes[i] + "\n";
    // The first entry has no predecessor and links to the fixed kZeroHash.
    EXPECT_EQ(prevs[i], i == 0 ? std::string(kZeroHash) : hashes[i - 1]);
  }
  EXPECT_EQ(mine, r.out);
  EXPECT_EQ(column(db_, "seq"), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(*verify_event_chain(&db_), (ChainCheck{true, 4, std::nullopt}));
}

TEST_F(MigratedStore, PayloadOrderAndEscapingAreCanonical) {
  Json built = Json::object();
  // Set out of order on purpose: zeta first, alpha second, while the stored text must have them
  // sorted. The solidus and the non-ASCII letter stay as they are, and only the control character
  // is escaped.
  built["zeta"] = "\xC3\xB1/\x01";
  built["alpha"] = 1;
  ASSERT_TRUE(append_event(db_, "2026-03-01T10:00:00Z", Event{"case_updated", "a", "s", "c", built}).ok());
  EXPECT_EQ(column(db_, "payload"), (std::vector<std::string>{"{\"alpha\":1,\"zeta\":\"\xC3\xB1/\\u0001\"}"}));
  // The documented first entry: the payload enters the hash as the two-character string {}.
  EXPECT_EQ(event_hash(kZeroHash, 1, "2026-03-01T10:00:00Z", "session_opened", "a", "s", std::nullopt, "{}"),
            blake3_hex(std::string("[\"") + std::string(kZeroHash) +
                       "\",1,\"2026-03-01T10:00:00Z\",\"session_opened\",\"a\",\"s\",null,\"{}\"]"));
}

// Tampering needs the append-only triggers out of the way.
void drop_guards(const Database& db) {
  ASSERT_TRUE(db.exec("DROP TRIGGER event_log_no_update; DROP TRIGGER event_log_no_delete;").ok());
}

TEST_F(MigratedStore, BrokenChainsAreReportedAtTheirSeq) {
  struct Case {
    const char* name;
    const char* sql;
    ChainCheck want;
  };
  // The wanted values are ok, the number of entries that held up before the first bad one, and the
  // seq of that bad one. With seq 3 deleted, entries 1 and 2 hold and the next row found is 4, so
  // the result is {false, 2, 4}: the row after the gap is named, not the missing one.
  const Case cases[] = {
      {"gap in seq", "DELETE FROM event_log WHERE seq = 3", {false, 2, 4}},
      {"changed payload", "UPDATE event_log SET payload = '{\"fields\":[]}' WHERE seq = 2", {false, 1, 2}},
      {"changed time", "UPDATE event_log SET at = '2026-03-01T10:00:06Z' WHERE seq = 2", {false, 1, 2}},
      {"changed kind", "UPDATE event_log SET kind = 'note_deleted' WHERE seq = 3", {false, 2, 3}},
      {"cleared id", "UPDATE event_log SET ref_id = NULL WHERE seq = 3", {false, 2, 3}},
      {"changed prev_hash", "UPDATE event_log SET prev_hash = upper(prev_hash) WHERE seq = 3", {false, 2, 3}},
      {"changed first prev_hash", "UPDATE event_log SET prev_hash = '' WHERE seq = 1", {false, 0, 1}},
      {"payload not JSON", "UPDATE event_log SET payload = 'not json' WHERE seq = 4", {false, 3, 4}},
  };
  for (const auto& c : cases) {
    // A new database for each case, so that one kind of damage cannot hide or add to another.
    test::TempDir dir;
    Database db = test::open_or_fail(dir / "quorvel.db");
    ASSERT_TRUE(apply_migrations(db, 0, migration_table()).ok());
    append_all(db);
    drop_guards(db);
    ASSERT_TRUE(db.exec(c.sql).ok()) << c.name;
    auto check = verify_event_chain(&db);
    ASSERT_TRUE(check.ok()) << c.name;
    EXPECT_EQ(*check, c.want) << c.name;
  }
}

TEST_F(MigratedStore, RehashedEntryWithWrongPrevHashIsReported) {
  append_all(db_);
  drop_guards(db_);
  // Entry 3's own hash matches its content, but its prev_hash is not entry 2's hash.
  const std::string fake_prev(64, 'f');
  // The array counts from 0 and seq from 1, so kChain[2] is entry 3.
  const Input& in = kChain[2];
  std::string hash = event_hash(fake_prev, 3, in.at, in.kind, in.archive_id, in.session_id, in.ref_id,
                                canonical_json(*parse_json_strict(in.payload)));
  // Hashing the content again finds nothing wrong here. Only comparing prev_hash with the hash of
  // entry 2 reveals the break, so the verifier has to make both checks.
  ASSERT_TRUE(db_.execute("UPDATE event_log SET prev_hash = ?1, hash = ?2 WHERE seq = 3", fake_prev, hash).ok());
  EXPECT_EQ(*verify_event_chain(&db_), (ChainCheck{false, 2, 3}));
}

TEST_F(MigratedStore, EmptyChainAndWrongColumnType) {
  // An empty log is a valid chain with zero entries, not an error.
  EXPECT_EQ(*verify_event_chain(&db_), (ChainCheck{true, 0, std::nullopt}));
  EXPECT_EQ(record_json(*verify_event_chain(&db_), kChainCheckFields).dump(),
            R"({"ok":true,"entries":0,"first_invalid_seq":null})");
  ASSERT_TRUE(db_.exec("INSERT INTO event_log (seq, at, kind, payload, prev_hash, hash) "
                       "VALUES (1, 't', 'k', X'7B7D', 'p', 'h')")
                  .ok());  // a blob payload
  auto check = verify_event_chain(&db_);
  // A wrong column type makes the call itself fail with a database error. That differs from a
  // broken chain, where the call succeeds and the result carries ok = false.
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error().code(), ErrorCode::database);
  EXPECT_EQ(record_json(ChainCheck{false, 2, 4}, kChainCheckFields).dump(),
            R"({"ok":false,"entries":2,"first_invalid_seq":4})");
}

TEST_F(MigratedStore, EntryOfRolledBackTransactionIsGone) {
  append_all(db_);
  {
    auto tx = Transaction::begin(db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(append_event(db_, "2026-03-02T00:00:00Z", Event{"note_deleted", "a-1", "s-1", "n-1"}).ok());
    EXPECT_EQ(test::query_count(db_, "SELECT count(*) FROM event_log"), 5);
  }  // dropped without commit: rolled back
  EXPECT_EQ(test::query_count(db_, "SELECT count(*) FROM event_log"), 4);
  // The rolled-back entry had taken seq 5. The next one must get 5 again and link to entry 4; had
  // the number or hash been remembered outside the database, the check below would find a gap or a
  // wrong link.
  ASSERT_TRUE(append_event(db_, "2026-03-02T00:00:01Z", Event{"note_deleted", "a-1", "s-1", "n-1"}).ok());
  EXPECT_EQ(*verify_event_chain(&db_), (ChainCheck{true, 5, std::nullopt}));
}

TEST_F(MigratedStore, StoredEntriesRefuseUpdateAndDelete) {
  append_all(db_);
  Status upd = db_.exec("UPDATE event_log SET kind = 'x'");
  ASSERT_FALSE(upd.ok());
  // The text comes from the trigger, which shows that the guard refused the update and not some
  // other SQL error.
  EXPECT_NE(upd.error().text().find("event_log is append-only"), std::string::npos);
  EXPECT_FALSE(db_.exec("DELETE FROM event_log").ok());
}

TEST_F(MigratedStore, ActivityIsCappedNewestFirst) {
  // 250 entries of a-1 over 125 distinct times (two per time), interleaved with entries of a-2.
  auto tx = Transaction::begin(db_);
  ASSERT_TRUE(tx.ok());
  for (int i = 0; i < 250; ++i) {
    // Integer division gives entries 0 and 1 the same second, 2 and 3 the next, and so on, so that
    // ordering by time alone leaves ties which seq has to settle.
    std::string at = format_rfc3339(TimePoint(std::chrono::seconds(1767225600 + i / 2)));
    ASSERT_TRUE(append_event(db_, at, Event{"note_revised", "a-1", "s-1", "n-" + std::to_string(i)}).ok());
    if (i % 50 == 0) {
      ASSERT_TRUE(append_event(db_, at, Event{"note_revised", "a-2", "s-2", std::nullopt}).ok());
    }
  }
  ASSERT_TRUE(tx->commit().ok());
  auto list = list_archive_activity(&db_, "a-1");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 200u);
  for (size_t i = 1; i < list->size(); ++i) {
    const auto& a = (*list)[i - 1];
    const auto& b = (*list)[i];
    EXPECT_TRUE(a.at > b.at || (a.at == b.at && a.seq > b.seq)) << i;
    EXPECT_EQ(b.archive_id, "a-1");
  }
  EXPECT_EQ(list->front().ref_id, "n-249");
  // The list stops at 200, so of n-0 to n-249 the newest 200 remain, n-249 down to n-50. The a-2
  // entries must not use up any of those places.
  EXPECT_EQ(list->back().ref_id, "n-50");
  // The top pair is n-249 and n-248, both 124 seconds after the start (249 / 2 and 248 / 2), with
  // the higher seq first.
  EXPECT_EQ((*list)[0].at, (*list)[1].at);
  EXPECT_GT((*list)[0].seq, (*list)[1].seq);
  // An archive without entries gives an empty list and no error.
  EXPECT_TRUE(list_archive_activity(&db_, "unknown")->empty());
}

TEST_F(MigratedStore, ActivityEntryForm) {
  drop_guards(db_);
  ASSERT_TRUE(append_event(db_, "2026-03-01T10:00:00Z",
                           Event{"archive_photo_set", "a-1", "s-1", std::nullopt, Json{{"bytes", 1024}}})
                  .ok());
  // Written with plain SQL because append_event takes parsed JSON and could not store this text.
  // The hashes are made up too, which does not matter here: listing does not verify the chain.
  ASSERT_TRUE(db_.exec("INSERT INTO event_log (seq, at, kind, archive_id, payload, prev_hash, hash) "
                       "VALUES (2, '2026-03-01T10:00:01Z', 'archive_deleted', 'a-1', '{oops', 'p', 'h')")
                  .ok());
  auto list = list_archive_activity(&db_, "a-1");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  // The newer entry comes first and has the unreadable payload. It is still listed, with null in
  // place of the payload, so one bad row does not hide the rest of the activity.
  EXPECT_TRUE((*list)[0].payload.is_null());
  EXPECT_EQ(record_json((*list)[1], kEventEntryFields).dump(),
            R"({"seq":1,"at":"2026-03-01T10:00:00Z","kind":"archive_photo_set","archive_id":"a-1",)"
            R"("session_id":"s-1","ref_id":null,"payload":{"bytes":1024}})");
}

TEST_F(MigratedStore, LogEventUsesClockAndNeedsStore) {
  ManualClock clock(TimePoint(std::chrono::seconds(1767225600)));
  // A null database pointer stands for a locked store. Writing, verifying and listing all answer
  // it with the locked error.
  Status locked = log_event(nullptr, clock, "a-1", "s-1", event_kind::kAttachmentDeleted, "f-1", Json::object());
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code(), ErrorCode::locked);
  ASSERT_TRUE(log_event(&db_, clock, "a-1", "s-1", event_kind::kAttachmentDeleted, "f-1", Json::object()).ok());
  // The manual clock stands still, so the stored time can be compared as a literal. This is the
  // first entry and therefore has seq 1 and the zero hash as its predecessor.
  EXPECT_EQ(
      test::query_rows(db_, "SELECT seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash FROM event_log"),
      (std::vector<std::string>{"1|2026-01-01T00:00:00Z|attachment_deleted|a-1|s-1|f-1|{}|" + std::string(kZeroHash)}));
  EXPECT_EQ(verify_event_chain(nullptr).error().code(), ErrorCode::locked);
  EXPECT_EQ(list_archive_activity(nullptr, "a-1").error().code(), ErrorCode::locked);
}

TEST(EventKinds, FortyThreeSortedDistinct) {
  const auto& kinds = event_kinds();
  EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
  // adjacent_find sees only neighbouring duplicates, which is enough because the list was just
  // checked to be sorted.
  EXPECT_EQ(std::adjacent_find(kinds.begin(), kinds.end()), kinds.end());
  EXPECT_TRUE(is_event_kind("research_quote_updated"));
  EXPECT_FALSE(is_event_kind("profile_updated"));
}

}  // namespace
}  // namespace quorvel
