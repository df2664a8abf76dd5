/*
 * Pairs a write with the entry that logs it, so that both stay or neither does. change_archive
 * does this for rows, inside one database transaction. place_file_with_entry does it for a file,
 * which the database cannot roll back, so it undoes the move itself when the commit fails.
 */
#include "core/common/store_steps.h"

#include <unistd.h>

#include <optional>
#include <system_error>

#include "platform/files.h"
#include "store/event_log.h"

namespace quorvel {

Status execute_id_at(Statement& st, std::string_view id, std::string_view at) {
  int params = st.parameter_count();
  if (params != 2) {
    return AppError::database("wrong number of parameters: expected 2, statement has " + std::to_string(params));
  }
  st.bind(1, id).bind(2, at);
  return ok_status();
}

Status change_archive(const StoreContext& ctx, std::string_view archive_id,
                      const std::function<Result<ChangeEvent>(const ArchiveChange&)>& write) {
  QV_ASSIGN(std::string session_id, require_open_session(ctx, archive_id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The time is read once, so the row and its event carry the same text.
  const ArchiveChange change{*db, std::move(session_id), now_text(ctx)};
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  // An error from here on returns before the commit, so neither the change nor its event is kept.
  QV_ASSIGN(ChangeEvent event, write(change));
  QV_TRY(append_event(*db, change.at,
                      Event{std::string(event.kind), std::string(archive_id), change.session_id,
                            std::move(event.ref_id), std::move(event.payload)}));
  return tx.commit();
}

Result<std::filesystem::path> ensure_dir(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path dir = folder / std::filesystem::path(std::string(name));
  QV_TRY(create_private_dir(dir));
  return dir;
}

Status place_file_with_entry(const StoreContext& ctx, const std::filesystem::path& written,
                             const std::filesystem::path& target, bool may_replace,
                             const std::function<Status()>& record) {
  // Declared outside the lambda so that the transaction is still open after the move and can be
  // committed below.
  std::optional<Transaction> tx;
  auto moved = [&]() -> Result<std::optional<std::filesystem::path>> {
    QV_ASSIGN(const Database* db, require_store(ctx));
    QV_ASSIGN(Transaction begun, Transaction::begin(*db));
    tx.emplace(std::move(begun));
    // The entry is recorded before the move: if it fails, the target has not been touched.
    QV_TRY(record());
    return move_into_place_keeping(written, target, may_replace);
  }();
  if (!moved.ok()) {
    ::unlink(written.c_str());
    return std::move(moved).error();
  }
  const std::optional<std::filesystem::path>& replaced = *moved;
  if (Status committed = tx->commit(); !committed) {
    // Back as it was: the replaced file returns to its name, or the new one goes.
    if (replaced) (void)rename_into_place(*replaced, target);
    else ::unlink(target.c_str());
    return committed;
  }
  // Until the commit succeeded, this kept file was the only way back, so it goes last.
  if (replaced) ::unlink(replaced->c_str());
  return ok_status();
}

}  // namespace quorvel
