/*
 * Carries a command call from its parsed arguments to its one answer. The payload is built from
 * JSON with a repeated member noted as a fault, and the argument readers turn single values into
 * typed ones or a refusal reason. CommandCall looks values up in that payload and guards the reply
 * with a flag, so the first answer wins and later ones are dropped. start_command runs the entry's
 * handler, on the runtime or in place, and afterwards rejects a call left unanswered.
 */
#include "commands/frame.h"

#include <exception>

namespace quorvel {

// With the path {"record", "title"} the fault's key is `record`, the argument to blame, and the
// reason names `title`, the repeated member. An empty path leaves the fault unset.
CommandPayload CommandPayload::of_object(Json args, const std::vector<std::string>& repeated_at) {
  CommandPayload p;
  p.args = std::move(args);
  if (!repeated_at.empty())
    p.fault = ArgFault{repeated_at.front(), fmt::format("duplicate field `{}`", repeated_at.back())};
  return p;
}

CommandPayload CommandPayload::of_json(std::string_view text) {
  auto read = read_json_noting_repeats(text);
  // The null value is no object, so required arguments are answered as missing and optional ones
  // read as empty.
  if (!read) return of_object(Json());
  return of_object(std::move(read->value), read->repeated_at);
}

ArgRead<std::string> TextArg::read(const Json& v) const { return read_json_string(v); }

ArgRead<TextPairArg::value_type> TextPairArg::read(const Json& v) const {
  using R = ArgRead<value_type>;
  if (!v.is_array()) return R::fail(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return R::fail(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  for (const Json& e : v)
    if (!e.is_string()) return R::fail(invalid_type(e, "a string"));
  return R::ok(value_type{v[0].get<std::string>(), v[1].get<std::string>()});
}

ArgRead<SecretString> SecretTextArg::read(Json& v) const {
  if (!v.is_string()) return ArgRead<SecretString>::fail(invalid_type(v, "a string"));
  auto& text = v.get_ref<std::string&>();
  SecretString secret(text);
  // Wiped before clear(), which would set size() to 0 and leave nothing to overwrite. The member
  // stays as an empty text, so a second read would not find the secret.
  secure_zero(text.data(), text.size());
  text.clear();
  return ArgRead<SecretString>::ok(std::move(secret));
}

ArgRead<bool> BoolArg::read(const Json& v) const { return read_json_boolean(v); }

ArgRead<int64_t> IntArg::read(const Json& v) const { return read_json_integer(v, min, max); }

ArgRead<uint64_t> U64Arg::read(const Json& v) const { return read_json_unsigned(v); }

ArgRead<std::vector<std::string>> TextListArg::read(const Json& v) const {
  using R = ArgRead<std::vector<std::string>>;
  if (!v.is_array()) return R::fail(invalid_type(v, "a sequence of strings"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return R::fail(invalid_type(e, "a string"));
    out.push_back(e.get<std::string>());
  }
  return R::ok(std::move(out));
}

ArgRead<std::string> EnumArg::read(const Json& v) const {
  return read_json_one_of(v, std::vector<std::string_view>(allowed.begin(), allowed.end()));
}

ArgRead<Json> JsonArg::read(const Json& v) const {
  if (v.is_null()) return ArgRead<Json>::fail(invalid_type(v, "a JSON value"));
  return ArgRead<Json>::ok(v);
}

// The pointer leads into the call's own payload and is not const, so that SecretTextArg can wipe
// the value in place.
Json* CommandCall::find_member(const std::string& key) {
  Json& args = msg_.payload.args;
  if (!args.is_object()) return nullptr;  // not an object: every key counts as missing
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

void CommandCall::resolve_json(std::string json_text) {
  if (answered_) return;
  answered_ = true;
  msg_.reply->resolve(std::move(json_text));
}

// The text is formed before resolve_json sets the flag, so if that throws the call can still be
// rejected.
void CommandCall::resolve(const OrderedJson& value) { resolve_json(compact_json(value)); }

void CommandCall::reject(const AppError& e) {
  if (answered_) return;
  // The text is formed before the call counts as answered, so a failure here still leaves the
  // fallback answer to the caller.
  std::string text = error_object_text(e);
  answered_ = true;
  msg_.reply->reject(std::move(text));
}

void CommandCall::reject_text(std::string_view text) {
  if (answered_) return;
  answered_ = true;
  msg_.reply->reject_text(text);
}

bool CommandRegistry::add_task(std::string name, TaskHandler handler) {
  // The entry copies the name before it is moved into the key. For a taken name emplace keeps the
  // earlier entry and gives false.
  CommandEntry e{name, AnswerMode::task, std::move(handler), {}};
  return entries_.emplace(std::move(name), std::move(e)).second;
}

bool CommandRegistry::add_sync(std::string name, SyncHandler handler) {
  CommandEntry e{name, AnswerMode::synchronous, {}, std::move(handler)};
  return entries_.emplace(std::move(name), std::move(e)).second;
}

const CommandEntry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const CommandEntry*> CommandRegistry::entries() const {
  std::vector<const CommandEntry*> out;
  for (const auto& [_, e] : entries_) out.push_back(&e);
  return out;
}

namespace {

std::string escaped_message(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {}
  return "unknown failure";
}

void run_task_command(Application& app, const TaskHandler& handler, CommandRequest msg) {
  CommandCall call(app, std::move(msg));
  std::exception_ptr failure;
  try {
    handler(call);
  } catch (...) {
    failure = std::current_exception();
  }
  // Does nothing if the handler answered before it threw; the next line covers a handler that
  // returned without answering.
  if (failure) call.reject(AppError::io(fmt::format("command failed: {}", escaped_message(failure))));
  if (!call.answered()) call.reject(AppError::io("the command ended without an answer"));
}

}  // namespace

void start_command(Application& app, const CommandEntry& entry, CommandRequest msg) {
  if (entry.mode == AnswerMode::task) {
    auto request = std::make_shared<CommandRequest>(std::move(msg));
    // The handler is held by reference, so the registry entry must outlive the task. The request
    // is moved out when the closure runs, so the closure serves one run.
    app.runtime.spawn(
        [app, &handler = entry.task, request]() mutable { run_task_command(app, handler, std::move(*request)); });
    return;
  }
  CommandCall call(app, std::move(msg));
  try {
    entry.sync(call);
  } catch (const std::exception& e) {
    call.reject(AppError::io(fmt::format("command failed: {}", e.what())));
  } catch (...) {
    call.reject(AppError::io("command failed"));
  }
  if (!call.answered()) call.reject(AppError::io("the command ended without an answer"));
}

}  // namespace quorvel
