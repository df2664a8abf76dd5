/*
 * Non-template helpers behind the field tables: they convert row columns and JSON values and word
 * the refusals. Row readers fail with a database error naming the column, JSON readers with a
 * reason text.
 */
#include "store/record_fields.h"

#include <fmt/format.h>

namespace quorvel::field_detail {

Result<double> read_real(const Statement& row, int col) {
  const SqlValue v = row.value(col);
  if (const double* d = std::get_if<double>(&v)) return *d;
  // A whole number may come back as an integer; beyond 2^53 the conversion can round it.
  if (const int64_t* n = std::get_if<int64_t>(&v)) return static_cast<double>(*n);
  return AppError::database("unexpected type in column " + row.column_name(col));
}

Result<std::optional<double>> read_opt_real(const Statement& row, int col) {
  if (row.is_null(col)) return std::optional<double>();
  QV_ASSIGN(double d, read_real(row, col));
  return std::optional<double>(d);
}

Result<Json> read_json_text(const Statement& row, int col) {
  QV_ASSIGN(std::optional<std::string> text, row.nullable_text(col));
  if (!text) return Json(nullptr);
  auto parsed = parse_json_strict(*text);
  if (!parsed) return AppError::database("unreadable JSON in column " + row.column_name(col));
  return std::move(*parsed);
}

OrderedJson ordered(const Json& v) { return OrderedJson::parse(v.dump()); }

// The pointer refers into `object` and is valid only while that lives unchanged.
const Json* find_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string missing_member(std::string_view name) { return fmt::format("missing field `{}`", name); }

// Length 3 for a record Note of 5 fields gives "invalid length 3, expected struct Note with 5
// elements".
std::string struct_length_reason(size_t length, std::string_view record, size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", length, record, fields);
}

ArgRead<double> read_json_real(const Json& v) {
  // Whole numbers are accepted too: 3 reads as 3.0.
  if (!v.is_number()) return ArgRead<double>::fail(invalid_type(v, "f64"));
  return ArgRead<double>::ok(v.get<double>());
}

}  // namespace quorvel::field_detail
