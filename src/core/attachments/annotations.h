// Annotations: notes pinned to a spot of an attachment (the whole file, a moment, a region of a
// picture or of a PDF page), each version kept in the append-only `annotation_revision`.
// Changes need this run's work session on the attachment's archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/store_context.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kAnchorMaxBytes = 2000;
inline constexpr size_t kAnnotationBodyMaxChars = 20'000;

struct Annotation {
  std::string id;
  std::string attachment_id;
  Json anchor;  // null when the stored text is not JSON
  std::string body;
  std::string created_at;
  std::string updated_at;
  int64_t revision_count = 0;
  bool operator==(const Annotation&) const = default;
};

// The select list reads the row under the alias n; the stored anchor text is read after the
// table's columns.
inline constexpr Field<Annotation> kAnnotationFields[] = {
    field::text<&Annotation::id>("id", "n.id"),
    field::text<&Annotation::attachment_id>("attachment_id", "n.attachment_id"),
    field::json<&Annotation::anchor>("anchor", "", "StoredAnchor"),
    field::text<&Annotation::body>("body", "n.body"),
    field::text<&Annotation::created_at>("created_at", "n.created_at"),
    field::text<&Annotation::updated_at>("updated_at", "n.updated_at"),
    field::integer<&Annotation::revision_count>(
        "revision_count", "(SELECT count(*) FROM annotation_revision WHERE annotation_id = n.id)"),
};

struct AnnotationRevision {
  std::string id;
  std::string session_id;
  Json anchor;
  std::string body;
  std::string created_at;
  bool operator==(const AnnotationRevision&) const = default;
};

// The stored anchor text is read after the table's columns.
inline constexpr Field<AnnotationRevision> kAnnotationRevisionFields[] = {
    field::text<&AnnotationRevision::id>("id", "id"),
    field::text<&AnnotationRevision::session_id>("session_id", "session_id"),
    field::json<&AnnotationRevision::anchor>("anchor", "", "StoredAnchor"),
    field::text<&AnnotationRevision::body>("body", "body"),
    field::text<&AnnotationRevision::created_at>("created_at", "created_at"),
};

// The compact text (members in name order) of an accepted anchor: an object of at most 2000 bytes
// whose "type" is "file", "time" (t >= 0), "region" (x, y, w, h in [0, 1]) or "pdf" (page a whole
// number >= 1 written without fraction, and the region members); other members kept. Otherwise
// `validation` "invalid annotation anchor".
Result<std::string> validate_anchor(const Json& anchor);
// Trimmed; "body is required", "body is too long" (over 20,000 characters).
Result<std::string> require_annotation_body(std::string_view body);
// JSON equality in which integers and numbers with a fraction never match (1 differs from 1.0).
bool json_values_equal(const Json& a, const Json& b);

// The live annotations of the attachment, oldest first; the attachment is not looked up.
Result<std::vector<Annotation>> query_annotations(const StoreContext& ctx, std::string_view attachment_id);
// The live annotation; `not_found` "annotation".
Result<Annotation> get_annotation_row(const StoreContext& ctx, std::string_view annotation_id);
// The annotation with its first revision and "annotation_created".
Result<Annotation> add_annotation(const StoreContext& ctx, std::string_view attachment_id, const Json& anchor,
                                  std::string_view body);
// A new revision and "annotation_revised"; nothing written when anchor and trimmed body are equal.
Result<Annotation> revise_annotation(const StoreContext& ctx, std::string_view annotation_id, const Json& anchor,
                                     std::string_view body);
// Soft deletion with "annotation_deleted"; the revisions stay.
Status remove_annotation(const StoreContext& ctx, std::string_view annotation_id);
// Oldest first; the annotation is not looked up.
Result<std::vector<AnnotationRevision>> list_annotation_revisions(const StoreContext& ctx,
                                                                  std::string_view annotation_id);

}  // namespace quorvel
