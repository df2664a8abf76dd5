// The archive list of the main view with its figures, filtered by kind and a search text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archives/archives.h"
#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace quorvel {

struct ArchiveSummary {
  std::string id;
  ArchiveKind kind = ArchiveKind::person;
  std::string display_name;
  std::optional<std::string> reference;
  std::string updated_at;
  std::optional<std::string> last_opened_at;
  int64_t note_count = 0;
  int64_t session_count = 0;
  int64_t billed_cents = 0;
  int64_t active_cases = 0;
  bool has_photo = false;
  bool operator==(const ArchiveSummary&) const = default;
};

inline constexpr Field<ArchiveSummary> kArchiveSummaryFields[] = {
    field::text<&ArchiveSummary::id>("id", "a.id"),
    field::one_of<&ArchiveSummary::kind, kArchiveKinds>("kind", "a.kind"),
    field::text<&ArchiveSummary::display_name>("display_name", "a.display_name"),
    field::opt_text<&ArchiveSummary::reference>("reference", "a.reference"),
    field::text<&ArchiveSummary::updated_at>("updated_at", "a.updated_at"),
    field::opt_text<&ArchiveSummary::last_opened_at>(
        "last_opened_at", "(SELECT max(opened_at) FROM session WHERE archive_id = a.id) AS last_opened"),
    field::integer<&ArchiveSummary::note_count>(
        "note_count", "(SELECT count(*) FROM note WHERE archive_id = a.id AND deleted_at IS NULL)"),
    field::integer<&ArchiveSummary::session_count>("session_count",
                                                   "(SELECT count(*) FROM session WHERE archive_id = a.id)"),
    field::integer<&ArchiveSummary::billed_cents>(
        "billed_cents", "(SELECT coalesce(sum(amount_cents), 0) FROM session WHERE archive_id = a.id)"),
    field::integer<&ArchiveSummary::active_cases>(
        "active_cases",
        "(SELECT count(*) FROM legal_case WHERE archive_id = a.id AND deleted_at IS NULL AND status != 'closed')"),
    field::boolean<&ArchiveSummary::has_photo>("has_photo", "a.photo IS NOT NULL"),
};

// The one statement of the list: ?1 the kind text or NULL, ?2 the folded search text or NULL,
// matched by qv_search_has (see register_archive_search).
extern const std::string kFindArchivesSql;

// Makes qv_search_has(field, folded text) known to the connection: whether the field, with case
// and accents folded as document search folds them (normalize_text), holds the text.
Status register_archive_search(const Database& db);

// Live archives, newest activity first. The search text, trimmed, matches when it is part of the
// archive's names or reference, a searched details field, or the title or reference of a live
// case, case and accents folded on both sides.
Result<std::vector<ArchiveSummary>> find_archives(const StoreContext& ctx, const std::optional<std::string>& query,
                                                  std::optional<ArchiveKind> kind);

}  // namespace quorvel
