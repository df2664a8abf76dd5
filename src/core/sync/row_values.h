// The value codec of sync: SQLite column values as JSON by storage class, JSON values back to SQL
// values, the JSON equality of the merge and the compact text that is compared and hashed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.h"
#include "store/database.h"

namespace quorvel::sync {

// A row as column name to JSON value: a JSON object, members in ascending byte order of their names.
using Row = Json;

// Column `col` of the current result row: NULL null, INTEGER an integer, REAL a number (null when
// not finite), TEXT a string (bytes that are not UTF-8 replaced by U+FFFD), BLOB {"$hex": upper-case
// hex digits}.
Json json_from_column(const Statement& st, int col);
// Every column of the current result row by name.
Row row_from_statement(const Statement& st);

// {"$hex": the bytes as upper-case hex}.
Json blob_json(const std::vector<uint8_t>& bytes);

// The SQL value of a JSON value: null NULL; booleans 0 and 1; integers INTEGER (unsigned ones above
// the signed range the nearest REAL); numbers REAL; texts TEXT; arrays TEXT of their compact JSON.
// An object becomes a BLOB only for a BLOB-declared column (`blob_column`): from a `$hex` text of
// even length of hex digits, else from a `$b64` text of standard padded Base64. Every other object,
// and any object for another column, is TEXT of its compact JSON.
SqlValue sql_value_from_json(const Json& value, bool blob_column);
void bind_sql_value(Statement& st, int index, const SqlValue& value);

// The member `name` of a row, null when it has none.
const Json& row_member(const Row& row, std::string_view name);
// The text of a value as keys and stamps take it: a text unchanged, a number as its compact JSON,
// nothing for any other value.
std::optional<std::string> value_text(const Json& value);

// Equality of the merge: same JSON kind and content; integers equal only integers and floating-point
// numbers only floating-point numbers; objects and arrays member by member.
bool json_equal(const Json& a, const Json& b);

// {"$h": lowercase hex BLAKE3 of its compact text (`canonical_json`)} for a value whose compact
// text is longer than 200 bytes; the value itself otherwise.
Json hashed_when_long(const Json& value);

}  // namespace quorvel::sync
