#include "platform/json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace quorvel {

namespace {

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
        if (depth >= max_depth) throw StrictFault{fmt::format("nesting deeper than {} levels", max_depth)};
        open.push_back({event == E::object_start ? std::optional<std::set<std::string>>(std::in_place) : std::nullopt, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && open.back().names) {
          const auto& name = parsed.template get_ref<const std::string&>();
          open.back().member = name;
          if (open.back().names->insert(name).second) break;
          if (!repeats) throw StrictFault{fmt::format("duplicate field `{}`", name)};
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

std::string canonical_json(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel
