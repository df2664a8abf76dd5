// The conflict rule of sync: one record of a merged table from another computer against the local
// row, decided column by column from the sender's new value, its base value and the local value,
// and by the two version stamps where both sides changed a column. Runs inside the apply
// transaction while change tracking is silenced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/row_access.h"
#include "platform/error.h"
#include "store/database.h"
#include "store/sync_triggers.h"

namespace quorvel::sync {

// The state of one apply run.
struct ApplyContext {
  ApplyContext(const Database& db, std::string now, std::filesystem::path vault, bool own)
      : cache(db), now(std::move(now)), vault(std::move(vault)), own(own) {}
  const Database& db() const { return cache.db(); }

  ColumnCache cache;
  std::string now;              // RFC 3339 UTC, whole seconds, "Z"
  std::filesystem::path vault;  // the attachment store folder
  // The change set came from this computer: its records win over a local row only with a later
  // stamp, so an older set taken in again never reverts a newer local edit.
  bool own = false;
  uint64_t inserted = 0;
  uint64_t updated = 0;
  uint64_t deleted = 0;
  std::vector<std::string> renumbered_cases;  // in the order of renumbering
};

// Applies one record of a `Merged` rule: the row (reduced to the local columns) is inserted, left
// alone, or updated column by column, and its child rows replaced or kept. A row without its key is
// `validation` "a {table} row without its key"; a statement failure is `database`.
Status merge_record(ApplyContext& ctx, const TableRule& rule, const Row& row, const Row* from,
                    std::string_view remote_stamp, const Json* children);

// Keeps case numbers distinct within an archive: on a clash the case with the smaller id keeps the
// number and the other takes the archive's next free one with `updated_at` now (the incoming `row`
// is changed in place, a local case by an UPDATE). The renumbered id joins the context's list.
Status renumber_clashing_case(ApplyContext& ctx, Row& row, std::string_view key_text);

// Records the attachment file a live attachment row names when the store lacks it.
Status want_blob(ApplyContext& ctx, const Row& row);

// Moves the stored base of a row with unsent local changes forward to the taken values, so they
// are not sent back as local changes.
Status patch_sync_base(ApplyContext& ctx, std::string_view table, std::string_view key_text, const Row& taken);

}  // namespace quorvel::sync
