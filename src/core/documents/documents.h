// Documents: the editor JSON bodies that the lawyer drafts in an archive, general or in one of its
// cases, with every saved version kept in the append-only `document_revision`. Changes need this
// run's work session on the document's archive; reads need none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/case_records.h"
#include "core/common/store_context.h"
#include "core/documents/block_model.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/database.h"
#include "store/record_fields.h"

namespace quorvel {

inline constexpr size_t kDocumentBodyMaxBytes = 5'000'000;
inline constexpr size_t kTitleMaxChars = 200;

struct Document {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;
  std::string title;
  std::optional<std::string> template_ref;
  std::string body_json;
  std::string created_at;
  std::string updated_at;
  int64_t revision_count = 0;
  bool operator==(const Document&) const = default;
};

// The select list reads the document's row under the alias d.
inline constexpr Field<Document> kDocumentFields[] = {
    field::text<&Document::id>("id", "d.id"),
    field::text<&Document::archive_id>("archive_id", "d.archive_id"),
    field::opt_text<&Document::case_id>("case_id", "d.case_id"),
    field::text<&Document::title>("title", "d.title"),
    field::opt_text<&Document::template_ref>("template_ref", "d.template_ref"),
    field::text<&Document::body_json>("body_json", "d.body_json"),
    field::text<&Document::created_at>("created_at", "d.created_at"),
    field::text<&Document::updated_at>("updated_at", "d.updated_at"),
    field::integer<&Document::revision_count>("revision_count",
                                              "(SELECT count(*) FROM document_revision WHERE document_id = d.id)"),
};

// A list row: no body, the labels of the unfilled fields instead.
struct DocumentSummary {
  std::string id;
  std::optional<std::string> case_id;
  std::string title;
  std::optional<std::string> template_ref;
  std::string created_at;
  std::string updated_at;
  int64_t revision_count = 0;
  std::vector<std::string> missing_fields;
  bool operator==(const DocumentSummary&) const = default;
};

inline constexpr Field<DocumentSummary> kDocumentSummaryFields[] = {
    field::text<&DocumentSummary::id>("id"),
    field::opt_text<&DocumentSummary::case_id>("case_id"),
    field::text<&DocumentSummary::title>("title"),
    field::opt_text<&DocumentSummary::template_ref>("template_ref"),
    field::text<&DocumentSummary::created_at>("created_at"),
    field::text<&DocumentSummary::updated_at>("updated_at"),
    field::integer<&DocumentSummary::revision_count>("revision_count"),
    field::texts<&DocumentSummary::missing_fields>("missing_fields"),
};

struct DocumentRevision {
  std::string id;
  std::string document_id;
  std::string session_id;
  std::string title;
  std::string body_json;
  std::string created_at;
  bool operator==(const DocumentRevision&) const = default;
};

inline constexpr Field<DocumentRevision> kDocumentRevisionFields[] = {
    field::text<&DocumentRevision::id>("id", "id"),
    field::text<&DocumentRevision::document_id>("document_id", "document_id"),
    field::text<&DocumentRevision::session_id>("session_id", "session_id"),
    field::text<&DocumentRevision::title>("title", "title"),
    field::text<&DocumentRevision::body_json>("body_json", "body_json"),
    field::text<&DocumentRevision::created_at>("created_at", "created_at"),
};

// The trimmed title; `validation` "title is required" / "title is too long" (over 200 characters).
// Also the rule of template names.
Result<std::string> require_title(std::string_view title);
// At most 5,000,000 bytes ("document is too large") and convertible to blocks (the block model's
// details); gives the blocks. Also the rule of template bodies.
Result<std::vector<Block>> check_document_body(std::string_view body);

// The archive's live documents in the scope with their bodies, most recently updated first (then
// id descending).
Result<std::vector<Document>> query_document_rows(const StoreContext& ctx, std::string_view archive_id,
                                                  const CaseScope& scope);
// The same documents as list rows.
Result<std::vector<DocumentSummary>> query_documents(const StoreContext& ctx, std::string_view archive_id,
                                                     const CaseScope& scope);
// The live document; `not_found` "document".
Result<Document> get_document_row(const StoreContext& ctx, std::string_view document_id);
// The document with its first revision, the remembered custom fields and "document_created".
// Checks in order: session, case, title, body. The body and the template reference are stored as
// received.
Result<Document> add_document(const StoreContext& ctx, std::string_view archive_id,
                              const std::optional<std::string>& case_id, std::string_view title, std::string_view body,
                              const std::optional<std::string>& template_ref);
// A new revision, the remembered custom fields and "document_revised"; nothing written when the
// trimmed title and the body equal the stored ones byte for byte.
Result<Document> save_document(const StoreContext& ctx, std::string_view document_id, std::string_view title,
                               std::string_view body);
// A new document of the same archive in the target case (none: general) with one revision and
// "document_copied"; the source and the field memory are untouched.
Result<Document> duplicate_document(const StoreContext& ctx, std::string_view document_id,
                                    const std::optional<std::string>& target_case_id);
// Sets the case with "document_moved"; nothing written when the target is the current case.
Result<Document> relocate_document(const StoreContext& ctx, std::string_view document_id,
                                   const std::optional<std::string>& target_case_id);
// Soft deletion with "document_deleted"; the revisions stay.
Status remove_document(const StoreContext& ctx, std::string_view document_id);
// Oldest first (then id); the document is not looked up.
Result<std::vector<DocumentRevision>> list_document_revisions(const StoreContext& ctx, std::string_view document_id);

}  // namespace quorvel
