// get_profile and update_profile.
#include "commands/app_commands.h"
#include "command_args/application.h"

namespace quorvel {

namespace {

// A failed load leaves through `QV_ASSIGN`, so `record_json` sees only a loaded profile.
Result<OrderedJson> get_profile(AppInner& s) {
  QV_ASSIGN(Profile p, load_profile(store_db(s)));
  return record_json(p, kProfileFields);
}

// Answers with the profile `save_profile` returns, not with the input. The time source comes from
// the inner state.
Result<OrderedJson> update_profile(AppInner& s, ProfileInput input) {
  QV_ASSIGN(Profile p, save_profile(store_db(s), *s.clock, input));
  return record_json(p, kProfileFields);
}

}  // namespace

ArgRead<ProfileInput> read_profile_input(const Json& object) {
  ProfileInput in;
  // Pairs each member name with its target so one loop reads all four. The order decides which
  // problem is reported when several members are bad: without "email" and "firm_name", the answer
  // names `email`.
  const std::pair<const char*, std::string*> members[] = {{"full_name", &in.full_name},
                                                          {"email", &in.email},
                                                          {"firm_name", &in.firm_name},
                                                          {"bar_number", &in.bar_number}};
  for (const auto& [name, target] : members) {
    auto it = object.find(name);
    // Only absence is caught here. A member that is present but null goes on to `TextArg`, which
    // gives its own reason.
    if (it == object.end()) return ArgRead<ProfileInput>::fail(fmt::format("missing field `{}`", name));
    auto r = TextArg{name}.read(*it);
    if (!r.value) return ArgRead<ProfileInput>::fail(r.reason);
    *target = std::move(*r.value);
  }
  return ArgRead<ProfileInput>::ok(std::move(in));
}

void register_profile_commands(CommandRegistry& registry) {
  registry.add(cmd::get_profile, get_profile);
  registry.add(cmd::update_profile, update_profile);
}

}  // namespace quorvel
