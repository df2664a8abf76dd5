// The archive commands: the list with its search, create, read, edit, delete, and the picture.
#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "core/archives/archive_list.h"
#include "core/archives/archive_removal.h"
#include "store/data_dir.h"

namespace quorvel {

namespace {

auto archive_input() { return record<ArchiveInput>("input", read_archive_input); }

Result<OrderedJson> list_archives(AppInner& s, std::optional<std::string> query, std::optional<std::string> kind) {
  QV_ASSIGN(auto rows, find_archives(store_context(s), query, kind ? parse_archive_kind(*kind) : std::nullopt));
  return records_json(rows, kArchiveSummaryFields);
}

Result<OrderedJson> create_archive(AppInner& s, ArchiveInput input) {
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
  return remove_archives(store_context(s), s.data_dir / data_names::kKeyFile, ids, password.str());
}

// The picture is decoded in the task, before anything is locked.
void set_archive_photo(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(text("archiveId"), optional_text("photo"));
  if (!values) return;
  auto bytes = decode_picture(std::get<1>(*values));
  if (!bytes) {
    call.reject(bytes.error());
    return;
  }
  call.answer(with_state_lock(call.runtime(), state, [&](AppInner& s) {
    return store_archive_photo(store_context(s), std::get<0>(*values), *bytes);
  }));
}

// The data URL is built in the task, after the lock is released.
void archive_photo(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto values = call.args(text("archiveId"));
  if (!values) return;
  auto bytes = with_state_lock(call.runtime(), state,
                               [&](AppInner& s) { return read_archive_photo(store_context(s), std::get<0>(*values)); });
  if (!bytes) {
    call.reject(bytes.error());
    return;
  }
  call.resolve(*bytes ? OrderedJson(picture_data_url(**bytes)) : OrderedJson(nullptr));
}

}  // namespace

void register_archive_commands(CommandRegistry& registry) {
  registry.add_task("list_archives", standard_command(list_archives, optional_text("query"),
                                                      optional(one_of("kind", {"person", "entity"}))));
  registry.add_task("create_archive", standard_command(create_archive, archive_input()));
  registry.add_task("get_archive", standard_command(get_archive, text("id")));
  registry.add_task("update_archive", standard_command(update_archive, text("id"), archive_input()));
  registry.add_task("delete_archives", standard_command(delete_archives, text_list("ids"), secret_text("password")));
  registry.add_task("set_archive_photo", [](CommandCall& call) { return set_archive_photo(call); });
  registry.add_task("archive_photo", [](CommandCall& call) { return archive_photo(call); });
}

}  // namespace quorvel
