// The command frame: the one pattern of a command task (look up the managed states, read the
// typed arguments, run one closure under the AppState lock as a step of the task, answer with
// compact JSON or the error object) and the registry through which each area adds its commands.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/json.h"
#include "platform/runtime.h"
#include "platform/secret.h"
#include "shell/shell.h"
#include "store/app_state.h"

namespace quorvel {

enum class AnswerMode { task, synchronous };

// A fault of one argument found when the message was read: the top-level member and the reason.
struct ArgFault {
  std::string key;
  std::string reason;
};

// The arguments of one call, read once where the message arrived (window or harness): the argument
// object (a non-object counts as one without members), or a raw-bytes payload.
struct CommandPayload {
  Json args = Json::object();
  bool bytes = false;
  // A repeated member inside the arguments, answered as the argument error of the first read.
  std::optional<ArgFault> fault;

  // The parsed arguments with the path to their first repeated member (`JsonRead::repeated_at`,
  // starting at the top-level argument name); an empty path when none repeats.
  static CommandPayload of_object(Json args, const std::vector<std::string>& repeated_at = {});
  // The one strict read of an argument object's text; unreadable text has no members.
  static CommandPayload of_json(std::string_view text);
  static CommandPayload of_bytes() { return {Json(), true, std::nullopt}; }
};

struct CommandRequest {
  std::string name;
  CommandPayload payload;
  std::shared_ptr<Responder> reply;
};

// Argument kinds. Each has `key`, `value_type` and `read` (of the value, null included).
struct TextArg {
  std::string key;
  using value_type = std::string;
  ArgRead<std::string> read(const Json& v) const;
};
// A text that is a secret (a password, a recovery key): taken into a zeroing buffer, and the
// argument object's copy is overwritten.
struct SecretTextArg {
  std::string key;
  using value_type = SecretString;
  ArgRead<SecretString> read(Json& v) const;
};
struct BoolArg {
  std::string key;
  using value_type = bool;
  ArgRead<bool> read(const Json& v) const;
};
// A whole number within [min, max]; floats (1.0 included) are refused.
struct IntArg {
  std::string key;
  int64_t min = INT64_MIN;
  int64_t max = INT64_MAX;
  using value_type = int64_t;
  ArgRead<int64_t> read(const Json& v) const;
};
struct TextListArg {
  std::string key;
  using value_type = std::vector<std::string>;
  ArgRead<value_type> read(const Json& v) const;
};
// A whole number from 0 to 2^64 - 1; fractions, negatives and texts are refused.
struct U64Arg {
  std::string key;
  using value_type = uint64_t;
  ArgRead<uint64_t> read(const Json& v) const;
};
// One of the listed texts, compared exactly.
struct EnumArg {
  std::string key;
  std::vector<std::string> allowed;
  using value_type = std::string;
  ArgRead<std::string> read(const Json& v) const;
};
// Any JSON value but null.
struct JsonArg {
  std::string key;
  using value_type = Json;
  ArgRead<Json> read(const Json& v) const;
};
// A JSON object read by the record's own reader (which gives the reason on a fault).
template <typename T>
struct RecordArg {
  std::string key;
  std::function<ArgRead<T>(const Json& object)> reader;
  using value_type = T;
  ArgRead<T> read(const Json& v) const {
    if (!v.is_object()) return ArgRead<T>::fail(invalid_type(v, "a map"));
    return reader(v);
  }
};
// Any JSON value (a record that may also come as an array, say) read by the record's own reader.
template <typename T>
struct ValueRecordArg {
  std::string key;
  ArgRead<T> (*reader)(const Json& value);
  using value_type = T;
  ArgRead<T> read(const Json& v) const { return reader(v); }
};
// Any JSON value, null included, taken as it is.
struct AnyJsonArg {
  std::string key;
  using value_type = Json;
  ArgRead<Json> read(const Json& v) const { return ArgRead<Json>::ok(v); }
};
// [first, second]: an array of exactly two texts.
struct TextPairArg {
  std::string key;
  using value_type = std::pair<std::string, std::string>;
  ArgRead<value_type> read(const Json& v) const;
};
// Absent key and null both read as nothing.
template <typename Spec>
struct OptionalArg {
  Spec inner;
  using value_type = std::optional<typename Spec::value_type>;
  const std::string& key_name() const { return inner.key; }
};

inline TextArg text(std::string key) { return {std::move(key)}; }
inline SecretTextArg secret_text(std::string key) { return {std::move(key)}; }
inline OptionalArg<TextArg> optional_text(std::string key) { return {{std::move(key)}}; }
inline BoolArg boolean(std::string key) { return {std::move(key)}; }
inline IntArg integer(std::string key, int64_t min = INT64_MIN, int64_t max = INT64_MAX) {
  return {std::move(key), min, max};
}
inline TextListArg text_list(std::string key) { return {std::move(key)}; }
inline EnumArg one_of(std::string key, std::vector<std::string> allowed) {
  return {std::move(key), std::move(allowed)};
}
inline JsonArg json_value(std::string key) { return {std::move(key)}; }
template <typename T>
RecordArg<T> record(std::string key, std::function<ArgRead<T>(const Json&)> reader) {
  return {std::move(key), std::move(reader)};
}
template <typename Spec>
OptionalArg<Spec> optional(Spec s) {
  return {std::move(s)};
}
template <typename T>
ValueRecordArg<T> value_record(std::string key, ArgRead<T> (*reader)(const Json&)) {
  return {std::move(key), reader};
}

// A command of the manifest as its generated descriptor (`cmd::<name>`, command_args/<area>.h)
// gives it: the name, the answer mode and `args()`, the argument specs in order.
template <typename Cmd>
concept CommandDescriptor = requires {
  { Cmd::name } -> std::convertible_to<std::string_view>;
  { Cmd::mode } -> std::convertible_to<AnswerMode>;
  Cmd::args();
};
template <typename Specs>
struct SpecValues;
template <typename... Specs>
struct SpecValues<std::tuple<Specs...>> {
  using type = std::tuple<typename Specs::value_type...>;
};
// The typed values of a command's arguments, in order.
template <CommandDescriptor Cmd>
using CommandValues = typename SpecValues<std::remove_cvref_t<decltype(Cmd::args())>>::type;

// One command call on its way to its one answer.
class CommandCall {
 public:
  CommandCall(Application& app, CommandRequest msg) : app_(app), msg_(std::move(msg)) {}
  CommandCall(const CommandCall&) = delete;
  CommandCall& operator=(const CommandCall&) = delete;

  Application& app() const { return app_; }
  Runtime& runtime() const { return app_.runtime; }
  Shell& shell() const { return app_.shell; }
  const std::string& name() const { return msg_.name; }
  bool answered() const { return answered_; }

  // The managed state of type T; null after the call was rejected with the state error
  // (naming `arg_name` and the command).
  template <typename T>
  std::shared_ptr<T> state(std::string_view arg_name) {
    auto s = app_.shell.state<T>();
    if (!s) reject_text(fmt::format("state not managed for field `{}` on command `{}`", arg_name, name()));
    return s;
  }

  // One argument; nothing after the call was rejected with the plain-text argument error.
  template <typename Spec>
  std::optional<typename Spec::value_type> arg(const Spec& spec);

  // The arguments in declaration order; the first that cannot be read rejects the call and no
  // later one is read.
  template <typename... Specs>
  std::optional<std::tuple<typename Specs::value_type...>> args(const Specs&... specs) {
    return read_all(std::index_sequence_for<Specs...>{}, specs...);
  }
  // The arguments of the command `Cmd` as its descriptor gives them.
  template <CommandDescriptor Cmd>
  std::optional<CommandValues<Cmd>> args(const Cmd&) {
    return std::apply([this](const auto&... specs) { return this->args(specs...); }, Cmd::args());
  }
  // The one argument of the command `Cmd`.
  template <CommandDescriptor Cmd>
  auto arg(const Cmd&) {
    static_assert(std::tuple_size_v<CommandValues<Cmd>> == 1, "the command has not exactly one argument");
    return arg(std::get<0>(Cmd::args()));
  }

  void resolve_json(std::string json_text);
  void resolve(const OrderedJson& value);
  void reject(const AppError& e);
  void reject_text(std::string_view text);
  // A value in its answer form (Status/void -> null), or the error object.
  template <typename T>
  void answer(const Result<T>& r);

 private:
  // The argument's value; null when absent or when the arguments are not an object.
  Json* find_member(const std::string& key);
  void reject_arg(const std::string& key, const std::string& reason) {
    reject_text(fmt::format("invalid args `{}` for command `{}`: {}", key, name(), reason));
  }
  template <size_t... I, typename... Specs>
  std::optional<std::tuple<typename Specs::value_type...>> read_all(std::index_sequence<I...>, const Specs&... specs) {
    std::tuple<std::optional<typename Specs::value_type>...> vals;
    bool ok = ((std::get<I>(vals) = arg(specs), std::get<I>(vals).has_value()) && ...);
    if (!ok) return std::nullopt;
    return std::tuple<typename Specs::value_type...>(std::move(*std::get<I>(vals))...);
  }

  Application& app_;
  CommandRequest msg_;
  bool answered_ = false;
};

template <typename T>
struct IsOptionalArg : std::false_type {};
template <typename S>
struct IsOptionalArg<OptionalArg<S>> : std::true_type {};

template <typename Spec>
std::optional<typename Spec::value_type> CommandCall::arg(const Spec& spec) {
  constexpr bool kOptional = IsOptionalArg<Spec>::value;
  const std::string& key = [&]() -> const std::string& {
    if constexpr (kOptional) return spec.inner.key;
    else return spec.key;
  }();
  if (msg_.payload.bytes) {
    reject_arg(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", name(),
                                key));
    return std::nullopt;
  }
  if (msg_.payload.fault) {
    reject_arg(msg_.payload.fault->key, msg_.payload.fault->reason);
    return std::nullopt;
  }
  Json* parsed = find_member(key);
  if (!parsed) {
    if constexpr (kOptional) return std::optional<typename Spec::value_type>(std::in_place);
    reject_arg(key, fmt::format("command {} missing required key {}", name(), key));
    return std::nullopt;
  }
  if constexpr (kOptional) {
    if (parsed->is_null()) return std::optional<typename Spec::value_type>(std::in_place);
    auto r = spec.inner.read(*parsed);
    if (!r.value) {
      reject_arg(key, r.reason);
      return std::nullopt;
    }
    return std::optional<typename Spec::value_type>(std::in_place, std::move(*r.value));
  } else {
    auto r = spec.read(*parsed);
    if (!r.value) {
      reject_arg(key, r.reason);
      return std::nullopt;
    }
    return std::move(r.value);
  }
}

template <typename T>
OrderedJson to_answer_json(const T& v) {
  return OrderedJson(v);
}
template <typename T>
OrderedJson to_answer_json(const std::optional<T>& v) {
  return v ? to_answer_json(*v) : OrderedJson(nullptr);
}

template <typename T>
void CommandCall::answer(const Result<T>& r) {
  if (!r.ok()) return reject(r.error());
  if constexpr (std::is_void_v<T>) {
    resolve_json("null");
  } else {
    OrderedJson j;
    try {
      j = to_answer_json(r.value());
    } catch (const std::exception& e) {
      return reject_text(e.what());
    }
    resolve(j);
  }
}

// Runs `op(AppInner&)` under the AppState lock as one step of the calling task (waiting for it;
// the failure mark is ignored). A closure that throws gives `io`, and the lock is left marked.
template <typename Op>
std::invoke_result_t<Op&, AppInner&> with_state_lock(Runtime& rt, const AppStateHandle& state, Op&& op) {
  return run_blocking(rt, [&]() {
    auto guard = state->lock();
    return op(*guard);
  });
}

// The standard command: takes `state`, reads the arguments in order, runs
// op(AppInner&, values...) -> Result<T> under the lock, answers.
template <typename Op, typename... Specs>
void run_standard_command(CommandCall& call, const Op& op, const Specs&... specs) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(specs...);
  if (!values) return;
  call.answer(with_state_lock(call.runtime(), state, [&](AppInner& s) {
    return std::apply([&](auto&... v) { return op(s, std::move(v)...); }, *values);
  }));
}

using TaskHandler = std::function<void(CommandCall&)>;
using SyncHandler = std::function<void(CommandCall&)>;

template <typename Op, typename... Specs>
TaskHandler standard_command(Op op, Specs... specs) {
  return [op, specs...](CommandCall& call) { run_standard_command(call, op, specs...); };
}

// The parameter types of a handler (a function, or a lambda that is not generic), without
// references and const.
template <typename Op>
struct HandlerParams : HandlerParams<decltype(&Op::operator())> {};
template <typename R, typename... P>
struct HandlerParams<R (*)(P...)> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
};
template <typename R, typename C, typename... P>
struct HandlerParams<R (C::*)(P...) const> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
};
template <typename T>
struct PrependInner;
template <typename... V>
struct PrependInner<std::tuple<V...>> {
  using type = std::tuple<AppInner, V...>;
};

// The standard command of `Cmd`: op(AppInner&, values...) takes the manifest's argument values
// exactly, each of its kind's type.
template <CommandDescriptor Cmd, typename Op>
TaskHandler standard_command(const Cmd&, Op op) {
  static_assert(std::is_same_v<typename HandlerParams<Op>::type, typename PrependInner<CommandValues<Cmd>>::type>,
                "the handler's parameters differ from the kinds of the command's arguments in resources/commands.json");
  return std::apply([&op](const auto&... specs) { return standard_command(std::move(op), specs...); }, Cmd::args());
}

struct CommandEntry {
  std::string name;
  AnswerMode mode = AnswerMode::task;
  TaskHandler task;
  SyncHandler sync;
};

// The handlers of the commands written so far, by name. Lives as long as the application.
class CommandRegistry {
 public:
  // False (and nothing changed) when the name is already registered.
  bool add_task(std::string name, TaskHandler handler);
  bool add_sync(std::string name, SyncHandler handler);
  // The handler of the manifest's command `Cmd` with its answer mode: a standard command's
  // op(AppInner&, values...), or one that takes the call and reads `call.args(cmd::<name>)`.
  template <CommandDescriptor Cmd, typename Handler>
  bool add(const Cmd& cmd, Handler handler) {
    TaskHandler run;
    if constexpr (std::is_invocable_v<Handler&, CommandCall&>) run = std::move(handler);
    else run = standard_command(cmd, std::move(handler));
    if constexpr (Cmd::mode == AnswerMode::synchronous) return add_sync(std::string(Cmd::name), std::move(run));
    else return add_task(std::string(Cmd::name), std::move(run));
  }
  const CommandEntry* find(std::string_view name) const;
  std::vector<const CommandEntry*> entries() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

// Starts one call: a task command as a task on the runtime, a synchronous one now.
// Every call is answered once; a handler that ends without answering (or throws) gives `io`.
void start_command(Application& app, const CommandEntry& entry, CommandRequest msg);

}  // namespace quorvel
