/*
 * Checks, stores and reads annotations, keeping the current anchor and body on the annotation row
 * and a copy of each version in annotation_revision. Anchors are checked as JSON values and stored
 * as canonical text, which reading parses back. The changing functions find the archive through
 * the attachment, then write inside a change_archive callback, which supplies the connection,
 * session id and time. Revising compares with the stored version first, so saving the same content
 * again adds no revision.
 */
#include "core/attachments/annotations.h"

#include "core/attachments/attachments.h"
#include "core/common/store_steps.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

// The table's columns, then the anchor text: null when it is not JSON.
template <typename R>
Result<R> read_with_anchor(const Statement& row, Fields<R> fields) {
  // read_fields gives the index of the column after the table's own, which is where the select
  // lists put the anchor text. A query that leaves out that extra column, or puts it elsewhere,
  // breaks this reader.
  R out{};
  QV_ASSIGN(int anchor_column, read_fields(row, fields, out));
  QV_ASSIGN(std::string anchor, row.required_text(anchor_column));
  out.anchor = parse_json_or_null(anchor);
  return out;
}

constexpr auto& annotation_columns = table_columns<kAnnotationFields, "n.anchor_json">;

Result<Annotation> read_annotation(const Statement& row) {
  return read_with_anchor(row, Fields<Annotation>(kAnnotationFields));
}

// Both ends are allowed, so 0 and 1 pass whether written as whole numbers or with a fraction. A
// missing member, a null or a text such as "0.5" is refused.
bool unit_number(const Json& anchor, const char* name) {
  auto it = anchor.find(name);
  if (it == anchor.end() || !it->is_number()) return false;
  const double v = it->get<double>();
  return v >= 0.0 && v <= 1.0;
}

bool region_members(const Json& anchor) {
  for (const char* name : {"x", "y", "w", "h"})
    if (!unit_number(anchor, name)) return false;
  return true;
}

// Each type asks only for its own members, and an unknown type falls through to the final refusal.
// {"type": "time", "t": 12} passes, while the same object without "t", or with -1, does not.
bool anchor_form_ok(const Json& anchor) {
  if (!anchor.is_object()) return false;
  auto type = anchor.find("type");
  if (type == anchor.end() || !type->is_string()) return false;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "file") return true;
  if (t == "time") {
    auto at = anchor.find("t");
    return at != anchor.end() && at->is_number() && at->get<double>() >= 0.0;
  }
  if (t == "region") return region_members(anchor);
  if (t == "pdf") {
    auto page = anchor.find("page");
    // 2.0 is a number with a fraction, not a whole number.
    if (page == anchor.end() || !page->is_number_integer()) return false;
    // Json keeps whole numbers as signed or unsigned, and each is tested in its own type: an
    // unsigned page above the int64_t range would turn negative if read as signed. Pages 0 and -1
    // are both refused.
    const bool positive = page->is_number_unsigned() ? page->get<uint64_t>() != 0 : page->get<int64_t>() > 0;
    return positive && region_members(anchor);
  }
  return false;
}

// Used for the first version and for later ones. It checks nothing itself: callers pass an anchor
// and body that were already validated, and run it inside change_archive so the revision is
// written along with the annotation row.
Status insert_revision(const Database& db, std::string_view id, std::string_view annotation_id,
                       std::string_view session_id, std::string_view anchor, std::string_view body,
                       std::string_view at) {
  return db.execute(
      "INSERT INTO annotation_revision (id, annotation_id, session_id, anchor_json, body, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      id, annotation_id, session_id, anchor, body, at);
}

}  // namespace

Result<std::string> validate_anchor(const Json& anchor) {
  // Serialized before the size test because the limit applies to the stored text, including any
  // extra members. Exactly 2000 bytes is still accepted.
  std::string text = canonical_json(anchor);
  if (text.size() > kAnchorMaxBytes || !anchor_form_ok(anchor))
    return AppError::validation("invalid annotation anchor");
  return text;
}

Result<std::string> require_annotation_body(std::string_view body) {
  return require_text("body", body, kAnnotationBodyMaxChars);
}

bool json_values_equal(const Json& a, const Json& b) {
  // Handled first because the library's own == treats 1 and 1.0 as equal. Here {"x": 0} and {"x":
  // 0.0} differ, also when nested, since objects and arrays call this function for their members.
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.is_number_integer() && b.is_number_integer()) {
    // Signed and unsigned storage of the same whole number are equal.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      // The sign is tested before the cast, since -1 cast to uint64_t becomes 18446744073709551615
      // and would match that unsigned number.
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
    // extra one. Member order plays no part.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_values_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    // Unlike object members, elements must match position by position.
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_values_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Result<std::vector<Annotation>> query_annotations(const StoreContext& ctx, std::string_view attachment_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  // The id settles ties between annotations with the same created_at, so the order is the same on
  // every call.
  QV_ASSIGN(Statement st, db->prepare("SELECT " + annotation_columns() +
                                      " FROM annotation n WHERE n.attachment_id = ?1 AND n.deleted_at IS NULL "
                                      "ORDER BY n.created_at, n.id"));
  st.bind(1, attachment_id);
  return collect_rows(st, read_annotation);
}

Result<Annotation> get_annotation_row(const StoreContext& ctx, std::string_view annotation_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + annotation_columns() +
                                      " FROM annotation n WHERE n.id = ?1 AND n.deleted_at IS NULL"));
  st.bind(1, annotation_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("annotation");
  return read_annotation(st);
}

Result<Annotation> add_annotation(const StoreContext& ctx, std::string_view attachment_id, const Json& anchor,
                                  std::string_view body) {
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, attachment_id));
  // Made outside the callback because the final read needs it as well.
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_TRY(change_archive(ctx, attachment.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_ASSIGN(std::string anchor_text, validate_anchor(anchor));
    QV_ASSIGN(std::string text, require_annotation_body(body));
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    QV_TRY(
        c.db.execute("INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                     id, attachment.id, anchor_text, text, c.at));
    // The first revision repeats the annotation's anchor, body and time, so the history includes
    // the current version and revision_count is 1 after creation.
    QV_TRY(insert_revision(c.db, revision_id, id, c.session_id, anchor_text, text, c.at));
    Json payload = Json::object();
    payload["attachment_id"] = attachment.id;
    return ChangeEvent{event_kind::kAnnotationCreated, id, std::move(payload)};
  }));
  return get_annotation_row(ctx, id);
}

Result<Annotation> revise_annotation(const StoreContext& ctx, std::string_view annotation_id, const Json& anchor,
                                     std::string_view body) {
  QV_ASSIGN(Annotation note, get_annotation_row(ctx, annotation_id));
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, note.attachment_id));
  // Asked for here because the unchanged case below returns without reaching change_archive.
  QV_TRY(require_open_session(ctx, attachment.archive_id));
  QV_ASSIGN(std::string anchor_text, validate_anchor(anchor));
  QV_ASSIGN(std::string text, require_annotation_body(body));
  // Compares the validated body, so "Check date " against a stored "Check date" is unchanged.
  // Anchors are compared as values, not text. A stored anchor that read as null never equals an
  // accepted one, which is an object, so saving then always writes.
  if (text == note.body && json_values_equal(anchor, note.anchor)) return note;
  QV_TRY(change_archive(ctx, attachment.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_ASSIGN(std::string revision_id, new_uuid_v7());
    // The revision holds the new version, not the one being replaced, which got its own row when
    // it was written.
    QV_TRY(insert_revision(c.db, revision_id, note.id, c.session_id, anchor_text, text, c.at));
    QV_TRY(c.db.execute("UPDATE annotation SET anchor_json = ?2, body = ?3, updated_at = ?4 WHERE id = ?1", note.id,
                        anchor_text, text, c.at));
    Json payload = Json::object();
    payload["revision_id"] = revision_id;
    return ChangeEvent{event_kind::kAnnotationRevised, note.id, std::move(payload)};
  }));
  return get_annotation_row(ctx, note.id);
}

// Only sets deleted_at, which the annotation queries filter on. A second removal therefore stops
// at the lookup with not_found and adds no second event.
Status remove_annotation(const StoreContext& ctx, std::string_view annotation_id) {
  QV_ASSIGN(Annotation note, get_annotation_row(ctx, annotation_id));
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, note.attachment_id));
  return change_archive(ctx, attachment.archive_id, [&](const ArchiveChange& c) -> Result<ChangeEvent> {
    QV_TRY(c.db.execute("UPDATE annotation SET deleted_at = ?2 WHERE id = ?1", note.id, c.at));
    return ChangeEvent{event_kind::kAnnotationDeleted, note.id};
  });
}

// Does not filter on deletion, so the history of a removed annotation can still be read. An
// unknown id gives an empty list, not an error.
Result<std::vector<AnnotationRevision>> list_annotation_revisions(const StoreContext& ctx,
                                                                  std::string_view annotation_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + table_columns<kAnnotationRevisionFields, "anchor_json">() +
                                      " FROM annotation_revision WHERE annotation_id = ?1 "
                                      "ORDER BY created_at, id"));
  st.bind(1, annotation_id);
  return collect_rows(st, [](const Statement& row) {
    return read_with_anchor(row, Fields<AnnotationRevision>(kAnnotationRevisionFields));
  });
}

}  // namespace quorvel
