#include "platform/json.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace quorvel {

namespace {

struct StrictFault {
  std::string message;
};

template <typename J>
Result<J> parse_strict(std::string_view text, int max_depth) {
  // One set of seen names per open object; arrays push an empty marker to keep depths aligned.
  std::vector<std::optional<std::set<std::string>>> open;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start:
        if (depth >= max_depth) throw StrictFault{fmt::format("nesting deeper than {} levels", max_depth)};
        open.emplace_back(std::set<std::string>{});
        break;
      case E::array_start:
        if (depth >= max_depth) throw StrictFault{fmt::format("nesting deeper than {} levels", max_depth)};
        open.emplace_back(std::nullopt);
        break;
      case E::object_end:
      case E::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case E::key:
        if (!open.empty() && open.back()) {
          const auto& name = parsed.template get_ref<const std::string&>();
          if (!open.back()->insert(name).second) throw StrictFault{fmt::format("duplicate field `{}`", name)};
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
