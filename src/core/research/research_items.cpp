/*
 * Stores and reads research items, treating any row with a deletion time as absent. A save runs
 * its checks from cheap to costly, looks for the same item already saved, and only then writes.
 * Writes go through change_research, which ties the row changes and their event into one
 * transaction; the moves and copies use it too. Full loads build on the summary look-up and add
 * the snapshot and the quotes, which the list form leaves out.
 */
#include "core/research/research_items.h"

#include <utility>

#include "core/archives/archives.h"
#include "core/common/text_rules.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

constexpr size_t kCitationMaxChars = 500;
constexpr size_t kCourtMaxChars = 300;
constexpr size_t kCourtIdMaxChars = 40;
constexpr size_t kDateFiledMaxChars = 40;
constexpr size_t kDocketNumberMaxChars = 200;
constexpr size_t kUrlMaxChars = 500;

// Whether no container of the value lies deeper than the strict reader accepts (it refuses a
// container with `kJsonMaxDepth` containers around it). Walked without recursion, since the
// value may be deeper than the stack allows.
bool nesting_within_reader_limit(const Json& value) {
  // One container on the path being walked, with the position of its next unvisited child.
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  if (!value.is_structured()) return true;
  std::vector<Open> open{{&value, value.cbegin()}};
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.container->cend()) {
      open.pop_back();
      continue;
    }
    // The iterator is advanced before the push below, which may move the vector's elements and
    // leave `top` dangling; the loop fetches `top` afresh each time.
    const Json& child = *top.next++;
    if (!child.is_structured()) continue;
    // `open.size()` is the number of containers around the child. If the limit were 2, [[1]] would
    // pass, as its inner array has one around it, and the innermost array of [[[1]]] would be
    // refused with two.
    if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) return false;
    open.push_back({&child, child.cbegin()});
  }
  return true;
}

struct CheckedOptionals {
  std::optional<std::string> citation, court, court_id, date_filed, docket_number, url;
};

// Stops at the first text that fails, so one error is reported even when several are too long.
Result<CheckedOptionals> check_optional_texts(const NewResearchItem& item) {
  CheckedOptionals out;
  QV_ASSIGN(out.citation, optional_text_max(item.citation, kCitationMaxChars));
  QV_ASSIGN(out.court, optional_text_max(item.court, kCourtMaxChars));
  QV_ASSIGN(out.court_id, optional_text_max(item.court_id, kCourtIdMaxChars));
  QV_ASSIGN(out.date_filed, optional_text_max(item.date_filed, kDateFiledMaxChars));
  QV_ASSIGN(out.docket_number, optional_text_max(item.docket_number, kDocketNumberMaxChars));
  QV_ASSIGN(out.url, optional_text_max(item.url, kUrlMaxChars));
  return out;
}

Result<ResearchItemSummary> read_summary(const Statement& row) { return read_record(row, kResearchItemSummaryFields); }

}  // namespace

std::string_view research_kind_text(ResearchKind kind) { return kind == ResearchKind::docket ? "docket" : "opinion"; }

// The `kind` entry of kResearchItemSummaryFields applies this same fallback in SQL, so the two
// must change together.
ResearchKind read_research_kind(std::string_view text) {
  return text == "docket" ? ResearchKind::docket : ResearchKind::opinion;
}

// The alias r is required, since the field table's column expressions are written with it.
Result<ResearchItemSummary> get_research_item_row(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_record<kResearchItemSummaryFields>(*db, "research item",
                                                   "FROM research_item r WHERE r.id = ?1 AND r.deleted_at IS NULL", id);
}

Result<std::vector<ResearchItemSummary>> load_research_items(const StoreContext& ctx, std::string_view archive_id,
                                                             const CaseScope& scope) {
  const CaseScopeSql cond = case_scope_sql(scope, 'r');
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The scope's condition becomes part of the SQL text, while the ids are bound as parameters. The
  // id in the order keeps items of the same time in a fixed sequence.
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kResearchItemSummaryFields>() +
                                      " FROM research_item r WHERE r.archive_id = ?1 AND r.deleted_at IS NULL AND " +
                                      cond.condition + "\n    ORDER BY r.created_at DESC, r.id DESC"));
  st.bind(1, archive_id);
  // Bound only when the scope gives a case id; other scopes leave parameter 2 unused.
  if (cond.case_id) st.bind(2, *cond.case_id);
  return collect_rows(st, read_summary);
}

Result<ResearchItem> load_research_item(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(ResearchItemSummary row, get_research_item_row(ctx, id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The snapshot is read on its own because it can be up to 20 MB, too much for the summaries to
  // carry.
  QV_ASSIGN(Statement st, db->prepare("SELECT content_json FROM research_item WHERE id = ?1"));
  st.bind(1, id);
  QV_ASSIGN(bool found, st.step());
  if (!found) return AppError::not_found("research item");
  QV_ASSIGN(std::string content_text, st.required_text(0));
  QV_ASSIGN(std::vector<ResearchQuote> quotes, load_item_quotes(*db, row.id));
  // `row` is moved only here, after its id has served to load the quotes.
  return ResearchItem{std::move(row), parse_json_or_null(content_text), std::move(quotes)};
}

Result<std::optional<std::string>> load_save_context(const StoreContext& ctx, std::string_view archive_id) {
  QV_TRY(load_archive_with_details(ctx, archive_id));
  // Any failure to get an open session counts as having none and its error is dropped, so research
  // can be changed without one.
  auto session = require_open_session(ctx, archive_id);
  if (!session) return std::optional<std::string>();
  return std::optional<std::string>(std::move(session).value());
}

// Length is measured after trimming and in characters, not bytes: "  é  " fits a limit of 1.
// Without `required`, an empty text passes.
Result<std::string> require_item_text(std::string_view text, size_t max_chars, bool required) {
  std::string_view t = trim_unicode(text);
  if (required && t.empty()) return AppError::validation("text is required");
  if (utf8_length(t) > max_chars) return AppError::validation("text is too long");
  return std::string(t);
}

Result<std::optional<std::string>> find_saved_research(const Database& db, std::string_view archive_id,
                                                       const std::optional<std::string>& case_id, ResearchKind kind,
                                                       std::string_view source_id) {
  // `IS` rather than `=` compares the case, because in SQL NULL = NULL is not true and items
  // without a case would never be found.
  QV_ASSIGN(Statement st, db.prepare("SELECT id FROM research_item WHERE archive_id = ?1 AND case_id IS ?2 AND "
                                     "kind = ?3 AND source_id = ?4\n    AND deleted_at IS NULL LIMIT 1"));
  st.bind_all(archive_id, case_id, research_kind_text(kind), source_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  QV_ASSIGN(std::string id, st.required_text(0));
  return std::optional<std::string>(std::move(id));
}

// save_research_item makes both checks again, so passing here does not guarantee the later save.
Status check_save_target(const StoreContext& ctx, std::string_view archive_id,
                         const std::optional<std::string>& case_id) {
  QV_TRY(load_archive_with_details(ctx, archive_id));
  return require_case_in_archive(ctx, archive_id, case_id);
}

Result<ResearchItem> save_research_item(const StoreContext& ctx, std::string_view archive_id,
                                        const std::optional<std::string>& case_id, const NewResearchItem& item) {
  QV_TRY(load_save_context(ctx, archive_id));
  QV_TRY(require_case_in_archive(ctx, archive_id, case_id));
  // Trimmed before the duplicate search, so the search compares the same form that is stored.
  QV_ASSIGN(std::string source_id, require_item_text(item.source_id, kResearchSourceIdMaxChars, true));
  QV_ASSIGN(std::string title, require_item_text(item.title, kResearchTitleMaxChars, true));
  // Content the reader would refuse could never be loaded again; the writer also recurses.
  if (!nesting_within_reader_limit(item.content)) return AppError::validation("content is too deeply nested");
  const std::string content = canonical_json(item.content);
  // Counts bytes of the compact text, so spacing in the original JSON does not use up the limit.
  if (content.size() > kResearchContentMaxBytes) return AppError::validation("content is too large");
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(std::optional<std::string> existing, find_saved_research(*db, archive_id, case_id, item.kind, source_id));
  // The earlier item wins: the new title and content are discarded. The same source filed under
  // another case is no match and gets its own item.
  if (existing) return load_research_item(ctx, *existing);
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_TRY(change_research(ctx, archive_id, [&](const ResearchChange& c) -> Result<ChangeEvent> {
    // A text that is too long ends the step before the insert, so nothing is committed.
    QV_ASSIGN(CheckedOptionals texts, check_optional_texts(item));
    // The last parameter fills both times, so a fresh item has equal created_at and updated_at.
    QV_TRY(c.db.execute(
        "INSERT INTO research_item (id, archive_id, case_id, session_id, kind, source, source_id, title, citation, "
        "court, court_id,\n    date_filed, docket_number, url, content_json, created_at, updated_at)\n"
        "    VALUES (?1, ?2, ?3, ?4, ?5, 'courtlistener', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)",
        id, archive_id, case_id, c.session_id, research_kind_text(item.kind), source_id, title, texts.citation,
        texts.court, texts.court_id, texts.date_filed, texts.docket_number, texts.url, content, c.at));
    Json payload = Json::object();
    payload["case_id"] = json_or_null<Json>(case_id);
    payload["kind"] = std::string(research_kind_text(item.kind));
    payload["source"] = "courtlistener";
    payload["source_id"] = source_id;
    return ChangeEvent{event_kind::kResearchSaved, id, std::move(payload)};
  }));
  return load_research_item(ctx, id);
}

Status change_research(const StoreContext& ctx, std::string_view archive_id,
                       const std::function<Result<ChangeEvent>(const ResearchChange&)>& write) {
  // Done before the transaction begins, so a missing archive fails without opening one.
  QV_ASSIGN(std::optional<std::string> session_id, load_save_context(ctx, archive_id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The time is read once here, so all rows that `write` stamps with it agree; the event below
  // takes its own, possibly later, reading.
  const ResearchChange change{*db, std::move(session_id), now_text(ctx)};
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  // An error from `write` returns at this point, before the event is appended and the commit
  // reached.
  QV_ASSIGN(ChangeEvent event, write(change));
  // The kind and payload come from `write`, while the archive and session are filled in here, so
  // they match the ones the change was checked against.
  QV_TRY(append_event(*db, now_text(ctx),
                      Event{std::string(event.kind), std::string(archive_id), change.session_id,
                            std::move(event.ref_id), std::move(event.payload)}));
  return tx.commit();
}

}  // namespace quorvel
