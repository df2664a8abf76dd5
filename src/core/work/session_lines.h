// The stored billed lines of work sessions (`session_line`): reading the lines of many sessions in
// one statement, replacing a session's lines, and their JSON form in payloads and snapshots.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/work/charges.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"

namespace quorvel {

// Session id -> its lines in position order; sessions without lines have no entry.
using SessionLinesMap = std::map<std::string, std::vector<SessionLine>, std::less<>>;

// One statement for all ids (bound as one JSON array); none for an empty list. Does not test the
// lock state.
Result<SessionLinesMap> read_session_lines(const Database& db, const std::vector<std::string>& session_ids);
// The same lines handed one by one to `take` with their session's id, in byte order of the id,
// then position.
Status for_each_session_line(const Database& db, const std::vector<std::string>& session_ids,
                             const std::function<void(std::string_view, SessionLine&&)>& take);

// Deletes the session's lines and inserts `lines` with new ids at positions 1, 2, ...; inside the
// caller's transaction.
Status replace_session_lines(const Database& db, std::string_view session_id, const std::vector<SessionLine>& lines);

// The line objects, members in name order, in list order.
Json session_lines_json(const std::vector<SessionLine>& lines);

}  // namespace quorvel
