// Templates: the user's own reusable document bodies under a category and a locale. They belong to
// the lawyer, not to an archive, so no work session is needed; removal is soft.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kTemplateCategoryMaxBytes = 50;

struct DocumentTemplate {
  std::string id;
  std::string category;
  std::string locale;
  std::string name;
  std::optional<std::string> description;
  std::string body_json;
  std::optional<std::string> based_on;
  std::string updated_at;
  bool operator==(const DocumentTemplate&) const = default;
};

inline constexpr Field<DocumentTemplate> kDocumentTemplateFields[] = {
    field::text<&DocumentTemplate::id>("id", "id"),
    field::text<&DocumentTemplate::category>("category", "category"),
    field::text<&DocumentTemplate::locale>("locale", "locale"),
    field::text<&DocumentTemplate::name>("name", "name"),
    field::opt_text<&DocumentTemplate::description>("description", "description"),
    field::text<&DocumentTemplate::body_json>("body_json", "body_json"),
    field::opt_text<&DocumentTemplate::based_on>("based_on", "based_on"),
    field::text<&DocumentTemplate::updated_at>("updated_at", "updated_at"),
};

// Absent `id` creates; a present one replaces that live template (all but `based_on`).
struct TemplateInput {
  std::optional<std::string> id;
  std::string category;
  std::string locale;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> based_on;
  std::string body_json;
};

// Every live template by category, then name (byte order).
Result<std::vector<DocumentTemplate>> query_templates(const StoreContext& ctx);
// Checks name, category (1 to 50 bytes trimmed), locale ("es" or "en" exactly), body; then
// writes the row with "template_saved" and gives it read back. `not_found` "template" for an id
// that names no live template.
Result<DocumentTemplate> upsert_template(const StoreContext& ctx, const TemplateInput& input);
// Soft deletion with "template_deleted"; `not_found` "template" when not live.
Status remove_template(const StoreContext& ctx, std::string_view template_id);

}  // namespace quorvel
