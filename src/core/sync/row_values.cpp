/*
 * Converts single values between SQLite and JSON and defines how they are compared. Reading turns
 * a BLOB into a {"$hex": ...} object, and writing turns it back only for a BLOB column, so the
 * caller must say which kind it has. Some values do not survive the round trip: a boolean is
 * stored as 0 or 1, and a non-finite number is read as null.
 */
#include "core/sync/row_values.h"

#include <cmath>
#include <limits>

#include "platform/blake3.h"
#include "platform/encoding.h"
#include "platform/text.h"

namespace quorvel::sync {

namespace {

constexpr size_t kLongValueBytes = 200;

std::string upper_hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half comes first: 0x2F gives 2, then F.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

const std::string* text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

Json blob_json(const std::vector<uint8_t>& bytes) { return Json{{"$hex", upper_hex(bytes)}}; }

Json json_from_column(const Statement& st, int col) {
  struct AsJson {
    Json operator()(std::nullptr_t) const { return Json(nullptr); }
    Json operator()(int64_t n) const { return Json(n); }
    // JSON has no notation for NaN or infinity.
    Json operator()(double d) const { return std::isfinite(d) ? Json(d) : Json(nullptr); }
    Json operator()(std::string& text) const {
      // JSON text must be UTF-8, so other bytes go through a lossy conversion and cannot be
      // restored from the result.
      return is_valid_utf8(text) ? Json(std::move(text)) : Json(utf8_lossy(text));
    }
    Json operator()(const std::vector<uint8_t>& bytes) const { return blob_json(bytes); }
  };
  SqlValue v = st.value(col);
  return std::visit(AsJson{}, v);
}

Row row_from_statement(const Statement& st) {
  Row row = Json::object();
  const int n = st.column_count();
  for (int c = 0; c < n; ++c) row[st.column_name(c)] = json_from_column(st, c);
  return row;
}

SqlValue sql_value_from_json(const Json& value, bool blob_column) {
  switch (value.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return int64_t{value.get<bool>() ? 1 : 0};
    case Json::value_t::number_integer: return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      // SQLite integers are signed 64-bit: 9223372036854775807 still fits, and one more is stored
      // as a double, which may lose low digits.
      const uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::object:
      if (blob_column) {
        if (const std::string* hex = text_member(value, "$hex")) {
          // Text that does not decode falls through, and the object is stored as its JSON text;
          // "$b64" is looked at only without a "$hex" text.
          if (auto bytes = hex_decode(*hex)) return std::move(*bytes);
        } else if (const std::string* b64 = text_member(value, "$b64")) {
          if (auto bytes = base64_decode(*b64)) return std::move(*bytes);
        }
      }
      return canonical_json(value);
    default: return canonical_json(value);
  }
}

void bind_sql_value(Statement& st, int index, const SqlValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Bytes need bind_blob; the other alternatives go to the matching bind overload.
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          st.bind_blob(index, v);
        } else {
          st.bind(index, v);
        }
      },
      value);
}

// An absent member and a null one look alike to the caller. The reference may point into `row`, so
// `row` must outlive it.
const Json& row_member(const Row& row, std::string_view name) {
  static const Json kNull;
  auto it = row.find(name);
  return it == row.end() ? kNull : *it;
}

std::optional<std::string> value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return canonical_json(value);
  return std::nullopt;
}

bool json_equal(const Json& a, const Json& b) {
  const bool a_int = a.is_number_integer();
  const bool b_int = b.is_number_integer();
  if (a_int || b_int) {
    // An integer and a float differ even at the same value: 1 is not equal to 1.0.
    if (!(a_int && b_int)) return false;
    // Signed and unsigned integers of the same value are equal.
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    const Json& s = a.is_number_unsigned() ? b : a;
    const Json& u = a.is_number_unsigned() ? a : b;
    // The sign is tested first because the cast would make -1 equal to 18446744073709551615.
    return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects can be walked in step because their members are kept in name order.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a == b;
}

Json hashed_when_long(const Json& value) {
  std::string text = canonical_json(value);
  // The limit counts the canonical text with its quotes: 198 plain letters make 200 bytes and
  // stay, while 199 make 201 and are hashed.
  if (text.size() <= kLongValueBytes) return value;
  return Json{{"$h", blake3_hex(text)}};
}

}  // namespace quorvel::sync
