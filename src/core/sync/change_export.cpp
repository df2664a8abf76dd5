/*
 * Turns the rows named in sync_dirty, or the whole store, into records and seals them in one file.
 * export_change_set_locked fixes the highest dirty id, lets ExportRun write the records inside a
 * transaction, and commits only after the file is sealed. For a row with a sync_base entry the run
 * also stores the version it read in `sent`. commit_sent_changes, called later with the same dirty
 * id, makes that version the base of rows that are dirty again and drops the other bases. The next
 * export of such a row is a diff against that base.
 */
#include "core/sync/change_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/common/store_context.h"
#include "core/sync/change_set.h"
#include "core/sync/row_access.h"
#include "platform/files.h"
#include "platform/time.h"
#include "store/device_file.h"
#include "store/sync_triggers.h"
#include "store/vault.h"

namespace quorvel::sync {

namespace {

// Runs after the sent sync_dirty entries are deleted. Say entries up to 5 were sent: a row dirty
// again under id 9 takes its sent version as base, while a row whose only entry was 4 loses its
// sync_base row. A dirty row with no sent version was not part of the export and keeps the base it
// has.
constexpr std::string_view kCommitBatch =
    "UPDATE sync_base SET base = sent, sent = NULL WHERE sent IS NOT NULL\n"
    "                 AND EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = sync_base.tbl AND d.pk = sync_base.pk);\n"
    "             DELETE FROM sync_base WHERE NOT EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = sync_base.tbl AND "
    "d.pk = sync_base.pk);";

// A row of a rule's table as read for a record: its columns and its version stamp as text.
struct ReadRow {
  Row row;
  // Empty for rules that are not Merged, whose query selects no stamp, and for a NULL stamp.
  std::optional<std::string> v;
};

// Takes the stamp out of the row again. Left in, `_v` would be compared, stored in `sent` and
// exported as if it were a column of the table.
ReadRow read_row(const Statement& st, bool with_stamp) {
  ReadRow out{row_from_statement(st), std::nullopt};
  if (with_stamp) {
    auto it = out.row.find("_v");
    if (it != out.row.end()) {
      if (it->is_string()) out.v = it->get<std::string>();
      else if (it->is_number()) out.v = canonical_json(*it);
      out.row.erase(it);
    }
  }
  return out;
}

// With by_key the key predicate numbers its parameters from ?1, the order in which bind_row_key
// binds the key parts.
std::string row_query(const TableRule& rule, bool by_key) {
  std::string sql = rule.kind == RuleKind::Merged
                        ? fmt::format("SELECT {} AS \"_v\", * FROM {}", rule.stamp, rule.table)
                        : fmt::format("SELECT * FROM {}", rule.table);
  if (by_key) sql += " WHERE " + key_predicate(rule.keys, 1);
  return sql;
}

// Binds the parts of a key text; for the event log a part that reads as a decimal integer is bound
// as that integer.
void bind_row_key(Statement& st, const TableRule& rule, std::string_view key_text) {
  int i = 0;
  for (const std::string& part : split_key_text(key_text)) {
    ++i;
    if (rule.kind == RuleKind::EventLog) {
      int64_t n = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      // The whole part must be a number: "12" is bound as 12, while "12a" stops before its end and
      // a value beyond int64 sets an error code, so both stay text.
      if (!part.empty() && ec == std::errc() && end == part.data() + part.size()) {
        st.bind(i, n);
        continue;
      }
    }
    st.bind(i, part);
  }
}

// One export run: the open statements, the record stream and the blob names.
class ExportRun {
 public:
  explicit ExportRun(const Database& db) : db_(db) {}

  // Must succeed before any export call, since the members start as empty statements. They are
  // then reused for every row, with a reset in between.
  Status prepare() {
    QV_ASSIGN(base_, db_.prepare("SELECT base FROM sync_base WHERE tbl = ?1 AND pk = ?2"));
    QV_ASSIGN(sent_, db_.prepare("UPDATE sync_base SET sent = ?3 WHERE tbl = ?1 AND pk = ?2"));
    QV_ASSIGN(tombstone_, db_.prepare("SELECT deleted_at FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2"));
    QV_ASSIGN(origin_, db_.prepare("SELECT origin FROM sync_event_origin WHERE seq = ?1"));
    return ok_status();
  }

  // The rows of the dirty keys of one table, in their id order.
  Status export_dirty(const TableRule& rule, const std::vector<std::string>& keys) {
    QV_ASSIGN(Statement st, db_.prepare(row_query(rule, true)));
    for (const std::string& key : keys) {
      // Checked before the row is read, so such a key sends neither a row nor a tombstone. Its
      // dirty entry is still cleared by the commit.
      if (stays_on_this_computer(rule.table, key)) continue;
      QV_TRY(st.reset());
      bind_row_key(st, rule, key);
      QV_ASSIGN(bool found, st.step());
      if (!found) {
        QV_TRY(write_tombstone_of(rule, key));
        continue;
      }
      ReadRow row = read_row(st, rule.kind == RuleKind::Merged);
      // The values are held in `row` by now, so the read can end before store_sent updates
      // sync_base.
      QV_TRY(st.reset());
      QV_ASSIGN(std::optional<std::optional<std::string>> base, read_base(rule, key));
      // Three cases follow. Without a sync_base row a full record goes out and no sent version is
      // stored; with a NULL base a full record goes out and its version is stored; with a text
      // base the version is stored and only a diff goes out.
      if (!base) {
        QV_TRY(write_full(rule, key, std::move(row)));
        continue;
      }
      // Must come before the writes below, which move the row away.
      QV_TRY(store_sent(rule, key, row.row));
      if (!*base) {
        QV_TRY(write_full(rule, key, std::move(row)));
      } else {
        QV_TRY(write_diff(rule, key, std::move(row), **base));
      }
    }
    return ok_status();
  }

  // Every row of one table, as full records.
  Status export_table(const TableRule& rule, const std::set<std::pair<std::string, std::string>>& with_base) {
    QV_ASSIGN(Statement st, db_.prepare(row_query(rule, false)));
    for (;;) {
      QV_ASSIGN(bool found, st.step());
      if (!found) break;
      ReadRow row = read_row(st, rule.kind == RuleKind::Merged);
      QV_ASSIGN(std::string key, row_key(rule, row.row));
      if (stays_on_this_computer(rule.table, key)) continue;
      // store_sent is an UPDATE and would change nothing for a row without a sync_base entry, so
      // those rows skip it.
      if (with_base.count({std::string(rule.table), key})) QV_TRY(store_sent(rule, key, row.row));
      QV_TRY(write_full(rule, key, std::move(row)));
    }
    return ok_status();
  }

  // The import takes a record with `gone` set as a deletion before it looks for a row, so none is
  // attached.
  Status write_tombstone(std::string table, std::string key, std::string at) {
    Record r;
    r.t = std::move(table);
    r.gone = std::move(key);
    r.at = std::move(at);
    return writer_.write(r);
  }

  RecordWriter& writer() { return writer_; }
  const std::set<std::string>& blobs() const { return blobs_; }

 private:
  // Nothing when the row has no sync_base row; otherwise its base (NULL for a row made here).
  Result<std::optional<std::optional<std::string>>> read_base(const TableRule& rule, const std::string& key) {
    // Reset first, because the early returns below can leave the statement where the previous key
    // stopped.
    QV_TRY(base_.reset());
    base_.bind_all(rule.table, key);
    QV_ASSIGN(bool found, base_.step());
    if (!found) return std::optional<std::optional<std::string>>();
    QV_ASSIGN(std::optional<std::string> base, base_.nullable_text(0));
    QV_TRY(base_.reset());
    return std::optional<std::optional<std::string>>(std::move(base));
  }

  // Stores the whole row, key columns included, but no children. Exporting again before the commit
  // overwrites the earlier sent version.
  Status store_sent(const TableRule& rule, const std::string& key, const Row& row) {
    QV_TRY(sent_.reset());
    sent_.bind_all(rule.table, key, canonical_json(row));
    return sent_.run();
  }

  Status write_tombstone_of(const TableRule& rule, const std::string& key) {
    QV_TRY(tombstone_.reset());
    tombstone_.bind_all(rule.table, key);
    QV_ASSIGN(bool found, tombstone_.step());
    // A key with neither a row nor a recorded deletion yields no record and is no failure.
    if (!found) return ok_status();
    QV_ASSIGN(std::string at, tombstone_.required_text(0));
    QV_TRY(tombstone_.reset());
    return write_tombstone(std::string(rule.table), key, std::move(at));
  }

  // The versions in sync_base cover only the row's own columns, so children cannot be compared and
  // are attached to full records and diffs alike.
  Status add_children(const TableRule& rule, const std::string& key, Record& r) {
    if (rule.child_tables.empty()) return ok_status();
    QV_ASSIGN(Children children, load_local_children(db_, rule, key));
    r.children = children_json(children);
    return ok_status();
  }

  void note_blob(const Json& blob) { blobs_.insert(blob.is_string() ? blob.get<std::string>() : canonical_json(blob)); }

  Status write_full(const TableRule& rule, const std::string& key, ReadRow row) {
    Record r;
    r.t = std::string(rule.table);
    r.v = std::move(row.v);
    QV_TRY(add_children(rule, key, r));
    // An entry merged from another computer keeps its first hash in sync_event_origin, found by
    // seq. An entry made here has no row there, so its own hash becomes the origin. The import
    // uses the origin to append an entry only once.
    if (rule.kind == RuleKind::EventLog) {
      QV_TRY(origin_.reset());
      auto seq = row.row.find("seq");
      if (seq != row.row.end() && seq->is_number_integer()) origin_.bind(1, seq->get<int64_t>());
      QV_ASSIGN(bool found, origin_.step());
      if (found) {
        QV_ASSIGN(r.origin, origin_.required_text(0));
      } else {
        auto hash = row.row.find("hash");
        if (hash != row.row.end() && hash->is_string()) r.origin = hash->get<std::string>();
      }
      QV_TRY(origin_.reset());
    }
    // A deleted attachment is sent as a row without asking for its file. A row that has no
    // deleted_at column counts as live.
    if (rule.table == "attachment") {
      auto deleted = row.row.find("deleted_at");
      auto blob = row.row.find("blob");
      if ((deleted == row.row.end() || deleted->is_null()) && blob != row.row.end()) note_blob(*blob);
    }
    // Moved last, since the lookups above still read from it.
    r.row = std::move(row.row);
    return writer_.write(r);
  }

  // Sends only the columns that differ from the base, with their earlier values in `from`. With
  // base {id: 7, pages: 2, rank: 1} and row {id: 7, pages: 3, rank: 1}, where id is the key, the
  // record has row {id: 7, pages: 3} and `from` built from pages: 2.
  Status write_diff(const TableRule& rule, const std::string& key, ReadRow row, const std::string& base_text) {
    Json base = Json::object();
    // A base that does not parse as an object counts as empty, so every non-key column that is not
    // null goes out as a change.
    if (auto parsed = parse_json_strict(base_text); parsed.ok() && parsed->is_object()) base = std::move(*parsed);
    const Json null_value;
    Row changed = Json::object();
    Row from = Json::object();
    for (auto it = row.row.begin(); it != row.row.end(); ++it) {
      bool is_key = false;
      for (std::string_view k : rule.keys) is_key = is_key || k == it.key();
      if (is_key) continue;
      auto b = base.find(it.key());
      // A column the base lacks compares as null, so it is sent only if it now holds a value.
      const Json& before = b == base.end() ? null_value : *b;
      if (json_equal(before, it.value())) continue;
      changed[it.key()] = it.value();
      from[it.key()] = hashed_when_long(before);
    }
    // A row with child tables goes out even when no column differs, because the change may lie in
    // its children.
    if (changed.empty() && rule.child_tables.empty()) return ok_status();
    // The keys are added only after the emptiness test, so they do not count as changes, yet the
    // record still names its row.
    for (std::string_view k : rule.keys) {
      auto it = row.row.find(k);
      if (it != row.row.end()) changed[std::string(k)] = *it;
    }
    Record r;
    r.t = std::string(rule.table);
    r.v = std::move(row.v);
    r.from = std::move(from);
    QV_TRY(add_children(rule, key, r));
    // The file is noted only when the blob column itself changed, so editing another column does
    // not offer it again.
    if (rule.table == "attachment") {
      auto blob = changed.find("blob");
      if (blob != changed.end()) note_blob(*blob);
    }
    r.row = std::move(changed);
    return writer_.write(r);
  }

  // Held by reference, so the connection must outlive the run.
  const Database& db_;
  RecordWriter writer_;
  // A set, so a file named by several rows is offered once.
  std::set<std::string> blobs_;
  Statement base_, sent_, tombstone_, origin_;
};

// A (tbl, pk) row of the bookkeeping tables.
struct TableKey {
  std::string table;
  std::string key;
};
Result<TableKey> read_table_key(const Statement& st) {
  QV_ASSIGN(std::string table, st.required_text(0));
  QV_ASSIGN(std::string key, st.required_text(1));
  return TableKey{std::move(table), std::move(key)};
}

Status write_incremental(const Database& db, ExportRun& run, int64_t upto) {
  QV_ASSIGN(Statement st, db.prepare("SELECT tbl, pk FROM sync_dirty WHERE id <= ?1 ORDER BY id"));
  st.bind(1, upto);
  QV_ASSIGN(std::vector<TableKey> dirty, collect_rows(st, read_table_key));
  std::map<std::string, std::vector<std::string>, std::less<>> by_table;
  for (TableKey& d : dirty) by_table[std::move(d.table)].push_back(std::move(d.key));
  // Tables go out in the order of table_rules(), and the keys of each table in dirty order. Dirty
  // entries for a table without a rule produce no record.
  for (const TableRule& rule : table_rules()) {
    auto it = by_table.find(rule.table);
    if (it != by_table.end()) QV_TRY(run.export_dirty(rule, it->second));
  }
  return ok_status();
}

Status write_everything(const Database& db, ExportRun& run) {
  // Collected before the tables are read, so export_table can tell which rows need a sent version
  // without a query per row.
  std::set<std::pair<std::string, std::string>> with_base;
  {
    QV_ASSIGN(Statement st, db.prepare("SELECT tbl, pk FROM sync_base"));
    QV_ASSIGN(std::vector<TableKey> rows, collect_rows(st, read_table_key));
    for (TableKey& r : rows) with_base.emplace(std::move(r.table), std::move(r.key));
  }
  for (const TableRule& rule : table_rules()) QV_TRY(run.export_table(rule, with_base));
  // Tombstones follow the rows of all tables and are taken whether or not their keys are dirty.
  QV_ASSIGN(Statement st, db.prepare("SELECT tbl, pk, deleted_at FROM sync_tombstone"));
  QV_ASSIGN(auto tombstones, collect_rows(st, [](const Statement& row) -> Result<std::pair<TableKey, std::string>> {
              QV_ASSIGN(TableKey key, read_table_key(row));
              QV_ASSIGN(std::string at, row.required_text(2));
              return std::pair(std::move(key), std::move(at));
            }));
  for (auto& [key, at] : tombstones)
    QV_TRY(run.write_tombstone(std::move(key.table), std::move(key.key), std::move(at)));
  return ok_status();
}

// The attachment files to offer, each with its sealed file in the attachment store.
Result<std::vector<std::pair<std::string, std::filesystem::path>>> blob_files(const Database& db,
                                                                              const std::filesystem::path& vault,
                                                                              const std::set<std::string>& names,
                                                                              bool full) {
  std::vector<std::pair<std::string, std::filesystem::path>> out;
  // In an incremental export the names come from the records just written, so an invalid one fails
  // the export. The full list is read from the attachment table instead, and there values that are
  // not text or not valid names are skipped.
  if (!full) {
    for (const std::string& name : names) {
      if (!is_blob_name(name)) return AppError::validation("invalid file name");
      out.emplace_back(name, blob_path(vault, name));
    }
    return out;
  }
  QV_ASSIGN(Statement st, db.prepare("SELECT DISTINCT blob FROM attachment WHERE deleted_at IS NULL ORDER BY blob"));
  QV_ASSIGN(std::vector<std::optional<std::string>> live,
            collect_rows(st, [](const Statement& row) -> Result<std::optional<std::string>> {
              if (row.column_type(0) != SQLITE_TEXT) return std::optional<std::string>();
              return row.nullable_text(0);
            }));
  for (const auto& name : live) {
    if (name && is_blob_name(*name)) out.emplace_back(*name, blob_path(vault, *name));
  }
  return out;
}

Status prepare_cloud_dir(const std::filesystem::path& dir) {
  QV_TRY(create_private_dir(dir));
  // The folder holds the store's data in transit: owner-only even when an older version made it.
  if (::chmod(dir.c_str(), 0700) != 0) return AppError::io_errno("chmod " + dir.string(), errno);
  return ok_status();
}

}  // namespace

Result<bool> any_session_open(const AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  QV_ASSIGN(int64_t open,
            inner.unlocked->db.query_int("SELECT EXISTS (SELECT 1 FROM session WHERE closed_at IS NULL)"));
  return open == 1;
}

Result<bool> local_session_open(const AppInner& inner) {
  if (!inner.unlocked) return AppError::locked();
  // This run's session counts through its id even after its dirty entry was cleared. Other open
  // sessions count only while sync_dirty still lists them.
  QV_ASSIGN(int64_t open, inner.unlocked->db.query_int(
                              "SELECT EXISTS (SELECT 1 FROM session WHERE closed_at IS NULL AND (id = ?1 OR id IN "
                              "(SELECT pk FROM sync_dirty WHERE tbl = 'session')))",
                              inner.open_session.value_or(std::string())));
  return open == 1;
}

Result<ExportOutcome> export_change_set(AppState& state, const ExportInput& input) {
  auto guard = state.lock();
  return export_change_set_locked(*guard, input);
}

Result<ExportOutcome> export_change_set_locked(AppInner& inner, const ExportInput& input) {
  // Comes first also because it fails when the store is locked, and the code below uses
  // inner.unlocked without testing it again.
  QV_ASSIGN(bool session_open, local_session_open(inner));
  if (session_open) return ExportOutcome(SessionOpen{});
  const Database& db = inner.unlocked->db;
  // Fixed before any row is read, so entries above it are left for the next export. An empty table
  // gives 0.
  QV_ASSIGN(int64_t upto, db.query_int("SELECT coalesce(max(id), 0) FROM sync_dirty"));

  // One transaction: the rows are read as one state, and the `sent` versions stored on the way
  // stay only when the change set was written.
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  ExportRun run(db);
  QV_TRY(run.prepare());
  QV_TRY(input.full ? write_everything(db, run) : write_incremental(db, run, upto));

  if (run.writer().count() == 0) {
    // Committed first because commit_sent_changes begins a transaction of its own. A column edited
    // and then set back is one way to get here: its diff is empty, and clearing the entry keeps it
    // from being compared again.
    QV_TRY(tx.commit());
    QV_TRY(commit_sent_changes(inner, upto));
    return ExportOutcome(NothingToSend{});
  }

  const std::filesystem::path vault = inner.data_dir / "vault";
  // Done before sealing, so an invalid file name ends the export with no change set written.
  QV_ASSIGN(auto files, blob_files(db, vault, run.blobs(), input.full));
  QV_ASSIGN(std::vector<uint8_t> body, run.writer().finish());
  QV_TRY(prepare_cloud_dir(input.cloud_dir));

  Header header;
  QV_ASSIGN(header.schema_version, read_schema_version(db));
  header.app_version = inner.app_version;
  header.device = input.device_name;
  header.created_at = now_text(store_context(inner));
  header.full = input.full;
  header.records = run.writer().count();
  // Without a device file the header keeps its default base_seq, and a negative cursor is raised
  // to 0.
  if (auto device = read_device_file(inner.data_dir)) header.base_seq = std::max<int64_t>(0, device->cloud.sync_cursor);

  Sealed sealed;
  sealed.file = input.cloud_dir / "changes.out";
  QV_TRY(seal_change_set(sealed.file, header, body, inner.unlocked->key.span()));
  QV_TRY(tx.commit());
  sealed.blobs.assign(run.blobs().begin(), run.blobs().end());
  sealed.records = header.records;
  // The mark to hand to commit_sent_changes. A larger one would clear entries whose changes are
  // not in this file.
  sealed.dirty_upto = upto;
  sealed.full = input.full;
  sealed.blob_files = std::move(files);
  return ExportOutcome(std::move(sealed));
}

Status commit_sent_changes(AppInner& inner, int64_t dirty_upto) {
  if (!inner.unlocked) return AppError::locked();
  const Database& db = inner.unlocked->db;
  QV_ASSIGN(Transaction tx, Transaction::begin(db));
  // Must run before kCommitBatch, which tells the rows changed since the export from the finished
  // ones by what is left in sync_dirty. Sharing one transaction keeps a failure from clearing the
  // entries without updating the bases.
  QV_TRY(db.execute("DELETE FROM sync_dirty WHERE id <= ?1", dirty_upto));
  QV_TRY(db.exec(kCommitBatch));
  return tx.commit();
}

}  // namespace quorvel::sync
