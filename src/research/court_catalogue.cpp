/*
 * Turns the compiled-in court list into sorted groups of courts by place. parse_court_list reads
 * the JSON strictly, load_court_list keeps the result for the life of the process, and
 * build_court_catalogue filters, groups and sorts it for court_catalogue. Both stored lists are
 * built on first use and handed out by const reference, so later calls cost nothing and callers
 * share the same data.
 */
#include "research/court_catalogue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace quorvel {

namespace {

// These spellings are compared exactly with a court's location and also serve as group keys, so a
// changed spelling would send its courts to "other".
constexpr std::array<std::string_view, 51> kStates = {"Alabama",        "Alaska",        "Arizona",
                                                      "Arkansas",       "California",    "Colorado",
                                                      "Connecticut",    "Delaware",      "Florida",
                                                      "Georgia",        "Hawaii",        "Idaho",
                                                      "Illinois",       "Indiana",       "Iowa",
                                                      "Kansas",         "Kentucky",      "Louisiana",
                                                      "Maine",          "Maryland",      "Massachusetts",
                                                      "Michigan",       "Minnesota",     "Mississippi",
                                                      "Missouri",       "Montana",       "Nebraska",
                                                      "Nevada",         "New Hampshire", "New Jersey",
                                                      "New Mexico",     "New York",      "North Carolina",
                                                      "North Dakota",   "Ohio",          "Oklahoma",
                                                      "Oregon",         "Pennsylvania",  "Rhode Island",
                                                      "South Carolina", "South Dakota",  "Tennessee",
                                                      "Texas",          "Utah",          "Vermont",
                                                      "Virginia",       "Washington",    "West Virginia",
                                                      "Wisconsin",      "Wyoming",       "District of Columbia"};

constexpr std::array<std::string_view, 5> kTerritories = {"Puerto Rico", "Guam", "Virgin Islands",
                                                          "Northern Mariana Islands", "American Samoa"};

// The order is the sort order: level_rank returns the position in this table, from 0 for "supreme"
// to 6 for "other".
constexpr std::array<std::string_view, 7> kLevels = {"supreme", "appellate", "district", "bankruptcy",
                                                     "trial",   "special",   "other"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view v) {
  return std::find(table.begin(), table.end(), v) != table.end();
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The Supreme Court and the courts of appeals (ca1 ... ca11, cadc, cafc).
bool national_federal_court(std::string_view id) {
  if (id == "scotus") return true;
  if (!id.starts_with("ca")) return false;
  // The digits test keeps out other ids that begin with "ca": "ca9" passes, while "cal" and a bare
  // "ca" do not.
  return id == "cadc" || id == "cafc" || all_digits(id.substr(2));
}

struct GroupTarget {
  std::string key;
  std::string kind;
};

// The order of the tests decides the group. National courts are recognised by id before their
// location is looked at, and tribal courts go to "other" even when they lie in a state. A federal
// court located in a single state falls through to that state's group.
GroupTarget group_of(const RawCourt& raw) {
  if (national_federal_court(raw.id)) return {"federal", "federal"};
  if (raw.system == "federal" && raw.location == "United States") return {"federal", "federal"};
  if (raw.system == "tribal") return {"other", "other"};
  std::string_view place = raw.location;
  // The short spellings are mapped to the one in kStates, so that all of them end up in a single
  // group.
  if (place == "DC" || place == "Washington D.C." || place == "D.C.") place = "District of Columbia";
  if (listed(kStates, place)) return {std::string(place), "state"};
  if (listed(kTerritories, place)) return {std::string(place), "territory"};
  return {"other", "other"};
}

Result<std::string> text_member(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return AppError::serialization(fmt::format("court without `{}`", key));
  if (!it->is_string()) return AppError::serialization(fmt::format("court member `{}` is not a string", key));
  return it->get<std::string>();
}

}  // namespace

// One malformed court fails the whole list, so a caller never gets a partial one. Members that are
// not read here are ignored.
Result<std::vector<RawCourt>> parse_court_list(std::string_view text) {
  QV_ASSIGN(Json doc, parse_json_strict(text));
  if (!doc.is_array()) return AppError::serialization("the court list is not an array");
  std::vector<RawCourt> out;
  out.reserve(doc.size());
  for (const Json& row : doc) {
    if (!row.is_object()) return AppError::serialization("a court is not an object");
    RawCourt c;
    QV_ASSIGN(c.id, text_member(row, "id"));
    QV_ASSIGN(c.name, text_member(row, "name"));
    QV_ASSIGN(c.citation, text_member(row, "citation"));
    QV_ASSIGN(c.system, text_member(row, "system"));
    QV_ASSIGN(c.type, text_member(row, "type"));
    QV_ASSIGN(c.level, text_member(row, "level"));
    QV_ASSIGN(c.location, text_member(row, "location"));
    auto cur = row.find("current");
    if (cur == row.end()) return AppError::serialization("court without `current`");
    if (!cur->is_boolean()) return AppError::serialization("court member `current` is not a boolean");
    c.current = cur->get<bool>();
    out.push_back(std::move(c));
  }
  return out;
}

// The Supreme Court is settled by id, whatever its type says. Trial courts depend on the system:
// federal ones are "district", others "trial". An appellate court with level "colr" counts as
// "supreme", and an unknown type gives "other".
std::string court_level(const RawCourt& raw) {
  if (raw.id == "scotus") return "supreme";
  if (raw.type == "ag") return "special";
  if (raw.type == "trial") return raw.system == "federal" ? "district" : "trial";
  if (raw.type == "special") return "special";
  if (raw.type == "appellate") return raw.level == "colr" ? "supreme" : "appellate";
  if (raw.type == "bankruptcy") return "bankruptcy";
  return "other";
}

int level_rank(std::string_view level) {
  auto it = std::find(kLevels.begin(), kLevels.end(), level);
  // A level outside the table gets 9 and sorts after all the known ones.
  return it == kLevels.end() ? 9 : static_cast<int>(it - kLevels.begin());
}

bool catalogue_id_ok(std::string_view id) {
  if (id.empty() || id.size() > 20) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The kind is used only when the key is new. A group that exists already keeps the kind it was
// created with.
void add_court_to_group(std::vector<CourtGroup>& groups, const std::string& key, const std::string& kind, Court court) {
  auto it = std::find_if(groups.begin(), groups.end(), [&](const CourtGroup& g) { return g.key == key; });
  if (it != groups.end()) {
    it->courts.push_back(std::move(court));
  } else {
    groups.push_back(CourtGroup{key, kind, {std::move(court)}});
  }
}

std::vector<CourtGroup> build_court_catalogue(const std::vector<RawCourt>& courts) {
  std::vector<CourtGroup> groups;
  for (const RawCourt& raw : courts) {
    // A court with an unsuitable id is left out of the catalogue but stays in load_court_list, so
    // its name can still be looked up there.
    if (!catalogue_id_ok(raw.id)) continue;
    Court court{raw.id, raw.name, raw.name, raw.citation, court_level(raw), raw.current};
    // This court is listed twice, under Puerto Rico and in its regular group. The copy has to be
    // made here, before the court is moved into the other group below.
    if (raw.id == "ca1") add_court_to_group(groups, "Puerto Rico", "territory", court);
    GroupTarget target = group_of(raw);
    add_court_to_group(groups, target.key, target.kind, std::move(court));
  }
  for (CourtGroup& g : groups) {
    // Courts in use come first, then the higher level, then the name. A supreme court no longer in
    // use therefore follows a trial court that is. Courts equal in all three keep the order of the
    // list.
    std::stable_sort(g.courts.begin(), g.courts.end(), [](const Court& a, const Court& b) {
      if (a.in_use != b.in_use) return a.in_use;
      int ra = level_rank(a.level), rb = level_rank(b.level);
      if (ra != rb) return ra < rb;
      return a.name < b.name;  // std::string compares bytes as unsigned char
    });
  }
  // Keys are compared by bytes, so the lower-case "federal" and "other" come after the capitalised
  // place names.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const CourtGroup& a, const CourtGroup& b) { return a.key < b.key; });
  return groups;
}

const std::vector<RawCourt>& load_court_list() {
  static const std::vector<RawCourt> list = [] {
    auto parsed = parse_court_list(embedded_courts_json());
    if (!parsed.ok()) {
      // The list is part of the program, so a failure here cannot be mended at run time. The
      // process stops with the reason instead of going on without courts.
      std::fprintf(stderr, "the compiled-in courts.json cannot be read: %s\n", describe(parsed.error()).c_str());
      std::abort();
    }
    return std::move(parsed).value();
  }();
  return list;
}

const std::vector<CourtGroup>& court_catalogue() {
  // A function-local static: concurrent first callers wait until the one build has finished.
  static const std::vector<CourtGroup> catalogue = build_court_catalogue(load_court_list());
  return catalogue;
}

}  // namespace quorvel
