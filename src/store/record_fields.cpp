#include "store/record_fields.h"

namespace quorvel::field_detail {

Result<double> read_real(const Statement& row, int col) {
  const SqlValue v = row.value(col);
  if (const double* d = std::get_if<double>(&v)) return *d;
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

}  // namespace quorvel::field_detail
