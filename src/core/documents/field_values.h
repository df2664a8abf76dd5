// Field memory and field defaults: the values that an archive's documents filled into "custom."
// fields (`archive_field_value`, kept per archive) and the lawyer's own default values
// (`field_default`). Neither needs a work session; neither row is ever soft-deleted.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "core/documents/block_model.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

struct FieldValue {
  std::string key;
  std::string value;
  bool operator==(const FieldValue&) const = default;
};

struct FieldDefault {
  std::string key;
  std::string label;
  std::string value;
  bool operator==(const FieldDefault&) const = default;
};

inline constexpr Field<FieldDefault> kFieldDefaultFields[] = {
    field::text<&FieldDefault::key>("key", "key"),
    field::text<&FieldDefault::label>("label", "label"),
    field::text<&FieldDefault::value>("value", "value"),
};

// The filled fields in document order, one per key: the first filled occurrence wins.
std::vector<FieldValue> collect_field_values(const std::vector<Block>& blocks);

// Inside the caller's open transaction on `db`: the filled fields of the body's blocks whose key
// is "custom."… (at most 100 bytes) with a value of at most 2000 characters are stored trimmed for
// the archive; other fields are skipped silently.
Status remember_field_values(const Database& db, std::string_view archive_id, const std::vector<Block>& blocks,
                             std::string_view now);

// The rows of a statement whose first two columns are texts.
Result<std::vector<FieldValue>> read_key_value_rows(Statement& st);

// The archive's remembered values by key (byte order); empty for an unknown archive.
Result<std::map<std::string, std::string>> query_field_memory(const StoreContext& ctx, std::string_view archive_id);

// Every default, by label in byte order.
Result<std::vector<FieldDefault>> query_field_defaults(const StoreContext& ctx);
// Stores the trimmed default (an empty label becomes the key) or, for a value empty after
// trimming, deletes the key's row; "field_default_saved" either way. Gives the list afterwards.
// `validation` "invalid field key" or "value is too long" before the store is looked at.
Result<std::vector<FieldDefault>> store_field_default(const StoreContext& ctx, const FieldDefault& input);

OrderedJson field_memory_json(const std::map<std::string, std::string>& memory);

}  // namespace quorvel
