// Readers of argument records: named members of one JSON object, and JSON arrays of records or
// whole numbers, each giving the value or the refusal reason of the argument error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/frame.h"

namespace quorvel {

// Reads named members of one JSON object; the first refusal is kept and later reads do nothing.
class MemberReader {
 public:
  explicit MemberReader(const Json& object) : o_(object) {}

  bool ok() const { return reason_.empty(); }
  const std::string& reason() const { return reason_; }

  // A required member read by an argument reader of the frame.
  template <typename Spec>
  void required(const char* name, const Spec& spec, typename Spec::value_type& out) {
    if (!ok()) return;
    const Json* v = find(name);
    if (!v) return fail(fmt::format("missing field `{}`", name));
    auto r = spec.read(*v);
    if (!r.value) return fail(r.reason);
    out = std::move(*r.value);
  }
  // An optional member: absent and null both leave `out` empty.
  template <typename Spec>
  void optional(const char* name, const Spec& spec, std::optional<typename Spec::value_type>& out) {
    if (!ok()) return;
    const Json* v = find(name);
    if (!v || v->is_null()) return;
    auto r = spec.read(*v);
    if (!r.value) return fail(r.reason);
    out = std::move(*r.value);
  }
  void optional_text(const char* name, std::optional<std::string>& out) { optional(name, TextArg{name}, out); }

 private:
  const Json* find(const char* name) const {
    auto it = o_.find(name);
    return it == o_.end() ? nullptr : &*it;
  }
  void fail(std::string reason) { reason_ = std::move(reason); }

  const Json& o_;
  std::string reason_;
};

template <typename T>
ArgRead<T> finish(const MemberReader& r, T value) {
  if (!r.ok()) return ArgRead<T>::fail(r.reason());
  return ArgRead<T>::ok(std::move(value));
}

// A JSON array whose every element the element spec reads (the empty array included).
template <typename Spec>
struct ListOf {
  std::string key;
  Spec element;
  using value_type = std::vector<typename Spec::value_type>;
  ArgRead<value_type> read(const Json& v) const {
    return read_json_list<typename Spec::value_type>(v, [this](const Json& e) { return element.read(e); });
  }
};

template <typename Spec>
ListOf<Spec> list_of(std::string key, Spec element) {
  return {std::move(key), std::move(element)};
}

}  // namespace quorvel
