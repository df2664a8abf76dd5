// The document commands.
#include "commands/document_commands.h"

#include "commands/archive_records.h"
#include "commands/inner_context.h"
#include "core/documents/document_search.h"
#include "core/documents/documents.h"
#include "core/export/document_export.h"
#include "commands/save_dialog.h"
#include "store/data_dir.h"
#include "command_args/documents.h"

namespace quorvel {

namespace {

// Gives the commands that answer with one full document a shared ending: an error passes through
// unchanged, a document becomes its JSON record.
Result<OrderedJson> as_json(const Result<Document>& d) {
  if (!d.ok()) return d.error();
  return record_json(d.value(), kDocumentFields);
}

Result<OrderedJson> create_document(AppInner& s, std::string archive_id, std::optional<std::string> case_id,
                                    std::string title, std::string body, std::optional<std::string> template_ref) {
  // The optional case id and template reference are passed on as received, so their absence is
  // left to add_document to handle.
  return as_json(add_document(store_context(s), archive_id, case_id, title, body, template_ref));
}

Result<OrderedJson> get_document(AppInner& s, std::string id) {
  return as_json(get_document_row(store_context(s), id));
}

Result<OrderedJson> update_document(AppInner& s, std::string id, std::string title, std::string body) {
  return as_json(save_document(store_context(s), id, title, body));
}

Result<OrderedJson> list_documents(AppInner& s, std::string archive_id, std::string case_filter) {
  // The filter is parsed into a scope here, while search_documents hands over the raw text. The
  // rows use the summary fields, not the full document form.
  QV_ASSIGN(auto rows, query_documents(store_context(s), archive_id, parse_case_scope(case_filter)));
  return records_json(rows, kDocumentSummaryFields);
}

Result<OrderedJson> search_documents(AppInner& s, std::string archive_id, std::string case_filter, std::string query) {
  QV_ASSIGN(std::vector<std::string> ids, find_documents(store_context(s), archive_id, case_filter, query));
  // Only the ids are answered, in the order the search returned them.
  return OrderedJson(ids);
}

Result<OrderedJson> move_document(AppInner& s, std::string id, std::optional<std::string> case_id) {
  return as_json(relocate_document(store_context(s), id, case_id));
}

Result<OrderedJson> copy_document(AppInner& s, std::string id, std::optional<std::string> case_id) {
  return as_json(duplicate_document(store_context(s), id, case_id));
}

Status delete_document(AppInner& s, std::string id) { return remove_document(store_context(s), id); }

Result<OrderedJson> document_revisions(AppInner& s, std::string id) {
  QV_ASSIGN(auto rows, list_document_revisions(store_context(s), id));
  return records_json(rows, kDocumentRevisionFields);
}

// The save dialog without the lock, offered the name with the format's extension; then, under
// the lock, the document is read, rendered, written to the chosen path and logged.
void export_document(CommandCall& call) {
  Application& app = call.app();
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto args = call.args(cmd::export_document);
  if (!args) return;
  // The arguments arrive as id, format, language and title. "pdf" selects PDF and every other
  // accepted value falls to Word, so a third format would need its own branch here.
  const ExportFormat format = std::get<1>(*args) == "pdf" ? ExportFormat::pdf : ExportFormat::docx;
  // The same format value sets the suggested name, the filter's label and its extension, which
  // keeps the three in agreement.
  auto chosen = save_with_dialog(app, export_file_name(std::get<3>(*args), format),
                                 format == ExportFormat::pdf ? "PDF" : "Word",
                                 std::string(export_format_extension(format)));
  if (!chosen.ok()) return call.reject(chosen.error());
  // A cancelled dialog answers null before the lock is taken, so nothing is read, written or
  // logged.
  if (!*chosen) return call.resolve_json("null");
  // These references point into the argument tuple, which outlives the locked step below.
  const std::string& id = std::get<0>(*args);
  const std::string& lang = std::get<2>(*args);
  call.answer(with_state_lock(call.runtime(), state, [&](AppInner& s) -> Result<std::string> {
    // The destination is checked first, so a path inside the data folder is refused before the
    // document is read or rendered.
    QV_TRY(refuse_data_dir_destination(s.data_dir, **chosen));
    return export_document_file(store_context(s), id, format, lang, **chosen);
  }));
}

}  // namespace

void register_document_commands(CommandRegistry& registry) {
  registry.add(cmd::create_document, create_document);
  registry.add(cmd::get_document, get_document);
  registry.add(cmd::update_document, update_document);
  registry.add(cmd::list_documents, list_documents);
  registry.add(cmd::search_documents, search_documents);
  registry.add(cmd::move_document, move_document);
  registry.add(cmd::copy_document, copy_document);
  registry.add(cmd::delete_document, delete_document);
  registry.add(cmd::document_revisions, document_revisions);
  // This is the one document command that takes the CommandCall, since it needs the application
  // for the dialog before it asks for the lock.
  registry.add(cmd::export_document, export_document);
}

}  // namespace quorvel
