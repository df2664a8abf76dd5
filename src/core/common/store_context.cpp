/*
 * Turns a StoreContext into what an operation needs: an open connection, a time text, or the id of
 * the session that permits a change.
 */
#include "core/common/store_context.h"

namespace quorvel {

Result<const Database*> require_store(const StoreContext& ctx) {
  // A connection that exists but is closed counts as locked too.
  if (ctx.db == nullptr || !ctx.db->is_open()) return AppError::locked();
  return ctx.db;
}

std::string now_text(const StoreContext& ctx) { return ctx.clock ? format_rfc3339(ctx.clock->now()) : now_rfc3339(); }

Result<std::string> require_open_session(const StoreContext& ctx, std::string_view archive_id) {
  if (!ctx.open_session) return AppError::no_open_session();
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT archive_id FROM session WHERE id = ?1"));
  st.bind(1, *ctx.open_session);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("session");
  QV_ASSIGN(std::string session_archive, st.required_text(0));
  // The context holds only a session id; the stored row decides which archive it belongs to.
  if (session_archive != archive_id) return AppError::no_open_session();
  return *ctx.open_session;
}

}  // namespace quorvel
