// JSON reading and writing: the strict reader, the compact canonical writer and the pretty writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace quorvel {

// Objects with members in ascending byte order of their names (maps, event payloads, hash inputs).
using Json = nlohmann::json;
// Objects that keep the order members were added in (records, files, command results).
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kJsonMaxDepth = 128;

// The value as JSON, or null when absent.
template <typename J = OrderedJson, typename T>
J json_or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// Parses one JSON text; refuses repeated member names, nesting deeper than `max_depth`, trailing
// text and invalid UTF-8. Failures are `serialization` with the reader's message.
Result<Json> parse_json_strict(std::string_view text, int max_depth = kJsonMaxDepth);
Result<OrderedJson> parse_ordered_json_strict(std::string_view text, int max_depth = kJsonMaxDepth);
// The strict reader's value, or null when the text does not parse (for bodies this program stored).
Json parse_json_or_null(std::string_view text);

// One read by the strict reader that goes on past a repeated member (the later value is kept) and
// names the first: the member names from the outermost object down to it, the repeated name last;
// empty when no member repeats. Every other fault fails as in parse_json_strict.
struct JsonRead {
  Json value;
  std::vector<std::string> repeated_at;
};
Result<JsonRead> read_json_noting_repeats(std::string_view text, int max_depth = kJsonMaxDepth);

// What a reader of one JSON value says: the value or the reason it is refused, in the words of
// the command argument errors ("invalid type: integer `5`, expected a string").
template <typename T>
struct ArgRead {
  std::optional<T> value;
  std::string reason;
  static ArgRead ok(T v) { return {std::move(v), {}}; }
  static ArgRead fail(std::string r) { return {std::nullopt, std::move(r)}; }
};

// "null", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map", ...
std::string describe_json_kind(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
ArgRead<std::string> read_json_string(const Json& v);
ArgRead<bool> read_json_boolean(const Json& v);
// A whole number within [min, max]; floats (1.0 included) are refused.
ArgRead<int64_t> read_json_integer(const Json& v, int64_t min = INT64_MIN, int64_t max = INT64_MAX);
// A whole number from 0 to `max`; fractions, negatives and texts are refused ("u64", "u32": the
// name of the range in the reasons).
ArgRead<uint64_t> read_json_unsigned(const Json& v, uint64_t max = UINT64_MAX, std::string_view range = "u64");
// One of the listed texts, compared exactly.
ArgRead<std::string> read_json_one_of(const Json& v, const std::vector<std::string_view>& allowed);

// A JSON array whose every element `read` (a value to ArgRead<T>) reads, the empty array included.
template <typename T, typename Read>
ArgRead<std::vector<T>> read_json_list(const Json& v, const Read& read) {
  using R = ArgRead<std::vector<T>>;
  if (!v.is_array()) return R::fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    auto r = read(e);
    if (!r.value) return R::fail(std::move(r.reason));
    out.push_back(std::move(*r.value));
  }
  return R::ok(std::move(out));
}

// Compact text with members in byte order; only '"', '\\' and U+0000..U+001F are escaped
// (\b \t \n \f \r, others as \u00xx), everything else as its UTF-8 bytes.
std::string canonical_json(const Json& value);
// Compact text in the value's own member order, same escaping.
std::string compact_json(const OrderedJson& value);
// Compact JSON written straight into text, with the escaping of compact_json, for answers of many
// rows: no value tree is built. Members and elements are separated as they are added.
class JsonText {
 public:
  JsonText& begin_object() { return open('{'); }
  JsonText& end_object() { return close('}'); }
  JsonText& begin_array() { return open('['); }
  JsonText& end_array() { return close(']'); }
  // A member's name; its value follows.
  JsonText& key(std::string_view name);
  JsonText& value(std::string_view text);
  JsonText& value(const char* text) { return value(std::string_view(text)); }
  JsonText& value(const std::string& text) { return value(std::string_view(text)); }
  JsonText& value(int64_t n);
  JsonText& value(bool b);
  JsonText& null();
  template <typename T>
  JsonText& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // An already compact JSON text as one value.
  JsonText& raw(std::string_view json);
  template <typename T>
  JsonText& member(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  // Room for `bytes` more characters, for a writer that knows about how long its answer is.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  JsonText& open(char c);
  JsonText& close(char c);
  void separate();
  std::string out_;
};

// Two-space indentation, one member per line, ": " after names, no final line feed.
std::string pretty_json(const OrderedJson& value);

}  // namespace quorvel
