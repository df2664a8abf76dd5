#include "core/attachments/annotations.h"

#include "core/attachments/attachments.h"
#include "platform/text.h"
#include "platform/uuid.h"
#include "store/event_log.h"

namespace quorvel {

namespace {

constexpr std::string_view kAnnotationColumns =
    "n.id, n.attachment_id, n.anchor_json, n.body, n.created_at, n.updated_at, "
    "(SELECT count(*) FROM annotation_revision WHERE annotation_id = n.id)";

Result<Annotation> read_annotation_row(const Statement& st) {
  Annotation a;
  QV_ASSIGN(a.id, st.required_text(0));
  QV_ASSIGN(a.attachment_id, st.required_text(1));
  QV_ASSIGN(std::string anchor, st.required_text(2));
  a.anchor = parse_json_or_null(anchor);
  QV_ASSIGN(a.body, st.required_text(3));
  QV_ASSIGN(a.created_at, st.required_text(4));
  QV_ASSIGN(a.updated_at, st.required_text(5));
  QV_ASSIGN(a.revision_count, st.required_int(6));
  return a;
}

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
    const bool positive = page->is_number_unsigned() ? page->get<uint64_t>() != 0 : page->get<int64_t>() > 0;
    return positive && region_members(anchor);
  }
  return false;
}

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
  std::string text = canonical_json(anchor);
  if (text.size() > kAnchorMaxBytes || !anchor_form_ok(anchor))
    return AppError::validation("invalid annotation anchor");
  return text;
}

Result<std::string> require_annotation_body(std::string_view body) {
  return require_text("body", body, kAnnotationBodyMaxChars);
}

bool json_values_equal(const Json& a, const Json& b) {
  if (a.is_number_float() || b.is_number_float()) {
    return a.is_number_float() && b.is_number_float() && a.get<double>() == b.get<double>();
  }
  if (a.is_number_integer() && b.is_number_integer()) {
    // Signed and unsigned storage of the same whole number are equal.
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_values_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_values_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

Result<std::vector<Annotation>> query_annotations(const StoreContext& ctx, std::string_view attachment_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kAnnotationColumns) +
                                      " FROM annotation n WHERE n.attachment_id = ?1 AND n.deleted_at IS NULL "
                                      "ORDER BY n.created_at, n.id"));
  st.bind(1, attachment_id);
  return collect_rows(st, read_annotation_row);
}

Result<Annotation> get_annotation_row(const StoreContext& ctx, std::string_view annotation_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT " + std::string(kAnnotationColumns) +
                                      " FROM annotation n WHERE n.id = ?1 AND n.deleted_at IS NULL"));
  st.bind(1, annotation_id);
  QV_ASSIGN(bool row, st.step());
  if (!row) return AppError::not_found("annotation");
  return read_annotation_row(st);
}

Result<Annotation> add_annotation(const StoreContext& ctx, std::string_view attachment_id, const Json& anchor,
                                  std::string_view body) {
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, attachment.archive_id));
  QV_ASSIGN(std::string anchor_text, validate_anchor(anchor));
  QV_ASSIGN(std::string text, require_annotation_body(body));
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string id, new_uuid_v7());
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(db->execute(
        "INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        id, attachment.id, anchor_text, text, at));
    QV_TRY(insert_revision(*db, revision_id, id, session_id, anchor_text, text, at));
    Json payload = Json::object();
    payload["attachment_id"] = attachment.id;
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kAnnotationCreated), attachment.archive_id,
                                       session_id, id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_annotation_row(ctx, id);
}

Result<Annotation> revise_annotation(const StoreContext& ctx, std::string_view annotation_id, const Json& anchor,
                                     std::string_view body) {
  QV_ASSIGN(Annotation note, get_annotation_row(ctx, annotation_id));
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, note.attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, attachment.archive_id));
  QV_ASSIGN(std::string anchor_text, validate_anchor(anchor));
  QV_ASSIGN(std::string text, require_annotation_body(body));
  if (text == note.body && json_values_equal(anchor, note.anchor)) return note;
  const std::string at = now_text(ctx);
  QV_ASSIGN(std::string revision_id, new_uuid_v7());
  QV_ASSIGN(const Database* db, require_store(ctx));
  {
    QV_ASSIGN(Transaction tx, Transaction::begin(*db));
    QV_TRY(insert_revision(*db, revision_id, note.id, session_id, anchor_text, text, at));
    QV_TRY(db->execute("UPDATE annotation SET anchor_json = ?2, body = ?3, updated_at = ?4 WHERE id = ?1", note.id,
                       anchor_text, text, at));
    Json payload = Json::object();
    payload["revision_id"] = revision_id;
    QV_TRY(append_event(*db, at, Event{std::string(event_kind::kAnnotationRevised), attachment.archive_id,
                                       session_id, note.id, std::move(payload)}));
    QV_TRY(tx.commit());
  }
  return get_annotation_row(ctx, note.id);
}

Status remove_annotation(const StoreContext& ctx, std::string_view annotation_id) {
  QV_ASSIGN(Annotation note, get_annotation_row(ctx, annotation_id));
  QV_ASSIGN(Attachment attachment, get_attachment_row(ctx, note.attachment_id));
  QV_ASSIGN(std::string session_id, require_open_session(ctx, attachment.archive_id));
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  const std::string at = now_text(ctx);
  QV_TRY(db->execute("UPDATE annotation SET deleted_at = ?2 WHERE id = ?1", note.id, at));
  QV_TRY(append_event(*db, at, Event{std::string(event_kind::kAnnotationDeleted), attachment.archive_id, session_id,
                                     note.id, Json::object()}));
  return tx.commit();
}

Result<std::vector<AnnotationRevision>> list_annotation_revisions(const StoreContext& ctx,
                                                                  std::string_view annotation_id) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Statement st, db->prepare("SELECT id, session_id, anchor_json, body, created_at FROM annotation_revision "
                                      "WHERE annotation_id = ?1 ORDER BY created_at, id"));
  st.bind(1, annotation_id);
  return collect_rows(st, [](const Statement& row) -> Result<AnnotationRevision> {
    AnnotationRevision r;
    QV_ASSIGN(r.id, row.required_text(0));
    QV_ASSIGN(r.session_id, row.required_text(1));
    QV_ASSIGN(std::string anchor, row.required_text(2));
    r.anchor = parse_json_or_null(anchor);
    QV_ASSIGN(r.body, row.required_text(3));
    QV_ASSIGN(r.created_at, row.required_text(4));
    return r;
  });
}

OrderedJson annotation_json(const Annotation& a) {
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["attachment_id"] = a.attachment_id;
  j["anchor"] = OrderedJson(a.anchor);
  j["body"] = a.body;
  j["created_at"] = a.created_at;
  j["updated_at"] = a.updated_at;
  j["revision_count"] = a.revision_count;
  return j;
}

OrderedJson annotation_revision_json(const AnnotationRevision& r) {
  OrderedJson j = OrderedJson::object();
  j["id"] = r.id;
  j["session_id"] = r.session_id;
  j["anchor"] = OrderedJson(r.anchor);
  j["body"] = r.body;
  j["created_at"] = r.created_at;
  return j;
}

}  // namespace quorvel
