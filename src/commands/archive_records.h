// Argument records of the archive, work-type and billing commands, read from the page's JSON,
// and the picture steps of the photo commands. Readers give the value or the refusal reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/frame.h"
#include "core/archives/archives.h"
#include "core/work/billing.h"
#include "core/work/work_types.h"

namespace quorvel {

// {kind, display_name, reference?, person?, entity?}; other members are skipped at every level.
ArgRead<ArchiveInput> read_archive_input(const Json& object);
// {id?, name_es, name_en, pricing, rate_cents, active}
ArgRead<RevisionTypeInput> read_revision_type_input(const Json& object);
// {currency, increment_minutes}
ArgRead<BillingSettings> read_billing_settings_input(const Json& object);

// The `photo` argument: absent gives no picture; otherwise trimmed and strict Base64, else
// `validation` "invalid picture".
Result<std::optional<std::vector<uint8_t>>> decode_picture(const std::optional<std::string>& photo);
// "data:image/png;base64,..." for bytes that begin 89 50, else "data:image/jpeg;base64,...".
std::string picture_data_url(std::span<const uint8_t> bytes);

// A JSON array of the rows' forms, in order.
template <typename T, typename Writer>
OrderedJson json_list(const std::vector<T>& rows, Writer writer) {
  OrderedJson out = OrderedJson::array();
  for (const T& row : rows) out.push_back(writer(row));
  return out;
}

void register_archive_commands(CommandRegistry& registry);
void register_billing_commands(CommandRegistry& registry);

}  // namespace quorvel
