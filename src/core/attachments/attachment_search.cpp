#include "core/attachments/attachment_search.h"

#include "core/attachments/annotations.h"
#include "core/attachments/attachments.h"
#include "core/common/search_text.h"

namespace quorvel {

Result<std::vector<std::string>> find_attachments(const StoreContext& ctx, std::string_view archive_id,
                                                  std::string_view case_filter, std::string_view query) {
  const CaseScope scope = parse_case_scope(case_filter);
  const std::vector<std::string> terms = query_terms(query);
  QV_ASSIGN(std::vector<Attachment> rows, query_attachments(ctx, archive_id, scope));
  std::vector<std::string> out;
  for (const Attachment& a : rows) {
    std::string text = a.filename;
    if (a.annotation_count > 0) {
      QV_ASSIGN(std::vector<Annotation> notes, query_annotations(ctx, a.id));
      for (const Annotation& n : notes) text += "\n" + n.body;
    }
    if (matches_terms(normalize_text(text), terms)) out.push_back(a.id);
  }
  return out;
}

}  // namespace quorvel
