/*
 * Reads JSON text through one strict parser, writes it back compact or pretty, and turns single
 * JSON values into typed results or refusal texts. The parse functions differ only in the tree
 * type they build and in how they answer a repeated member or a failed read. Trees are written by
 * the library's dump; JsonText instead appends to one string and holds no nesting state, as the
 * last character written decides whether a comma is due. The readers of single values answer an
 * ArgRead, whose type complaints come from invalid_type.
 */
#include "platform/json.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/text.h"

namespace quorvel {

namespace {

// Thrown from the parser callback to stop a read midway; parse_strict catches it and turns it into
// a `serialization` error.
struct StrictFault {
  std::string message;
};

// The one strict reader. With `repeats` null a repeated member fails the read; otherwise the path
// to the first one is kept there and the read goes on.
template <typename J>
Result<J> parse_strict(std::string_view text, int max_depth, std::vector<std::string>* repeats = nullptr) {
  // Per open value: the names seen (arrays hold none) and the member being read.
  struct Open {
    std::optional<std::set<std::string>> names;
    std::string member;
  };
  std::vector<Open> open;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
      case E::array_start:
        // The parser counts the containers already open, so the outermost has depth 0: with a
        // `max_depth` of 1, `[]` passes and `[[]]` fails when its inner array starts.
        if (depth >= max_depth) throw StrictFault{fmt::format("nesting deeper than {} levels", max_depth)};
        open.push_back(
            {event == E::object_start ? std::optional<std::set<std::string>>(std::in_place) : std::nullopt, {}});
        break;
      case E::object_end:
      case E::array_end:
        // Dropping the entry brings back the enclosing value's names, and each new object starts
        // with an empty set: `[{"a":1},{"a":2}]` has no repeat.
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && open.back().names) {
          const auto& name = parsed.template get_ref<const std::string&>();
          // Recorded before the repeat check, so that the path built below ends with the repeated
          // name itself.
          open.back().member = name;
          if (open.back().names->insert(name).second) break;
          if (!repeats) throw StrictFault{fmt::format("duplicate field `{}`", name)};
          // Only the first repeat fills the path. For `{"a":[{"b":1,"b":2}]}` the open values are
          // object, array, object; the array is left out and the path is a, b.
          if (repeats->empty()) {
            for (const auto& o : open)
              if (o.names) repeats->push_back(o.member);
          }
        }
        break;
      case E::value: break;
    }
    return true;
  };
  try {
    return J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const StrictFault& f) {
    return AppError::serialization(f.message);
  } catch (const nlohmann::json::exception& e) {
    return AppError::serialization(e.what());
  }
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, int max_depth) { return parse_strict<Json>(text, max_depth); }

Result<OrderedJson> parse_ordered_json_strict(std::string_view text, int max_depth) {
  return parse_strict<OrderedJson>(text, max_depth);
}

Json parse_json_or_null(std::string_view text) {
  auto parsed = parse_json_strict(text);
  return parsed ? std::move(parsed).value() : Json(nullptr);
}

Result<JsonRead> read_json_noting_repeats(std::string_view text, int max_depth) {
  JsonRead out;
  QV_ASSIGN(out.value, parse_strict<Json>(text, max_depth, &out.repeated_at));
  return out;
}

// The byte order comes from Json's sorted objects, not from dump. Indent -1 keeps everything on
// one line, the `false` leaves non-ASCII text as UTF-8, and the replace handler writes U+FFFD for
// broken bytes where the default would throw.
std::string canonical_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Whether a value written after `out` needs a comma first.
bool needs_comma(const std::string& out) {
  // A finished value ends in a quotation mark, a closing bracket, a digit or a letter, so it asks
  // for a comma: after `{"a":1` one is due, after `{"a":` none. Text inside a string can't mislead
  // this, as its closing quotation mark comes last.
  if (out.empty()) return false;
  char last = out.back();
  return last != '{' && last != '[' && last != ':';
}

bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
  });
}

// Appends the comma when needed, then `before`, `text` and `after`, growing the text once.
void append_plain(std::string& out, std::string_view before, std::string_view text, std::string_view after) {
  // None of the views may point into `out`, since the resize can move its text. The comma is
  // decided first, while the last character is still the old one; `comma` then counts as 0 or 1 in
  // the size.
  const size_t at = out.size();
  const bool comma = needs_comma(out);
  out.resize(at + comma + before.size() + text.size() + after.size());
  char* p = out.data() + at;
  if (comma) *p++ = ',';
  p = std::copy(before.begin(), before.end(), p);
  p = std::copy(text.begin(), text.end(), p);
  std::copy(after.begin(), after.end(), p);
}

}  // namespace

void JsonText::separate() {
  if (needs_comma(out_)) out_ += ',';
}

JsonText& JsonText::open(char c) {
  separate();
  out_ += c;
  return *this;
}

JsonText& JsonText::close(char c) {
  out_ += c;
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  if (plain_ascii(name)) {
    append_plain(out_, "\"", name, "\":");
    return *this;
  }
  value(name);
  out_ += ':';
  return *this;
}

JsonText& JsonText::value(std::string_view text) {
  // Most texts are plain ASCII with nothing to escape: copied whole.
  if (plain_ascii(text)) {
    append_plain(out_, "\"", text, "\"");
    return *this;
  }
  separate();
  if (!is_valid_utf8(text)) {
    // The tree writer's replacement of broken sequences, so that both writers give the same text.
    out_ += compact_json(OrderedJson(std::string(text)));
    return *this;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  // `plain` is the start of the run not yet copied. For `a"b` the loop stops at index 1, appends
  // `a`, sets `plain` to 2 and writes the escape; the append after the loop adds `b`.
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
  }
  out_.append(text.substr(plain));
  out_ += '"';
  return *this;
}

JsonText& JsonText::value(int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 characters hold every 64-bit number
  append_plain(out_, {}, std::string_view(buf, static_cast<size_t>(end - buf)), {});
  return *this;
}

JsonText& JsonText::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonText& JsonText::null() {
  separate();
  out_ += "null";
  return *this;
}

// The text is not checked: it must be one complete value, as its last character decides the next
// comma.
JsonText& JsonText::raw(std::string_view json) {
  separate();
  out_.append(json);
  return *this;
}

std::string pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json_kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected);
}

ArgRead<std::string> read_json_string(const Json& v) {
  if (!v.is_string()) return ArgRead<std::string>::fail(invalid_type(v, "a string"));
  return ArgRead<std::string>::ok(v.get<std::string>());
}

ArgRead<bool> read_json_boolean(const Json& v) {
  if (!v.is_boolean()) return ArgRead<bool>::fail(invalid_type(v, "a boolean"));
  return ArgRead<bool>::ok(v.get<bool>());
}

ArgRead<int64_t> read_json_integer(const Json& v, int64_t min, int64_t max) {
  auto out_of_range = [&] {
    return ArgRead<int64_t>::fail(
        fmt::format("invalid value: {}, expected an integer from {} to {}", describe_json_kind(v), min, max));
  };
  // Tested first because is_number_integer also holds for unsigned numbers. The comparison with
  // INT64_MAX comes before the casts, which would turn 9223372036854775808 into a negative number.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX) || static_cast<int64_t>(u) > max || static_cast<int64_t>(u) < min)
      return out_of_range();
    return ArgRead<int64_t>::ok(static_cast<int64_t>(u));
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < min || n > max) return out_of_range();
    return ArgRead<int64_t>::ok(n);
  }
  return ArgRead<int64_t>::fail(invalid_type(v, "an integer"));
}

ArgRead<uint64_t> read_json_unsigned(const Json& v, uint64_t max, std::string_view range) {
  if (v.is_number_unsigned() && v.get<uint64_t>() <= max) return ArgRead<uint64_t>::ok(v.get<uint64_t>());
  // Holds for negative and too large numbers, so -1, or 300 against a `max` of 255, is an invalid
  // value, while 1.5 or a text is an invalid type.
  if (v.is_number_integer())
    return ArgRead<uint64_t>::fail(fmt::format("invalid value: {}, expected {}", describe_json_kind(v), range));
  return ArgRead<uint64_t>::fail(invalid_type(v, range));
}

ArgRead<std::string> read_json_one_of(const Json& v, const std::vector<std::string_view>& allowed) {
  std::string expected;
  // Three names a, b and c become "`a`, `b` or `c`"; both refusals below use this list.
  for (size_t i = 0; i < allowed.size(); ++i) {
    if (i > 0) expected += i + 1 == allowed.size() ? " or " : ", ";
    expected += fmt::format("`{}`", allowed[i]);
  }
  if (!v.is_string()) return ArgRead<std::string>::fail(invalid_type(v, "one of " + expected));
  const auto& s = v.get_ref<const std::string&>();
  for (const auto& a : allowed)
    if (a == s) return ArgRead<std::string>::ok(s);
  return ArgRead<std::string>::fail(fmt::format("unknown variant `{}`, expected {}", s, expected));
}

}  // namespace quorvel
