// Copies, moves and soft removal of attachments within their archive. A copy shares the source's
// sealed file and wrapped key; a deletion keeps the sealed file, which other rows may share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/attachments/attachments.h"

namespace quorvel {

// A new row in `case_id` (none: the general files; the source's own case allowed) with
// "attachment_copied"; annotations are not copied.
Result<Attachment> duplicate_attachment(const StoreContext& ctx, std::string_view attachment_id,
                                        const std::optional<std::string>& case_id);
// The row's case changed with "attachment_moved"; nothing written when it is already there.
Result<Attachment> relocate_attachment(const StoreContext& ctx, std::string_view attachment_id,
                                       const std::optional<std::string>& case_id);
// Soft deletion with "attachment_deleted"; annotations and the sealed file stay.
Status remove_attachment(const StoreContext& ctx, std::string_view attachment_id);

}  // namespace quorvel
