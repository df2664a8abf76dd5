// The pending-file flow and its commands: pick_files, attachment_name_clashes, import_pending.
#include "commands/pending_files.h"

#include <algorithm>

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "core/common/search_text.h"
#include "platform/random.h"
#include "platform/text.h"
#include "shell/window_events.h"
#include "store/data_dir.h"
#include "command_args/attachments.h"

namespace quorvel {

namespace {

// Both sides of a comparison must go through this key, or equal names would be missed.
std::string clash_key(std::string_view name) { return normalize_text(trim_unicode(name)); }

// One row per sent name whose key equals that of an existing attachment (the first, newest, wins).
std::vector<NameClash> name_clashes(const std::vector<Attachment>& existing, const std::vector<std::string>& names) {
  // Computed once and kept in the order of `existing`, so a position found in `keys` is also the
  // position of the attachment.
  std::vector<std::string> keys;
  keys.reserve(existing.size());
  for (const Attachment& a : existing) keys.push_back(clash_key(a.filename));
  std::vector<NameClash> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string key = clash_key(names[i]);
    // For existing keys [b, a, a] and sent names [a, c], the search for `a` stops at position 1
    // and gives one row with index 0; `c` gives none.
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) continue;
    const Attachment& a = existing[static_cast<size_t>(it - keys.begin())];
    out.push_back(NameClash{static_cast<int64_t>(i), names[i], a.id, a.filename, a.created_at});
  }
  return out;
}

Result<OrderedJson> clashes_under_lock(AppState& state, const std::string& archive_id,
                                       const std::optional<std::string>& case_id,
                                       const std::vector<std::string>& names) {
  // The case id is taken as it is: "general" or "all" name a case here, not a filter.
  const CaseScope scope = case_id ? CaseScope{CaseScope::Kind::one_case, *case_id}
                                  : CaseScope{CaseScope::Kind::general, {}};
  // Held until the return, so the query and the comparison see one state.
  auto guard = state.lock();
  QV_ASSIGN(std::vector<Attachment> existing, query_attachments(store_context(*guard), archive_id, scope));
  return records_json(name_clashes(existing, names), kNameClashFields);
}

void attachment_name_clashes(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(cmd::attachment_name_clashes);
  if (!values) return;
  call.answer(clashes_under_lock(*state, std::get<0>(*values), std::get<1>(*values), std::get<2>(*values)));
}

void pick_files(CommandCall& call) {
  Shell& shell = call.shell();
  auto chosen = run_blocking(call.runtime(), [&shell]() {
    return shell.pick_files_dialog(OpenDialogRequest{true, {}});
  });
  // A failed dialog is an error, but an empty choice is not: that, a choice without regular files
  // and a set that could not be registered are all answered with null.
  if (!chosen) {
    call.reject(chosen.error());
    return;
  }
  std::optional<PendingFiles> files;
  if (*chosen) {
    std::vector<std::filesystem::path> kept = keep_regular_files(**chosen);
    if (!kept.empty()) files = register_pending_files(call.app(), std::move(kept));
  }
  call.resolve(files ? record_json(*files, kPendingFilesFields) : OrderedJson(nullptr));
}

void import_pending(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto pending = call.state<Pending>("pending");
  if (!pending) return;
  auto values = call.args(cmd::import_pending);
  if (!values) return;
  // Taking the set uses the token up, so it comes after the states and arguments have been read: a
  // call refused for those leaves the files pending.
  auto taken = take_pending_paths(*pending, std::get<0>(*values));
  if (!taken) {
    call.reject(taken.error());
    return;
  }
  // Skipping comes before the size check, so kImportMaxFiles counts just the files that will be
  // imported. If all are skipped the answer is an empty array.
  std::vector<std::filesystem::path> paths = without_skipped(std::move(taken).value(), std::get<3>(*values));
  if (paths.empty()) {
    call.resolve(OrderedJson::array());
    return;
  }
  if (paths.size() > kImportMaxFiles) {
    call.reject(AppError::validation("too many files"));
    return;
  }
  auto imported = run_blocking(call.runtime(),
                               [&] { return import_files(*state, std::get<1>(*values), std::get<2>(*values), paths); });
  if (!imported) {
    call.reject(imported.error());
    return;
  }
  call.resolve(records_json(*imported, kAttachmentFields));
}

}  // namespace

// Replaces an earlier pending set, whose token then no longer matches. Nothing is returned, and
// the earlier set stays, when the state is not managed or no token could be drawn.
std::optional<PendingFiles> register_pending_files(Application& app, std::vector<std::filesystem::path> paths) {
  auto pending = app.shell.state<Pending>();
  if (!pending) return std::nullopt;
  auto token = random_token53();
  if (!token) return std::nullopt;
  // The token is below 2^53, so it fits int64_t and a JSON reader that keeps numbers as doubles
  // still gets it exactly.
  PendingFiles out{static_cast<int64_t>(*token), {}};
  out.names.reserve(paths.size());
  // The names are collected before `paths` is moved into the pending set, and in the same order,
  // so a name's position is also its file's position for the skip list.
  for (const auto& p : paths) out.names.push_back(utf8_lossy(p.filename().string()));
  {
    std::lock_guard<std::mutex> l(pending->mu);
    pending->set = PendingSet{*token, std::move(paths)};
  }
  return out;
}

std::string serialize_pending_files(const PendingFiles& files) {
  return compact_json(record_json(files, kPendingFilesFields));
}

// The check and the removal happen under one lock, so of two calls with the same token just one
// gets the paths and the other gets "files expired". A wrong token leaves the stored set as it
// was.
Result<std::vector<std::filesystem::path>> take_pending_paths(Pending& pending, uint64_t token) {
  std::lock_guard<std::mutex> l(pending.mu);
  if (!pending.set || pending.set->token != token) return AppError::validation("files expired");
  std::vector<std::filesystem::path> paths = std::move(pending.set->paths);
  pending.set.reset();
  return paths;
}

// `skip` holds positions in the list as given, not in the shrinking result: [a, b, c] with skip
// [1, 1, 9] gives [a, c]. Repeated and out-of-range positions have no effect.
std::vector<std::filesystem::path> without_skipped(std::vector<std::filesystem::path> paths,
                                                   const std::vector<uint64_t>& skip) {
  std::vector<std::filesystem::path> out;
  out.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    if (std::find(skip.begin(), skip.end(), static_cast<uint64_t>(i)) == skip.end()) out.push_back(std::move(paths[i]));
  return out;
}

Result<std::vector<Attachment>> import_files(AppState& state, const std::string& archive_id,
                                             const std::optional<std::string>& case_id,
                                             const std::vector<std::filesystem::path>& paths) {
  // The lambda limits the guard to the preparation, so the lock is free again while seal_files
  // works through the files.
  Result<ImportContext> prepared = [&]() {
    auto guard = state.lock();
    // Without an unlocked store the key is passed as an empty span, and prepare_import decides
    // what follows.
    const UnlockedStore* store = guard->unlocked ? &*guard->unlocked : nullptr;
    return prepare_import(store_context(*guard), guard->data_dir / data_names::kVault,
                          store ? store->key.span() : std::span<const uint8_t>(), archive_id, case_id);
  }();
  if (!prepared) return std::move(prepared).error();
  QV_ASSIGN(std::vector<VaultFile> files, seal_files(*prepared, paths));
  return record_sealed_files(state, *prepared, std::move(files));
}

// These handlers take the call itself, so `add` registers them without the standard command's
// wrapper: each reads its own arguments, takes the lock where it needs it and gives the answer.
void register_pending_file_commands(CommandRegistry& registry) {
  registry.add(cmd::pick_files, [](CommandCall& call) { return pick_files(call); });
  registry.add(cmd::attachment_name_clashes, [](CommandCall& call) { return attachment_name_clashes(call); });
  registry.add(cmd::import_pending, [](CommandCall& call) { return import_pending(call); });
}

}  // namespace quorvel
