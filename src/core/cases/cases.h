// Case operations: the live cases of an archive, creating a case with the archive's next number,
// updating its texts and status (with the closing date the status implies) and deleting an
// empty case. Changes need this run's work session on the case's archive; the list needs none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/case_records.h"
#include "core/common/store_context.h"
#include "platform/error.h"

namespace quorvel {

inline constexpr size_t kCaseTitleMaxChars = 200;
inline constexpr size_t kCaseDescriptionMaxChars = 5000;

// What the page edits.
struct CaseInput {
  std::string title;
  std::optional<std::string> reference;
  std::optional<std::string> description;
  CaseStatus status = CaseStatus::open;
  bool operator==(const CaseInput&) const = default;
};

// Title trimmed ("title is required"; over 200 characters "text is too long"); description over
// 5000 characters before trimming "text is too long"; reference and description through
// `optional_text`.
Result<CaseInput> validate_case_input(const CaseInput& input);

// The archive's live cases by number; an unknown archive gives an empty list.
Result<std::vector<LegalCase>> query_cases(const StoreContext& ctx, std::string_view archive_id);

// Numbered one above the archive's highest number, deleted cases included; "case_created".
Result<LegalCase> add_case(const StoreContext& ctx, std::string_view archive_id, const CaseInput& input);

// Always writes the row and one event: "case_updated" when the status stays, else
// "case_status_changed". closed_on: cleared unless closed; today on entering closed; kept while
// staying closed.
Result<LegalCase> modify_case(const StoreContext& ctx, std::string_view case_id, const CaseInput& input);

// Soft deletion with "case_deleted"; `validation` "case is not empty" while live notes or
// documents are in the case (attachments and research do not count).
Status remove_case(const StoreContext& ctx, std::string_view case_id);

// The closing date of a change: `today` on entering closed, `stored` while staying closed, else none.
std::optional<std::string> next_closed_on(CaseStatus stored_status, const std::optional<std::string>& stored,
                                          CaseStatus new_status, std::string_view today);

}  // namespace quorvel
