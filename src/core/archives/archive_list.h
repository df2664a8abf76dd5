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

// The one statement of the list: ?1 the kind text or NULL, ?2 the LIKE pattern or NULL.
extern const std::string_view kFindArchivesSql;

// Live archives, newest activity first; the search text matches names, reference, the searched
// details fields and the titles and references of live cases (see like_pattern).
Result<std::vector<ArchiveSummary>> find_archives(const StoreContext& ctx, const std::optional<std::string>& query,
                                                  std::optional<ArchiveKind> kind);

OrderedJson archive_summary_json(const ArchiveSummary& s);

}  // namespace quorvel
