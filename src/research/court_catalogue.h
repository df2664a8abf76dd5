// The compiled-in court list and the court catalogue built from it: the courts grouped by state,
// territory, the federal system and the rest, each with a simple level and an in-use flag.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

// One row of courts.json, members as in the file.
struct RawCourt {
  std::string id;
  std::string name;
  std::string citation;
  std::string system;
  std::string type;
  std::string level;
  std::string location;
  bool current = false;
};

// One catalogue entry; `level` is one of "supreme", "appellate", "district", "bankruptcy",
// "trial", "special", "other".
struct Court {
  std::string id;
  std::string name;
  std::string short_name;
  std::string citation;
  std::string level;
  bool in_use = false;
  bool operator==(const Court&) const = default;
};

inline constexpr std::string_view kCourtLevels[] = {"supreme", "appellate", "district", "bankruptcy",
                                                    "trial",   "special",   "other"};
inline constexpr Field<Court> kCourtFields[] = {
    field::text<&Court::id>("id"),
    field::text<&Court::name>("name"),
    field::text<&Court::short_name>("short_name"),
    field::text<&Court::citation>("citation"),
    field::one_of<&Court::level, kCourtLevels>("level"),
    field::boolean<&Court::in_use>("in_use"),
};

// `kind` is "state", "territory", "federal" or "other"; `courts` is never empty.
struct CourtGroup {
  std::string key;
  std::string kind;
  std::vector<Court> courts;
};

inline constexpr std::string_view kCourtGroupKinds[] = {"state", "territory", "federal", "other"};
inline constexpr Field<CourtGroup> kCourtGroupFields[] = {
    field::text<&CourtGroup::key>("key"),
    field::one_of<&CourtGroup::kind, kCourtGroupKinds>("kind"),
    field::records<&CourtGroup::courts, kCourtFields>("courts"),
};

// The bytes of courts.json as the build embedded them.
std::string_view embedded_courts_json();

// Reads a court list text: one array of objects, each with the eight members of `RawCourt`
// (a missing, repeated or ill-typed member makes the list unreadable; others are ignored).
Result<std::vector<RawCourt>> parse_court_list(std::string_view text);

// The simple level of a court.
std::string court_level(const RawCourt& raw);
// The sort rank of a level: supreme 0 ... other 6; any other text 9.
int level_rank(std::string_view level);
// An id of 1 to 20 bytes of A-Z, a-z, 0-9, "_" and "-".
bool catalogue_id_ok(std::string_view id);
// Appends the court to the group whose key equals `key`, or a new group {key, kind, [court]}.
void add_court_to_group(std::vector<CourtGroup>& groups, const std::string& key, const std::string& kind, Court court);
// The catalogue of a court list: grouped, with every group's courts and the groups sorted.
std::vector<CourtGroup> build_court_catalogue(const std::vector<RawCourt>& courts);

// The embedded court list, parsed at first use and shared afterwards; an unreadable embedded
// list stops the program with a message naming courts.json.
const std::vector<RawCourt>& load_court_list();
// The catalogue of the embedded list, built once per process and shared read-only afterwards.
const std::vector<CourtGroup>& court_catalogue();

}  // namespace quorvel
