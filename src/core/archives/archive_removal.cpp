/*
 * Marks archives as deleted after a password check, and stores, clears and reads their photos. A
 * removal goes through password, list and open-session checks before its transaction starts, so a
 * refused call has written nothing. Rows are not erased: `deleted_at` is set, and the statements
 * here that change or read an archive skip rows that have it. Removals and photo changes each
 * yield an event.
 */
#include "core/archives/archive_removal.h"

#include <unordered_set>

#include "core/archives/archives.h"
#include "core/common/store_steps.h"
#include "store/event_log.h"
#include "store/key_file.h"

namespace quorvel {

namespace {

// The ids in first-seen order, each once.
std::vector<std::string> distinct_ids(std::span<const std::string> ids) {
  // For b, a, b the result is b, a: the set only answers whether an id is new, and the vector
  // keeps the order.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
  return out;
}

}  // namespace

// The order of the checks decides the error: a wrong password is reported even when the list is
// empty.
Result<int64_t> remove_archives(const StoreContext& ctx, const std::filesystem::path& key_file,
                                std::span<const std::string> ids, std::string_view password) {
  QV_ASSIGN(KeyFile kf, read_key_file(key_file));
  {
    // Only a proof of the password: the key is dropped (and wiped) at once.
    QV_ASSIGN(SecretBytes proof, unwrap_with_password(kf, password));
  }
  // The bound holds for the list as received, repeated ids included.
  if (ids.empty() || ids.size() > kMaxArchivesPerRemoval) return AppError::validation("nothing to delete");
  // Without this, a repeated id would get a second deletion event and be counted twice.
  std::vector<std::string> list = distinct_ids(ids);
  QV_ASSIGN(const Database* db, require_store(ctx));
  // All archives are checked before any is changed, so one with an open session refuses the whole
  // list. The loaded details are not used; only a failure to load matters.
  for (const std::string& id : list) {
    QV_TRY(load_archive_with_details(ctx, id));
    QV_ASSIGN(int64_t open,
              db->query_int("SELECT count(*) FROM session WHERE archive_id = ?1 AND closed_at IS NULL", id));
    if (open != 0) return AppError::session_already_open();
  }
  // Taken once, so all rows and events of the call carry the same time.
  std::string at = now_text(ctx);
  // Each mark and its event are committed together. A failure on the third archive returns before
  // the commit, so the first two are not removed either.
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  for (const std::string& id : list) {
    QV_TRY(db->execute("UPDATE archive SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL", id, at));
    Event ev;
    ev.kind = std::string(event_kind::kArchiveDeleted);
    ev.archive_id = id;
    QV_TRY(append_event(*db, at, ev));
  }
  QV_TRY(tx.commit());
  // The count is of distinct ids: a, b, a gives 2.
  return static_cast<int64_t>(list.size());
}

// Looks at the size and the leading bytes only, without decoding the picture. Exactly
// `kMaxPhotoBytes` is still accepted, and an empty span is refused because neither signature fits.
bool is_small_picture(std::span<const uint8_t> b) {
  if (b.size() > kMaxPhotoBytes) return false;
  bool jpeg = b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  // Compares the first four bytes of the PNG signature; the length test comes first so that short
  // input is not read past its end.
  bool png = b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47;
  return jpeg || png;
}

// No photo means remove the stored one. An empty vector is different: it is a photo, and
// `is_small_picture` refuses it.
Status store_archive_photo(const StoreContext& ctx, std::string_view id,
                           const std::optional<std::vector<uint8_t>>& photo) {
  return change_archive(ctx, id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    if (photo && !is_small_picture(*photo)) return AppError::validation("the picture must be a small JPEG or PNG");
    QV_ASSIGN(Statement st,
              c.db.prepare("UPDATE archive SET photo = ?2, updated_at = ?3 WHERE id = ?1 AND deleted_at IS NULL"));
    st.bind(1, id);
    if (photo) {
      st.bind_blob(2, *photo);
    } else {
      st.bind(2, nullptr);
    }
    st.bind(3, c.at);
    QV_TRY(st.run());
    // The event records the size in bytes, or null for a removal, and never the picture itself.
    return ChangeEvent{photo ? event_kind::kArchivePhotoSet : event_kind::kArchivePhotoRemoved, std::nullopt,
                       Json{{"bytes", photo ? Json(photo->size()) : Json(nullptr)}}};
  });
}

Result<std::optional<std::vector<uint8_t>>> read_archive_photo(const StoreContext& ctx, std::string_view id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT photo FROM archive WHERE id = ?1 AND deleted_at IS NULL"));
  st.bind(1, id);
  QV_ASSIGN(bool row, st.step());
  // An unknown or deleted archive gives an empty result, not an error.
  if (!row) return std::optional<std::vector<uint8_t>>();
  return st.nullable_blob(0);
}

}  // namespace quorvel
