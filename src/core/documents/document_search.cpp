/*
 * Loads the archive's documents through the case filter, turns each body into plain text and keeps
 * the ids whose normalised title and text match the query terms.
 */
#include "core/documents/document_search.h"

#include "core/cases/case_records.h"
#include "core/common/search_text.h"
#include "core/documents/block_model.h"
#include "core/documents/documents.h"

namespace quorvel {

Result<std::vector<std::string>> find_documents(const StoreContext& ctx, std::string_view archive_id,
                                                std::string_view case_filter, std::string_view query) {
  const CaseScope scope = parse_case_scope(case_filter);
  const std::vector<std::string> terms = query_terms(query);
  QV_ASSIGN(std::vector<Document> listed, query_document_rows(ctx, archive_id, scope));
  std::vector<std::string> out;
  for (Document& doc : listed) {
    auto blocks = parse_document_body(doc.body_json);
    const std::string plain = blocks.ok() ? blocks_plain_text(blocks.value()) : std::string();
    // The line feed keeps the title's last word apart from the body's first: "Lease" and "Draft"
    // are joined as "Lease\nDraft", not "LeaseDraft".
    if (matches_terms(normalize_text(doc.title + "\n" + plain), terms)) out.push_back(std::move(doc.id));
  }
  return out;
}

}  // namespace quorvel
