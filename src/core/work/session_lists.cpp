/*
 * Reads an archive's sessions with their correction counts in one statement and attaches the lines
 * of all of them with a second, so the number of statements does not grow with the list.
 */
#include "core/work/session_lists.h"

namespace quorvel {

Result<std::vector<Session>> list_archive_sessions(const StoreContext& ctx, std::string_view archive_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT (SELECT count(*) FROM session_revision WHERE session_id = s.id), " +
                                      table_columns<kSessionFields>() +
                                      "\nFROM session s WHERE s.archive_id = ?1 ORDER BY s.opened_at DESC"));
  st.bind(1, archive_id);
  QV_ASSIGN(std::vector<Session> out, collect_rows(st, [](const Statement& row) -> Result<Session> {
              // The count sits in column 0, so the session fields start at 1. It is set after the
              // read because `read_session_row` leaves it at 0.
              QV_ASSIGN(Session s, read_session_row(row, 1));
              QV_ASSIGN(s.edit_count, row.required_int(0));
              return s;
            }));
  QV_TRY(load_session_lines(*db, out));
  return out;
}

}  // namespace quorvel
