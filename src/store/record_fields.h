// Field tables: each answered record described once, as its members in answer order, each with its
// JSON name, the SQL expression that reads it (empty when no row holds it) and its kind. The
// select list, the row reader and the answer JSON come from the table, and the page's answer
// schemas are generated from the same tables (tools/generate_page_records.mjs reads them), so a
// table is written in the form below, one field per entry:
//
//   inline constexpr Field<Note> kNoteFields[] = {
//       field::text<&Note::id>("id", "n.id"),
//       field::opt_text<&Note::case_id>("case_id", "n.case_id"),
//       field::integer<&Note::revision_count>("revision_count"),
//   };
//
// Kinds and their members: text (std::string), opt_text (optional string), integer (int64_t),
// opt_integer, boolean (bool; 0/1 in a row), real (double), opt_real, one_of<M, Values> (a text
// from the `std::string_view` array Values), opt_one_of, json<M, Schema> (a Json member, stored as
// JSON text; Schema names the page's shape of it, "unknown" where it has none), texts (vector of
// strings), count_map (std::map<std::string, int64_t>, an object of numbers), record<M, Table>
// (a nested record), opt_record, records<M, Table> (a vector of nested records), inline_record<M,
// Table> (a nested record whose members stand in the answer object itself, in its place), natural
// (uint32_t or uint64_t, filled by code). A one_of member may also be an enum (opt_one_of: an
// optional enum), standing for the entry of Values at its position; a stored text not in Values
// reads as the first. A json field's Schema may also name a record with a table: that record or
// null.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"

namespace quorvel {

enum class FieldKind {
  text,
  opt_text,
  integer,
  opt_integer,
  boolean,
  real,
  opt_real,
  one_of,
  opt_one_of,
  natural,
  json,
  texts,
  count_map,
  record,
  opt_record,
  records,
  inline_record,
};

template <typename R>
struct Field {
  using Record = R;
  std::string_view name;
  std::string_view column;  // empty: not read from a row
  FieldKind kind;
  std::string_view page_schema;  // json: the page's name of the value's shape
  Status (*read)(const Statement& row, int col, R& out);
  OrderedJson (*json)(const R& r);
  void (*text)(const R& r, JsonText& out);
  // Reads the member `name` of `object` into `out`; the reason when it is refused, else empty.
  std::string (*from_json)(const Json& object, std::string_view name, R& out);
};

template <typename R>
using Fields = std::span<const Field<R>>;

template <typename R>
OrderedJson record_json(const R& r, std::type_identity_t<Fields<R>> fields);
template <typename R>
ArgRead<R> record_from_json(const Json& value, std::type_identity_t<Fields<R>> fields);
template <typename R>
void write_record(JsonText& out, const R& r, std::type_identity_t<Fields<R>> fields);

namespace field_detail {

template <auto M>
struct Member;
template <typename C, typename T, T C::*M>
struct Member<M> {
  using record = C;
  using type = T;
};
template <auto M>
using RecordOf = typename Member<M>::record;
template <auto M>
using TypeOf = typename Member<M>::type;

template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {};

Result<double> read_real(const Statement& row, int col);
Result<std::optional<double>> read_opt_real(const Statement& row, int col);
// A stored JSON text; NULL reads as null and unreadable text is `database` naming the column.
Result<Json> read_json_text(const Statement& row, int col);
OrderedJson ordered(const Json& v);

// The record's name as the page knows it: its C++ name without namespaces.
template <typename T>
std::string_view record_name() {
  std::string_view s = __PRETTY_FUNCTION__;  // "... [with T = quorvel::Name; ...]"
  const size_t start = s.find("T = ") + 4;
  s = s.substr(start, s.find_first_of(";]", start) - start);
  const size_t colon = s.rfind("::");
  return colon == std::string_view::npos ? s : s.substr(colon + 2);
}

// The member `name` of an object, or nothing.
const Json* find_member(const Json& object, std::string_view name);
std::string missing_member(std::string_view name);
std::string struct_length_reason(size_t length, std::string_view record, size_t fields);
ArgRead<double> read_json_real(const Json& v);

// One present value read as the member type `T` (not an optional).
template <typename T>
ArgRead<T> value_from_json(const Json& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return read_json_string(v);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return read_json_integer(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_json_boolean(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_json_real(v);
  } else if constexpr (std::is_same_v<T, Json>) {
    return ArgRead<Json>::ok(v);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return read_json_unsigned(v);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    auto n = read_json_unsigned(v, UINT32_MAX, "u32");
    if (!n.value) return ArgRead<T>::fail(std::move(n.reason));
    return ArgRead<T>::ok(static_cast<uint32_t>(*n.value));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return read_json_list<std::string>(v, read_json_string);
  } else {
    static_assert(std::is_same_v<T, std::map<std::string, int64_t>>);
    if (!v.is_object()) return ArgRead<T>::fail(invalid_type(v, "a map"));
    T out;
    for (const auto& [key, e] : v.items()) {
      auto n = read_json_integer(e);
      if (!n.value) return ArgRead<T>::fail(std::move(n.reason));
      out.emplace(key, *n.value);
    }
    return ArgRead<T>::ok(std::move(out));
  }
}

// The member into `slot` by `read` (a present value to ArgRead<T>): an optional slot takes absent
// and null as nothing, any other slot needs the member.
template <typename T, typename Read>
std::string member_from_json(const Json& object, std::string_view name, T& slot, const Read& read) {
  const Json* v = find_member(object, name);
  if constexpr (Optional<T>::value) {
    if (!v || v->is_null()) {
      slot.reset();
      return {};
    }
  } else {
    if (!v) return missing_member(name);
  }
  auto r = read(*v);
  if (!r.value) return std::move(r.reason);
  slot = std::move(*r.value);
  return {};
}

template <typename T>
struct Plain {
  using type = T;
};
template <typename T>
struct Plain<std::optional<T>> {
  using type = T;
};

template <auto M>
std::string plain_from_json(const Json& object, std::string_view name, RecordOf<M>& out) {
  return member_from_json(object, name, out.*M, value_from_json<typename Plain<TypeOf<M>>::type>);
}

template <typename R>
Status no_read(const Statement&, int, R&) {
  return ok_status();
}

template <typename T>
inline constexpr bool kColumnType = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                                    std::is_same_v<T, int64_t> || std::is_same_v<T, std::optional<int64_t>> ||
                                    std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                                    std::is_same_v<T, std::optional<double>> || std::is_same_v<T, Json>;

template <auto M>
Status read_column(const Statement& row, int col, RecordOf<M>& out) {
  using T = TypeOf<M>;
  auto& slot = out.*M;
  // Texts are copied into the member's own storage, so a record read again reuses it.
  if constexpr (std::is_same_v<T, std::string>) {
    QV_ASSIGN(std::string_view text, row.required_text_view(col));
    slot.assign(text);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (row.is_null(col)) {
      slot.reset();
    } else {
      QV_ASSIGN(std::string_view text, row.required_text_view(col));
      if (slot) {
        slot->assign(text);
      } else {
        slot.emplace(text);
      }
    }
  } else if constexpr (std::is_same_v<T, int64_t>) {
    QV_ASSIGN(slot, row.required_int(col));
  } else if constexpr (std::is_same_v<T, std::optional<int64_t>>) {
    QV_ASSIGN(slot, row.nullable_int(col));
  } else if constexpr (std::is_same_v<T, bool>) {
    QV_ASSIGN(int64_t v, row.required_int(col));
    slot = v != 0;
  } else if constexpr (std::is_same_v<T, double>) {
    QV_ASSIGN(slot, read_real(row, col));
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    QV_ASSIGN(slot, read_opt_real(row, col));
  } else if constexpr (std::is_same_v<T, Json>) {
    QV_ASSIGN(slot, read_json_text(row, col));
  }
  return ok_status();
}

template <auto M>
OrderedJson plain_json(const RecordOf<M>& r) {
  const auto& v = r.*M;
  if constexpr (std::is_same_v<TypeOf<M>, Json>) {
    return ordered(v);
  } else if constexpr (Optional<TypeOf<M>>::value) {
    return json_or_null(v);
  } else {
    return OrderedJson(v);
  }
}

template <auto M>
void plain_text(const RecordOf<M>& r, JsonText& out) {
  using T = TypeOf<M>;
  const auto& v = r.*M;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                std::is_same_v<T, int64_t> || std::is_same_v<T, std::optional<int64_t>> || std::is_same_v<T, bool>) {
    out.value(v);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    out.begin_array();
    for (const std::string& s : v) out.value(s);
    out.end_array();
  } else if constexpr (std::is_same_v<T, std::map<std::string, int64_t>>) {
    out.begin_object();
    for (const auto& entry : v) out.member(entry.first, entry.second);
    out.end_object();
  } else {
    out.raw(compact_json(plain_json<M>(r)));
  }
}

template <auto M, FieldKind K, typename... Allowed>
constexpr Field<RecordOf<M>> plain(std::string_view name, std::string_view column, std::string_view page_schema = {}) {
  static_assert((std::is_same_v<TypeOf<M>, Allowed> || ...), "the member's type does not fit the field's kind");
  using R = RecordOf<M>;
  Status (*read)(const Statement&, int, R&) = &no_read<R>;
  if constexpr (kColumnType<TypeOf<M>>) {
    if (!column.empty()) read = &read_column<M>;
  }
  return {name, column, K, page_schema, read, &plain_json<M>, &plain_text<M>, &plain_from_json<M>};
}

template <auto M, const auto& Table>
OrderedJson nested_json(const RecordOf<M>& r) {
  const auto& v = r.*M;
  using T = TypeOf<M>;
  if constexpr (Optional<T>::value) {
    return v ? record_json(*v, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table))
             : OrderedJson(nullptr);
  } else if constexpr (requires { v.begin(); }) {
    OrderedJson a = OrderedJson::array();
    for (const auto& e : v)
      a.push_back(record_json(e, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table)));
    return a;
  } else {
    return record_json(v, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table));
  }
}

template <auto M, const auto& Table>
void nested_text(const RecordOf<M>& r, JsonText& out) {
  const auto& v = r.*M;
  using T = TypeOf<M>;
  if constexpr (Optional<T>::value) {
    if (v) {
      write_record(out, *v, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table));
    } else {
      out.null();
    }
  } else if constexpr (requires { v.begin(); }) {
    out.begin_array();
    for (const auto& e : v)
      write_record(out, e, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table));
    out.end_array();
  } else {
    write_record(out, v, Fields<typename std::remove_cvref_t<decltype(Table[0])>::Record>(Table));
  }
}

template <auto M, const auto& Table>
void inline_text(const RecordOf<M>& r, JsonText& out) {
  for (const auto& f : Table) {
    out.key(f.name);
    f.text(r.*M, out);
  }
}

template <auto M, const auto& Table>
std::string nested_from_json(const Json& object, std::string_view name, RecordOf<M>& out) {
  using Nested = typename std::remove_cvref_t<decltype(Table[0])>::Record;
  auto read = [](const Json& v) { return record_from_json<Nested>(v, Table); };
  using T = TypeOf<M>;
  if constexpr (requires(T v) { v.begin(); }) {
    return member_from_json(object, name, out.*M, [&](const Json& v) { return read_json_list<Nested>(v, read); });
  } else {
    return member_from_json(object, name, out.*M, read);
  }
}

// An inline record's members stand in the object itself.
template <auto M, const auto& Table>
std::string inline_from_json(const Json& object, std::string_view, RecordOf<M>& out) {
  for (const auto& f : Table) {
    std::string reason = f.from_json(object, f.name, out.*M);
    if (!reason.empty()) return reason;
  }
  return {};
}

template <auto M, const auto& Table, FieldKind K, typename Expected>
constexpr Field<RecordOf<M>> nested(std::string_view name) {
  static_assert(std::is_same_v<TypeOf<M>, Expected>, "the member's type does not fit the field's kind");
  using R = RecordOf<M>;
  return {name, {}, K, {}, &no_read<R>, &nested_json<M, Table>, &nested_text<M, Table>, &nested_from_json<M, Table>};
}

template <typename T>
struct EnumOf {
  static constexpr bool value = std::is_enum_v<T>;
};
template <typename T>
struct EnumOf<std::optional<T>> {
  static constexpr bool value = std::is_enum_v<T>;
};

template <typename E, const auto& Values>
E enum_value(std::string_view text) {
  for (size_t i = 0; i < std::size(Values); ++i) {
    if (Values[i] == text) return static_cast<E>(i);
  }
  return static_cast<E>(0);
}

template <auto M, const auto& Values>
Status read_enum(const Statement& row, int col, RecordOf<M>& out) {
  using T = TypeOf<M>;
  if constexpr (Optional<T>::value) {
    if (row.is_null(col)) {
      out.*M = T();
    } else {
      QV_ASSIGN(std::string_view text, row.required_text_view(col));
      out.*M = T(enum_value<typename T::value_type, Values>(text));
    }
  } else {
    QV_ASSIGN(std::string_view text, row.required_text_view(col));
    out.*M = enum_value<T, Values>(text);
  }
  return ok_status();
}

template <auto M, const auto& Values>
std::optional<std::string_view> enum_text_of(const RecordOf<M>& r) {
  const auto& v = r.*M;
  if constexpr (Optional<TypeOf<M>>::value) {
    if (!v) return std::nullopt;
    return Values[static_cast<size_t>(*v)];
  } else {
    return Values[static_cast<size_t>(v)];
  }
}

template <auto M, const auto& Values>
OrderedJson enum_json(const RecordOf<M>& r) {
  const auto text = enum_text_of<M, Values>(r);
  return text ? OrderedJson(std::string(*text)) : OrderedJson(nullptr);
}

template <auto M, const auto& Values>
void enum_text(const RecordOf<M>& r, JsonText& out) {
  const auto text = enum_text_of<M, Values>(r);
  if (text) {
    out.value(*text);
  } else {
    out.null();
  }
}

// A text of `Values` into a text or enum member (either optional).
template <auto M, const auto& Values>
std::string one_of_from_json(const Json& object, std::string_view name, RecordOf<M>& out) {
  using T = typename Plain<TypeOf<M>>::type;
  return member_from_json(object, name, out.*M, [](const Json& v) {
    auto text = read_json_one_of(v, std::vector<std::string_view>(std::begin(Values), std::end(Values)));
    if constexpr (std::is_enum_v<T>) {
      if (!text.value) return ArgRead<T>::fail(std::move(text.reason));
      return ArgRead<T>::ok(enum_value<T, Values>(*text.value));
    } else {
      return text;
    }
  });
}

template <auto M, const auto& Values, FieldKind K>
constexpr Field<RecordOf<M>> enumerated(std::string_view name, std::string_view column) {
  static_assert(EnumOf<TypeOf<M>>::value && Optional<TypeOf<M>>::value == (K == FieldKind::opt_one_of),
                "the member's type does not fit the field's kind");
  using R = RecordOf<M>;
  Status (*read)(const Statement&, int, R&) = &no_read<R>;
  if (!column.empty()) read = &read_enum<M, Values>;
  return {name, column, K, {}, read, &enum_json<M, Values>, &enum_text<M, Values>, &one_of_from_json<M, Values>};
}

}  // namespace field_detail

// The table's entries, one constructor per kind; the member's type must be the kind's.
namespace field {

template <auto M>
constexpr auto text(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::text, std::string>(name, column);
}
template <auto M>
constexpr auto opt_text(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::opt_text, std::optional<std::string>>(name, column);
}
template <auto M>
constexpr auto integer(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::integer, int64_t>(name, column);
}
template <auto M>
constexpr auto opt_integer(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::opt_integer, std::optional<int64_t>>(name, column);
}
template <auto M>
constexpr auto boolean(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::boolean, bool>(name, column);
}
template <auto M>
constexpr auto real(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::real, double>(name, column);
}
template <auto M>
constexpr auto opt_real(std::string_view name, std::string_view column = {}) {
  return field_detail::plain<M, FieldKind::opt_real, std::optional<double>>(name, column);
}
// A text that is one of `Values` (an array of std::string_view, which the page's schema lists).
// The member is a std::string, or an enum whose values stand in the order of `Values`.
template <auto M, const auto& Values>
constexpr auto one_of(std::string_view name, std::string_view column = {}) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(Values[0])>, std::string_view>);
  if constexpr (field_detail::EnumOf<field_detail::TypeOf<M>>::value) {
    return field_detail::enumerated<M, Values, FieldKind::one_of>(name, column);
  } else {
    auto f = field_detail::plain<M, FieldKind::one_of, std::string>(name, column);
    f.from_json = &field_detail::one_of_from_json<M, Values>;
    return f;
  }
}
template <auto M, const auto& Values>
constexpr auto opt_one_of(std::string_view name, std::string_view column = {}) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(Values[0])>, std::string_view>);
  if constexpr (field_detail::EnumOf<field_detail::TypeOf<M>>::value) {
    return field_detail::enumerated<M, Values, FieldKind::opt_one_of>(name, column);
  } else {
    auto f = field_detail::plain<M, FieldKind::opt_one_of, std::optional<std::string>>(name, column);
    f.from_json = &field_detail::one_of_from_json<M, Values>;
    return f;
  }
}
// A non-negative count or size that code fills.
template <auto M>
constexpr auto natural(std::string_view name) {
  return field_detail::plain<M, FieldKind::natural, uint32_t, uint64_t>(name, {});
}
// Any JSON value; `page_schema` is the page's name of its shape ("unknown" where it has none).
template <auto M>
constexpr auto json(std::string_view name, std::string_view column, std::string_view page_schema) {
  return field_detail::plain<M, FieldKind::json, Json>(name, column, page_schema);
}
template <auto M>
constexpr auto texts(std::string_view name) {
  return field_detail::plain<M, FieldKind::texts, std::vector<std::string>>(name, {});
}
template <auto M>
constexpr auto count_map(std::string_view name) {
  return field_detail::plain<M, FieldKind::count_map, std::map<std::string, int64_t>>(name, {});
}
template <auto M, const auto& Table>
constexpr auto record(std::string_view name) {
  using T = std::remove_cvref_t<decltype(std::declval<field_detail::RecordOf<M>&>().*M)>;
  return field_detail::nested<M, Table, FieldKind::record, T>(name);
}
template <auto M, const auto& Table>
constexpr auto opt_record(std::string_view name) {
  using T = std::remove_cvref_t<decltype(std::declval<field_detail::RecordOf<M>&>().*M)>;
  static_assert(field_detail::Optional<T>::value, "an optional record's member is a std::optional");
  return field_detail::nested<M, Table, FieldKind::opt_record, T>(name);
}
template <auto M, const auto& Table>
constexpr auto records(std::string_view name) {
  using T = std::remove_cvref_t<decltype(std::declval<field_detail::RecordOf<M>&>().*M)>;
  static_assert(
      requires(T v) { v.begin(); }, "a records member is a std::vector of records");
  return field_detail::nested<M, Table, FieldKind::records, T>(name);
}
// The nested record's members written in this record's object, at the entry's place; `name`
// names the entry only.
template <auto M, const auto& Table>
constexpr auto inline_record(std::string_view name) {
  using T = std::remove_cvref_t<decltype(std::declval<field_detail::RecordOf<M>&>().*M)>;
  static_assert(std::is_same_v<T, typename std::remove_cvref_t<decltype(Table[0])>::Record>,
                "an inline record's member is a record of the table");
  auto f = field_detail::nested<M, Table, FieldKind::inline_record, T>(name);
  f.text = &field_detail::inline_text<M, Table>;
  f.from_json = &field_detail::inline_from_json<M, Table>;
  return f;
}

}  // namespace field

// ", "-separated SQL expressions of the fields read from a row, in table order.
template <typename R>
std::string select_list(Fields<R> fields) {
  std::string out;
  for (const Field<R>& f : fields) {
    if (f.column.empty()) continue;
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

// The record from a row of a SELECT whose columns from `first` on are `select_list(fields)`;
// answers the index of the column after them.
template <typename R>
Result<int> read_fields(const Statement& row, std::type_identity_t<Fields<R>> fields, R& out, int first = 0) {
  int col = first;
  for (const Field<R>& f : fields) {
    if (f.column.empty()) continue;
    QV_TRY(f.read(row, col, out));
    ++col;
  }
  return col;
}
template <typename R>
Result<R> read_record(const Statement& row, Fields<R> fields) {
  R out{};
  QV_TRY(read_fields(row, fields, out));
  return out;
}
template <typename R, size_t N>
std::string select_list(const Field<R> (&fields)[N]) {
  return select_list(Fields<R>(fields));
}
template <typename R, size_t N>
Result<R> read_record(const Statement& row, const Field<R> (&fields)[N]) {
  return read_record(row, Fields<R>(fields));
}

// A text fixed at compile time, as a template argument.
template <size_t N>
struct SqlText {
  char text[N]{};
  constexpr SqlText(const char (&s)[N]) {  // NOLINT(google-explicit-constructor): written as a literal
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The select list of `Table`, then the SQL expressions `Extra` (read from the column index
// `read_fields` answers on), built once: `table_columns<kAttachmentFields, "a.kind">()`.
template <const auto& Table, SqlText... Extra>
const std::string& table_columns() {
  static const std::string columns = [] {
    std::string out = select_list(Table);
    ((out += out.empty() ? "" : ", ", out += Extra.view()), ...);
    return out;
  }();
  return columns;
}

// The records of "SELECT <the table's columns> <rest>", `args` bound as ?1, ?2, ...
template <const auto& Table, typename... Args>
auto select_records(const Database& db, std::string_view rest, const Args&... args)
    -> Result<std::vector<typename std::remove_cvref_t<decltype(Table[0])>::Record>> {
  QV_ASSIGN(Statement st, db.prepare("SELECT " + table_columns<Table>() + " " + std::string(rest)));
  st.bind_all(args...);
  return collect_rows(st, [](const Statement& row) { return read_record(row, Table); });
}
// The one record of the same; `not_found` naming `what` when there is no row.
template <const auto& Table, typename... Args>
auto select_record(const Database& db, std::string_view what, std::string_view rest, const Args&... args)
    -> Result<typename std::remove_cvref_t<decltype(Table[0])>::Record> {
  QV_ASSIGN(Statement st, db.prepare("SELECT " + table_columns<Table>() + " " + std::string(rest)));
  st.bind_all(args...);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found(std::string(what));
  return read_record(st, Table);
}

// The answer object: every field, in table order.
template <typename R>
OrderedJson record_json(const R& r, std::type_identity_t<Fields<R>> fields) {
  OrderedJson j = OrderedJson::object();
  for (const Field<R>& f : fields) {
    if (f.kind == FieldKind::inline_record) {
      OrderedJson members = f.json(r);
      for (auto& [key, value] : members.items()) j[key] = std::move(value);
    } else {
      j[std::string(f.name)] = f.json(r);
    }
  }
  return j;
}
// The same object written straight into answer text.
template <typename R>
void write_record(JsonText& out, const R& r, std::type_identity_t<Fields<R>> fields) {
  out.begin_object();
  for (const Field<R>& f : fields) {
    if (f.kind != FieldKind::inline_record) out.key(f.name);
    f.text(r, out);
  }
  out.end_object();
}
// The record read from JSON by its table's member names, as an argument record is read: an object,
// or (for a table without inline records) an array of one element per field in table order. Members are read in table
// order and the first refusal is the reason: a missing member whose kind is not optional, a value of another type than
// the kind's, a text not among a one_of's values, a whole number outside the member's range. An optional kind takes an
// absent member and null as nothing; members the table does not name are passed over.
template <typename R>
ArgRead<R> record_from_json(const Json& value, std::type_identity_t<Fields<R>> fields) {
  Json listed;
  const Json* object = &value;
  const bool flat =
      std::none_of(fields.begin(), fields.end(), [](const Field<R>& f) { return f.kind == FieldKind::inline_record; });
  if (value.is_array() && flat) {
    if (value.size() != fields.size())
      return ArgRead<R>::fail(
          field_detail::struct_length_reason(value.size(), field_detail::record_name<R>(), fields.size()));
    listed = Json::object();
    for (size_t i = 0; i < fields.size(); ++i) listed[std::string(fields[i].name)] = value[i];
    object = &listed;
  } else if (!value.is_object()) {
    return ArgRead<R>::fail(invalid_type(value, "a map"));
  }
  R out{};
  for (const Field<R>& f : fields) {
    std::string reason = f.from_json(*object, f.name, out);
    if (!reason.empty()) return ArgRead<R>::fail(std::move(reason));
  }
  return ArgRead<R>::ok(std::move(out));
}
template <typename R, size_t N>
ArgRead<R> record_from_json(const Json& value, const Field<R> (&fields)[N]) {
  return record_from_json<R>(value, Fields<R>(fields));
}

// The records as a JSON array, or as its text without a value tree.
template <typename R>
OrderedJson records_json(const std::vector<R>& rows, std::type_identity_t<Fields<R>> fields) {
  OrderedJson a = OrderedJson::array();
  for (const R& r : rows) a.push_back(record_json(r, fields));
  return a;
}
template <typename R>
std::string records_text(const std::vector<R>& rows, std::type_identity_t<Fields<R>> fields) {
  JsonText out;
  out.begin_array();
  for (const R& r : rows) write_record(out, r, fields);
  out.end_array();
  return out.take();
}

}  // namespace quorvel
