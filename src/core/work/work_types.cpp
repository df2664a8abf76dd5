/*
 * Reads and saves the work types that can be billed. `upsert_revision_type` checks the input,
 * inserts or updates the row and logs the event in one transaction, then answers the row as
 * stored. Pricing is written through `pricing_text`, so its two words are the stored form.
 */
#include "core/work/work_types.h"

#include "core/common/text_rules.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

// The match is exact, so "Flat" gives nothing.
std::optional<Pricing> parse_pricing(std::string_view text) {
  if (text == "hourly") return Pricing::hourly;
  if (text == "flat") return Pricing::flat;
  return std::nullopt;
}

std::string_view pricing_text(Pricing p) { return p == Pricing::flat ? "flat" : "hourly"; }

Json pricing_json(Pricing p) { return Json(std::string(pricing_text(p))); }

Result<std::vector<RevisionType>> query_revision_types(const StoreContext& ctx, bool include_inactive) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // A bound 1 makes the condition true for every row; 0 leaves it to the `active` column.
  return select_records<kRevisionTypeFields>(*db,
                                             "FROM revision_type WHERE (?1 OR active) ORDER BY sort_order, name_es",
                                             include_inactive ? 1 : 0);
}

Result<RevisionType> get_revision_type(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  return select_record<kRevisionTypeFields>(*db, "revision_type", "FROM revision_type WHERE id = ?1", id);
}

// Inactive types count too, so a new type does not share a place with a hidden one: places 1, 2
// and 5 give 6. It runs inside the caller's transaction, together with the insert that uses the
// number.
Result<int64_t> next_revision_type_sort_order(const Database& db) {
  return db.query_int("SELECT coalesce(max(sort_order), 0) + 1 FROM revision_type");
}

// The limits are tested before the transaction begins, so refused input does not touch the table.
Result<RevisionType> upsert_revision_type(const StoreContext& ctx, const RevisionTypeInput& input) {
  QV_ASSIGN(std::string name_es, require_text("name_es", input.name_es, kWorkTypeNameMaxChars));
  QV_ASSIGN(std::string name_en, require_text("name_en", input.name_en, kWorkTypeNameMaxChars));
  if (input.rate_cents < 0 || input.rate_cents > kMaxRateCents) return AppError::validation("rate out of range");
  std::string at = now_text(ctx);
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  std::string id;
  const int64_t active = input.active ? 1 : 0;
  if (!input.id) {
    QV_ASSIGN(id, new_uuid_v7());
    QV_ASSIGN(int64_t place, next_revision_type_sort_order(*db));
    QV_TRY(db->execute(
        "INSERT INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active, created_at, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
        id, name_es, name_en, pricing_text(input.pricing), input.rate_cents, place, active, at));
  } else {
    id = *input.id;
    // Place and creation time are not in the update, so editing a type does not move it in the
    // lists. Sessions already billed keep their own copy of names and rate in their lines.
    QV_TRY(
        db->execute("UPDATE revision_type SET name_es = ?2, name_en = ?3, pricing = ?4, rate_cents = ?5, active = ?6,\n"
                    "updated_at = ?7 WHERE id = ?1",
                    id, name_es, name_en, pricing_text(input.pricing), input.rate_cents, active, at));
    // An update that matches no row is not an error in SQL, so the number of changed rows is what
    // reveals an unknown id.
    if (db->changes() == 0) return AppError::not_found("revision_type");  // the drop rolls back
  }
  // Logged on every successful save, even when the values equal the stored ones. The payload holds
  // pricing, rate and active flag, not the names.
  Event ev;
  ev.kind = std::string(event_kind::kRevisionTypeSaved);
  ev.ref_id = id;
  ev.payload =
      Json{{"pricing", pricing_json(input.pricing)}, {"rate_cents", input.rate_cents}, {"active", input.active}};
  QV_TRY(append_event(*db, at, ev));
  QV_TRY(tx.commit());
  return get_revision_type(ctx, id);
}

}  // namespace quorvel
