#include "core/work/session_lists.h"

namespace quorvel {

Result<std::vector<Session>> list_archive_sessions(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kSessionColumns) +
                                      ", (SELECT count(*) FROM session_revision WHERE session_id = session.id)\n"
                                      "FROM session WHERE archive_id = ?1 ORDER BY opened_at DESC"));
  st.bind(1, archive_id);
  std::vector<Session> out;
  for (;;) {
    QV_ASSIGN(bool row, st.step());
    if (!row) break;
    Session s = read_session_row(st);
    s.edit_count = st.column_int(17);
    out.push_back(std::move(s));
  }
  QV_TRY(load_session_lines(*db, out));
  return out;
}

}  // namespace quorvel
