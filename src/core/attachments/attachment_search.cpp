/*
 * Reads the attachments of the wanted scope and the archive's live annotation bodies, joins the
 * two in memory by attachment id, and tests the normalized text of each attachment against the
 * query's terms. Both reads are done before the first match, and the order of the attachment rows
 * carries over to the ids returned. An error in either read ends the search and is passed on.
 */
#include "core/attachments/attachment_search.h"

#include <map>

#include "core/attachments/annotations.h"
#include "core/attachments/attachments.h"
#include "core/common/search_text.h"

namespace quorvel {

namespace {

// By attachment id: "\n" before each live annotation body, oldest first (then id).
using NoteBodies = std::map<std::string, std::string, std::less<>>;

Result<NoteBodies> live_note_bodies(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT n.attachment_id, n.body FROM annotation n JOIN attachment a ON "
                                      "a.id = n.attachment_id WHERE a.archive_id = ?1 AND n.deleted_at IS NULL "
                                      "ORDER BY n.created_at, n.id"));
  st.bind(1, archive_id);
  NoteBodies out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    QV_ASSIGN(std::string attachment_id, st.required_text(0));
    QV_ASSIGN(std::string body, st.required_text(1));
    // The first body of an attachment creates its entry as an empty string; later ones are
    // appended, so the query's order is kept.
    std::string& text = out[std::move(attachment_id)];
    text += "\n";
    text += body;
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> find_attachments(const StoreContext& ctx, std::string_view archive_id,
                                                  std::string_view case_filter, std::string_view query) {
  const CaseScope scope = parse_case_scope(case_filter);
  const std::vector<std::string> terms = query_terms(query);
  QV_ASSIGN(std::vector<Attachment> rows, query_attachments(ctx, archive_id, scope));
  // Loaded for the whole archive in one query, whatever the scope; bodies of attachments outside
  // it are simply not looked up.
  QV_ASSIGN(NoteBodies bodies, live_note_bodies(ctx, archive_id));
  std::vector<std::string> out;
  for (const Attachment& a : rows) {
    std::string text = a.filename;
    if (auto it = bodies.find(a.id); it != bodies.end()) text += it->second;
    if (matches_terms(normalize_text(text), terms)) out.push_back(a.id);
  }
  return out;
}

}  // namespace quorvel
