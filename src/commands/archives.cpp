// The archive commands: the list with its search, create, read, edit, delete, and the picture.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "core/archives/archive_list.h"
#include "core/archives/archive_removal.h"
#include "store/data_dir.h"
#include "command_args/archives.h"

namespace quorvel {

namespace {

Result<OrderedJson> list_archives(AppInner& s, std::optional<std::string> query, std::optional<std::string> kind) {
  // Without a kind the search receives nullopt; with one, the text is parsed first and the
  // parser's result is passed on.
  QV_ASSIGN(auto rows, find_archives(store_context(s), query, kind ? parse_archive_kind(*kind) : std::nullopt));
  return records_json(rows, kArchiveSummaryFields);
}

Result<OrderedJson> create_archive(AppInner& s, ArchiveInput input) {
  // A failed insert leaves here with its error; on success the answer is built from the archive
  // the insert returned, not from the input.
  QV_ASSIGN(auto a, insert_archive(store_context(s), input));
  return record_json(a, kArchiveWithDetailsFields);
}

Result<OrderedJson> get_archive(AppInner& s, std::string id) {
  QV_ASSIGN(auto a, load_archive_with_details(store_context(s), id));
  return record_json(a, kArchiveWithDetailsFields);
}

Result<OrderedJson> update_archive(AppInner& s, std::string id, ArchiveInput input) {
  QV_ASSIGN(auto a, modify_archive(store_context(s), id, input));
  return record_json(a, kArchiveWithDetailsFields);
}

Result<int64_t> delete_archives(AppInner& s, std::vector<std::string> ids, SecretString password) {
  // Removal gets the whole id list in one call, together with the key file's path in the data
  // folder and the password, which the other archive commands do not take.
  return remove_archives(store_context(s), s.data_dir / data_names::kKeyFile, ids, password.str());
}

// The picture is decoded in the task, before anything is locked.
void set_archive_photo(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(cmd::set_archive_photo);
  if (!values) return;
  // Element 1 of the argument tuple is the photo and element 0 the archive id. Undecodable text is
  // rejected below without the lock being taken, while an absent photo continues as an empty
  // optional.
  auto bytes = decode_picture(std::get<1>(*values));
  if (!bytes) {
    call.reject(bytes.error());
    return;
  }
  // The lambda may capture locals by reference because its result is needed for the answer, so it
  // has finished before this function returns.
  call.answer(with_state_lock(call.runtime(), state, [&](AppInner& s) {
    return store_archive_photo(store_context(s), std::get<0>(*values), *bytes);
  }));
}

// The data URL is built in the task, after the lock is released.
void archive_photo(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(cmd::archive_photo);
  if (!values) return;
  auto bytes = with_state_lock(call.runtime(), state,
                               [&](AppInner& s) { return read_archive_photo(store_context(s), std::get<0>(*values)); });
  // Only a failed read is rejected; an archive without a picture passes this test and is handled
  // by the inner optional.
  if (!bytes) {
    call.reject(bytes.error());
    return;
  }
  // The first dereference opens the Result, the second the optional. No picture resolves to JSON
  // null rather than to an error.
  call.resolve(*bytes ? OrderedJson(picture_data_url(**bytes)) : OrderedJson(nullptr));
}

}  // namespace

void register_archive_commands(CommandRegistry& registry) {
  registry.add(cmd::list_archives, list_archives);
  registry.add(cmd::create_archive, create_archive);
  registry.add(cmd::get_archive, get_archive);
  registry.add(cmd::update_archive, update_archive);
  registry.add(cmd::delete_archives, delete_archives);
  // The two picture commands take the CommandCall itself, because they choose which steps run
  // outside the lock; the handlers above are given AppInner directly.
  registry.add(cmd::set_archive_photo, [](CommandCall& call) { return set_archive_photo(call); });
  registry.add(cmd::archive_photo, [](CommandCall& call) { return archive_photo(call); });
}

}  // namespace quorvel
