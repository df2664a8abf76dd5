/*
 * Exports archives in three phases: read a plan under the application lock, write its files with
 * the lock released, then take the lock again to append the events. read_archive_plan gathers an
 * ArchivePlan with one ScopePlan for the general scope and one per case; ArchiveWriter turns it
 * into folders and files and tallies what reached the disk; log_written records that tally. A
 * failure while reading is stored in the plan instead of returned, so the part already read still
 * gets written and logged before the error is answered. Names pass through sanitize_file_name and
 * then unique_file_name, whose TakenNames set is shared by entries of the same folder.
 */
#include "core/export/archive_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/archives/archive_removal.h"
#include "core/attachments/attachments.h"
#include "core/attachments/decrypted_copy.h"
#include "core/cases/cases.h"
#include "core/common/store_context.h"
#include "core/documents/documents.h"
#include "core/export/document_export.h"
#include "core/reports/report_file.h"
#include "platform/files.h"
#include "platform/text.h"
#include "store/data_dir.h"
#include "store/event_log.h"
#include "store/vault.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// These limits count characters, not bytes, because sanitize_file_name counts decoded code points.
// A name of 80 characters can take up to 320 bytes in UTF-8, so the byte limit of the file system
// is applied separately in unique_file_name.
constexpr size_t kArchiveNameLimit = 80;
constexpr size_t kCaseTitleLimit = 60;
constexpr size_t kScopeNameLimit = 90;
constexpr size_t kDocumentNameLimit = 80;
constexpr size_t kAttachmentNameLimit = 120;
constexpr size_t kResearchNameLimit = 80;
constexpr size_t kMaxExtensionBytes = 8;
// Kept free in the archive folder's name for the " (n)" of a clash, so its date is never cut.
constexpr size_t kNumberRoom = 12;

// Bounds covering the whole range of four-digit years, so that the session history of an archive
// is not narrowed by date.
constexpr const char* kHistoryFrom = "0000-01-01T00:00:00Z";
constexpr const char* kHistoryTo = "9999-12-31T23:59:59Z";

// The fixed names and labels of one language.
struct ExportWords {
  // The two language tables below fill these members by position, so a new or moved member needs
  // the same change in both tables.
  const char* details;
  const char* photo;
  const char* history;
  const char* case_word;
  const char* notes_file;
  const char* documents;
  const char* attachments;
  const char* research;
  const char* reference;
  const char* exported;
};

constexpr ExportWords kSpanish{"Datos.txt", "Foto",          "Historial de sesiones.csv",
                               "Caso",      "Notas.txt",     "Documentos",
                               "Adjuntos",  "Investigación", "Referencia",
                               "Exportado"};
constexpr ExportWords kEnglish{"Details.txt", "Photo",    "Session history.csv", "Case",    "Notes.txt", "Documents",
                               "Attachments", "Research", "Reference",           "Exported"};

const ExportWords& words(bool english) { return english ? kEnglish : kSpanish; }

bool is_forbidden_in_name(char32_t c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    // The range from 0x7F to 0x9F takes in DEL and the C1 controls, which come after the printable
    // ASCII characters.
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

// The controls of bidirectional text (ALM, LRM, RLM, the embeddings, overrides and isolates):
// they can make a name read otherwise than it is written.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Compares the whole name, so "CON" matches and "con1" does not. Callers that add ".pdf" or
// ".html" do so after sanitising, which means the bare title is what gets tested. The size test
// comes first because no entry is longer than four bytes.
bool is_reserved_device_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kReserved = {"con",  "prn",  "aux",  "nul",  "com1",
                                                                 "com2", "com3", "lpt1", "lpt2", "lpt3"};
  if (name.size() > 4) return false;
  return std::find(kReserved.begin(), kReserved.end(), ascii_lower(name)) != kReserved.end();
}

// A label and its value, one line of the details file.
struct DetailLine {
  // Both pointers are borrowed: `member` is a string literal and `value` points into the
  // ArchiveWithDetails given to detail_lines, which must outlive the lines.
  const char* member;
  const std::optional<std::string>* value;
};

const char* detail_label(std::string_view member, bool english) {
  struct Label {
    std::string_view member;
    const char* es;
    const char* en;
  };
  static constexpr Label kLabels[] = {
      {"address", "Dirección", "Address"},
      {"date_of_birth", "Fecha de nacimiento", "Date of birth"},
      {"email", "Correo electrónico", "Email"},
      {"entity_type", "Tipo de entidad", "Entity type"},
      {"first_name", "Nombre", "First name"},
      {"id_number", "Identificación", "ID number"},
      {"last_name", "Apellidos", "Last name"},
      {"legal_name", "Nombre legal", "Legal name"},
      {"notes", "Notas", "Notes"},
      {"occupation", "Ocupación", "Occupation"},
      {"phone", "Teléfono", "Phone"},
      {"registration_number", "Núm. de registro", "Registration number"},
      {"representative_name", "Representante", "Representative"},
      {"representative_title", "Cargo del representante", "Representative's title"},
      {"tax_id", "Seguro social patronal / EIN", "Tax ID"},
  };
  for (const Label& l : kLabels)
    if (l.member == member) return english ? l.en : l.es;
  // No label is not an error: archive_details_text then prints the member name itself.
  return nullptr;
}

// The details in ascending order of their member names.
std::vector<DetailLine> detail_lines(const ArchiveWithDetails& a) {
  // A person's details win if both kinds are present; an archive with neither gives no lines, and
  // its details file holds just the heading, the reference if there is one, and the export date.
  if (a.person) {
    const PersonDetails& p = *a.person;
    return {{"address", &p.address},       {"date_of_birth", &p.date_of_birth}, {"email", &p.email},
            {"first_name", &p.first_name}, {"id_number", &p.id_number},         {"last_name", &p.last_name},
            {"notes", &p.notes},           {"occupation", &p.occupation},       {"phone", &p.phone}};
  }
  if (a.entity) {
    const EntityDetails& e = *a.entity;
    return {{"address", &e.address},
            {"email", &e.email},
            {"entity_type", &e.entity_type},
            {"legal_name", &e.legal_name},
            {"notes", &e.notes},
            {"phone", &e.phone},
            {"registration_number", &e.registration_number},
            {"representative_name", &e.representative_name},
            {"representative_title", &e.representative_title},
            {"tax_id", &e.tax_id}};
  }
  return {};
}

// A folder of the export. `fresh`: it must not exist yet; otherwise a folder this export made
// before is reused. A link or any other entry at the name is never used.
Status make_export_dir(const fs::path& dir, bool fresh) {
  if (::mkdir(dir.c_str(), 0777) == 0) return ok_status();
  // errno is saved at once because the lstat below may overwrite it, and the error must report why
  // mkdir failed.
  const int err = errno;
  struct stat st;
  // lstat does not follow links, so a link to a directory fails S_ISDIR and is refused. Following
  // it would put exported files outside the export folder.
  if (err == EEXIST && !fresh && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
  return AppError::io_errno("create " + dir.string(), err);
}

// What one scope (no case, or one case) holds, read under the lock.
struct ScopePlan {
  std::string folder_name;
  std::vector<Note> notes;  // newest first, as listed
  std::vector<DocumentExport> documents;
  std::vector<AttachmentBlob> attachments;
  std::vector<ResearchItem> research;
};

// What one archive's export writes, read under the lock in the order it is written. Reading stops
// at the first failure, which is kept: what was read before it is still written.
struct ArchivePlan {
  ArchiveWithDetails archive;
  std::string date;
  std::optional<std::vector<uint8_t>> photo;
  // Kept beside the report because log_written needs the same filter for its event after `history`
  // has been released.
  ReportFilter history_filter;
  std::optional<ReportFile> history;
  std::vector<ScopePlan> scopes;
  std::optional<AppError> failure;
};

std::string case_folder_name(const LegalCase& c, bool english) {
  // The title is sanitised alone first, so a long one is cut at 60 characters and an empty one
  // becomes "_". For case 12 in Spanish, "Caso 12 - " adds 10 characters, giving at most 70, well
  // within the outer limit of 90, so the number is kept.
  return sanitize_file_name(fmt::format("{} {} - {}", words(english).case_word, c.number,
                                        sanitize_file_name(c.title, kCaseTitleLimit)),
                            kScopeNameLimit);
}

// Fills `out` step by step, so after a failure it still holds the items loaded before it. The
// order here (notes, documents, attachments, research) is also the order in which write_scope
// writes.
Status read_scope(const StoreContext& ctx, const AppInner& inner, const CaseScope& scope, ScopePlan& out,
                  std::string_view archive_id, std::string_view lang) {
  QV_ASSIGN(out.notes, query_notes(ctx, archive_id, scope));
  QV_ASSIGN(std::vector<DocumentSummary> documents, query_documents(ctx, archive_id, scope));
  for (const DocumentSummary& d : documents) {
    QV_ASSIGN(DocumentExport loaded, load_document_export(ctx, d.id, lang));
    out.documents.push_back(std::move(loaded));
  }
  QV_ASSIGN(std::vector<Attachment> attachments, query_attachments(ctx, archive_id, scope));
  // The key is reached through `unlocked`, which is empty while the store is locked, so it must be
  // tested before the loop dereferences it.
  if (!inner.unlocked) return AppError::locked();
  const fs::path vault_dir = inner.data_dir / data_names::kVault;
  for (const Attachment& a : attachments) {
    // Each blob carries its own path, file key and digest, which is what the writer uses later.
    // The vault key is therefore needed just here, under the lock; the content is decrypted after
    // the lock is released.
    QV_ASSIGN(AttachmentBlob blob, open_attachment_blob(ctx.db, inner.unlocked->key.span(), vault_dir, a.id));
    out.attachments.push_back(std::move(blob));
  }
  QV_ASSIGN(std::vector<ResearchItemSummary> items, load_research_items(ctx, archive_id, scope));
  for (const ResearchItemSummary& item : items) {
    QV_ASSIGN(ResearchItem loaded, load_research_item(ctx, item.id));
    out.research.push_back(std::move(loaded));
  }
  return ok_status();
}

// Steps 2 and after of the reading; `plan.archive` is already read.
Status read_contents(const StoreContext& ctx, const AppInner& inner, ArchivePlan& plan, bool english,
                     std::string_view lang) {
  const std::string& id = plan.archive.archive.id;
  QV_ASSIGN(plan.photo, read_archive_photo(ctx, id));
  plan.history_filter = ReportFilter{kHistoryFrom, kHistoryTo, id, std::nullopt, {}};
  QV_ASSIGN(ReportFile history,
            make_report_file(ctx, plan.history_filter, true, report_lang(lang), plan.archive.archive.display_name, ""));
  plan.history = std::move(history);
  QV_ASSIGN(std::vector<LegalCase> cases, query_cases(ctx, id));
  std::vector<std::pair<CaseScope, std::string>> scopes;
  // The general scope comes first, so it claims its folder name before the cases; a case folder
  // with an equal name would be the one to get a number.
  scopes.emplace_back(CaseScope{CaseScope::Kind::general, {}}, sanitize_file_name("General", kScopeNameLimit));
  for (const LegalCase& c : cases)
    scopes.emplace_back(CaseScope{CaseScope::Kind::one_case, c.id}, case_folder_name(c, english));
  for (auto& [scope, name] : scopes) {
    // The scope joins the plan before it is read, so that a failure halfway leaves its partial
    // content in the plan to be written. The reference from back() stays valid because nothing
    // else is pushed until read_scope returns.
    plan.scopes.push_back(ScopePlan{std::move(name), {}, {}, {}, {}});
    QV_TRY(read_scope(ctx, inner, scope, plan.scopes.back(), id, lang));
  }
  return ok_status();
}

// The archive and what it holds, under the lock. Only a failure to read the archive itself is
// the answer; a later one is kept in the plan.
Result<ArchivePlan> read_archive_plan(AppState& state, std::string_view archive_id, std::string_view lang) {
  auto guard = state.lock();
  const StoreContext ctx = store_context(*guard);
  // Any language other than "en" gives the Spanish names and labels.
  const bool english = lang == "en";
  ArchivePlan plan;
  QV_ASSIGN(plan.archive, load_archive_with_details(ctx, archive_id));
  // Taken once, so the folder name and the details file show the same date even if the export runs
  // past midnight.
  plan.date = format_date_local(ctx.clock->now());
  Status read = read_contents(ctx, *guard, plan, english, lang);
  if (!read) plan.failure = std::move(read).error();
  return plan;
}

// The files of one plan, written without the lock, and what the events must record.
class ArchiveWriter {
 public:
  // `hooks` is kept by reference and must outlive the writer; `destination` is copied.
  ArchiveWriter(const fs::path& destination, bool english, const ArchiveExportHooks& hooks)
      : destination_(destination), english_(english), hooks_(hooks) {}

  // Writes everything the plan holds, in order; the first failure stops it.
  Status write(ArchivePlan& plan, TakenNames& in_destination) {
    const ExportWords& w = words(english_);
    const std::string dated = " - " + plan.date;
    const std::string name = sanitize_file_name(plan.archive.archive.display_name, kArchiveNameLimit);
    // The archive name is cut before the date is added, since unique_file_name shortens from the
    // end of the stem and would cut the date instead. With a date of 10 bytes, `dated` takes 13,
    // so 25 bytes of kMaxNameBytes are set aside, the last 12 for a number such as " (2)".
    std::string_view kept = utf8_prefix(name, kMaxNameBytes - dated.size() - kNumberRoom);
    // Runs only after a cut: the sanitised name has no trailing dot or space, but cutting it may
    // leave one exposed in front of the date.
    while (kept.size() < name.size() && !kept.empty() && (kept.back() == ' ' || kept.back() == '.'))
      kept.remove_suffix(1);
    // The name can be chosen before the destination exists, because looking up an entry in a
    // missing folder also answers ENOENT, which unique_file_name takes as free.
    QV_ASSIGN(archive_dir_, unique_file_name(destination_, std::string(kept) + dated, in_destination));
    // The destination and its missing parents are made as the folders inside are.
    QV_TRY(create_dir_tree(destination_, 0777));
    // An entry that appeared at this name since it was chosen is an error, so the export never
    // mixes its files into someone else's folder.
    QV_TRY(make_export_dir(archive_dir_, true));
    summary_.folder = archive_dir_.string();

    // Shared by the files at the top of the archive folder and the scope folders, which sit side
    // by side and must not clash.
    TakenNames in_archive;
    QV_ASSIGN(fs::path details, unique_file_name(archive_dir_, w.details, in_archive));
    QV_TRY(file(details, archive_details_text(plan.archive, plan.date, english_)));
    if (plan.photo) {
      const std::string name = std::string(w.photo) + std::string(photo_extension(*plan.photo));
      QV_ASSIGN(fs::path photo, unique_file_name(archive_dir_, name, in_archive));
      QV_TRY(file(photo, std::string_view(reinterpret_cast<const char*>(plan.photo->data()), plan.photo->size())));
    }
    if (plan.history) {
      QV_ASSIGN(fs::path history, unique_file_name(archive_dir_, w.history, in_archive));
      QV_TRY(file(history, plan.history->bytes));
      // Set only once the file is in place: its presence is what makes log_written append the
      // report event.
      history_sessions_ = plan.history->sessions;
      plan.history.reset();
    }
    for (ScopePlan& scope : plan.scopes) QV_TRY(write_scope(scope, in_archive));
    return ok_status();
  }

  // The three accessors are also read after a failed write, when they describe what was written up
  // to the failure.
  const ArchiveExportSummary& summary() const { return summary_; }
  const std::optional<int64_t>& history_sessions() const { return history_sessions_; }
  const std::vector<DocumentExport>& documents_written() const { return documents_written_; }

 private:
  Status file(const fs::path& path, std::string_view bytes) {
    if (hooks_.before_file) hooks_.before_file(path);
    return write_export_file(path, bytes);
  }

  Status write_scope(ScopePlan& scope, TakenNames& in_archive) {
    const ExportWords& w = words(english_);
    // The name is reserved even when the scope has nothing to write.
    QV_ASSIGN(const fs::path dir, unique_file_name(archive_dir_, scope.folder_name, in_archive));
    // Folders are made on first use, so an empty scope leaves none behind. Several kinds of
    // content share `dir`, which is why an existing directory is accepted here.
    const auto subfolder = [&](const char* name) -> Result<fs::path> {
      QV_TRY(make_export_dir(dir, false));
      QV_TRY(make_export_dir(dir / name, false));
      return dir / name;
    };
    if (!scope.notes.empty()) {
      QV_TRY(make_export_dir(dir, false));
      // Needs no TakenNames: the only other entries written directly in a scope folder are the
      // three subfolders, whose fixed names differ from this one in both languages.
      QV_TRY(file(dir / w.notes_file, scope_notes_text(scope.notes)));
      summary_.notes += static_cast<int64_t>(scope.notes.size());
    }
    if (!scope.documents.empty()) {
      QV_ASSIGN(const fs::path folder, subfolder(w.documents));
      TakenNames taken;
      for (DocumentExport& doc : scope.documents) {
        // The extension is added after sanitising, so cutting a title to 80 characters cannot
        // remove it. Two documents titled "Contract" become "Contract.pdf" and "Contract (2).pdf".
        QV_ASSIGN(fs::path path,
                  unique_file_name(folder, sanitize_file_name(doc.meta.title, kDocumentNameLimit) + ".pdf", taken));
        QV_ASSIGN(std::string pdf,
                  hooks_.document_pdf ? hooks_.document_pdf(doc) : render_document(doc, ExportFormat::pdf));
        QV_TRY(file(path, pdf));
        // The blocks are dropped once rendered to keep memory down over many documents; the rest
        // of the record stays for its event. It is added to the written list only after its file
        // is in place, so a failed document is not logged.
        doc.blocks.clear();
        documents_written_.push_back(std::move(doc));
        ++summary_.documents;
      }
    }
    if (!scope.attachments.empty()) {
      QV_ASSIGN(const fs::path folder, subfolder(w.attachments));
      TakenNames taken;
      for (AttachmentBlob& blob : scope.attachments) {
        // Here the limit covers the file name together with its own extension, unlike the
        // documents and research pages.
        QV_ASSIGN(fs::path path,
                  unique_file_name(folder, sanitize_file_name(blob.filename, kAttachmentNameLimit), taken));
        // Attachments do not go through file(), since they are copied from a decrypting reader and
        // not from a buffer, so the hook has to be called here.
        if (hooks_.before_file) hooks_.before_file(path);
        // The reader takes the key and zeroes it when it goes.
        QV_ASSIGN(BlobReader reader, open_blob_file(blob.path, std::move(blob.file_key)));
        // Under a hidden name until whole and checked, as every file of the export.
        QV_TRY(write_decrypted_copy(reader, path, blob.blake3, false));
        ++summary_.attachments;
      }
    }
    if (!scope.research.empty()) {
      QV_ASSIGN(const fs::path folder, subfolder(w.research));
      TakenNames taken;
      for (ResearchItem& item : scope.research) {
        QV_ASSIGN(fs::path path,
                  unique_file_name(folder, sanitize_file_name(item.row.title, kResearchNameLimit) + ".html", taken));
        // The renderer is called without a test, so it must be set whenever a scope holds
        // research; calling an empty std::function throws.
        QV_TRY(file(path, hooks_.research_page(item, english_)));
        // Releases the item's content as soon as its page is written.
        item = ResearchItem{};
        ++summary_.research;
      }
    }
    return ok_status();
  }

  const fs::path destination_;
  const bool english_;
  const ArchiveExportHooks& hooks_;
  fs::path archive_dir_;
  ArchiveExportSummary summary_;
  std::optional<int64_t> history_sessions_;
  std::vector<DocumentExport> documents_written_;
};

// Under the lock again: the events of what was written, in one transaction; `archive_exported`
// only when the archive was written whole.
Status log_written(AppState& state, const ArchivePlan& plan, const ArchiveWriter& writer, bool complete) {
  auto guard = state.lock();
  const StoreContext ctx = store_context(*guard);
  // The lock was free during the writing, so the store may have been locked since the plan was
  // read; this check must come before any event is written.
  QV_ASSIGN(const Database* db, require_store(ctx));
  // One transaction keeps the events together: an early return from any step below skips the
  // commit.
  QV_ASSIGN(Transaction tx, Transaction::begin(*db));
  if (writer.history_sessions())
    QV_TRY(log_report_exported(ctx, plan.history_filter, true, *writer.history_sessions()));
  for (const DocumentExport& doc : writer.documents_written())
    QV_TRY(log_document_exported(ctx, doc, ExportFormat::pdf));
  // The counts go only into this event, so a partial export is recorded by its single report and
  // document events without totals.
  if (complete) {
    const ArchiveExportSummary& s = writer.summary();
    Json payload = Json::object();
    payload["attachments"] = s.attachments;
    payload["documents"] = s.documents;
    payload["notes"] = s.notes;
    payload["research"] = s.research;
    QV_TRY(log_event(ctx.db, *ctx.clock, plan.archive.archive.id, ctx.open_session, event_kind::kArchiveExported,
                     std::nullopt, std::move(payload)));
  }
  return tx.commit();
}

}  // namespace

std::string sanitize_file_name(std::string_view text, size_t limit) {
  // Forbidden characters become spaces, then runs of white space one inner space.
  std::string joined;
  bool pending_space = false;
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < limit) {
    char32_t c = next_utf8_char(text, i);
    // Skipped before the space test, so the control vanishes without leaving a gap: a
    // left-to-right mark between "a" and "b" gives "ab", whereas a slash there gives "a b".
    if (is_bidi_control(c)) continue;
    if (is_forbidden_in_name(c) || is_unicode_space(c)) {
      // Stays false while nothing has been kept, which drops leading spaces and forbidden
      // characters.
      pending_space = !joined.empty();
      continue;
    }
    // The space is written only when another character follows, so "a: b" gives "a b" and a
    // trailing run gives nothing. It counts towards the limit: with a limit of 2, "a b" stops at
    // "a " and the trimming below leaves "a".
    if (pending_space) {
      joined += ' ';
      pending_space = false;
      if (++chars == limit) break;
    }
    append_utf8(joined, c);
    ++chars;
  }
  while (!joined.empty() && (joined.back() == '.' || joined.back() == ' ')) joined.pop_back();
  // Tested after the trimming, which can itself produce such a name: "con." becomes "con" and then
  // "_con", and "..." becomes empty and then "_". The underscore is added on top of `limit`.
  if (joined.empty() || is_reserved_device_name(joined)) return "_" + joined;
  return joined;
}

Result<fs::path> unique_file_name(const fs::path& folder, std::string_view name, TakenNames& taken) {
  std::string_view stem = name, extension;
  const size_t dot = name.rfind('.');
  // A leading dot does not start an extension, so ".profile" is all stem. A long tail is taken as
  // part of the title: "Act v1.final version" has 13 bytes after its dot, so the number goes at
  // the very end.
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 <= kMaxExtensionBytes) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  for (uint64_t n = 1;; ++n) {
    const std::string number = n == 1 ? std::string() : fmt::format(" ({})", n);
    // The stem gives way, at a character boundary, to what the file system takes.
    std::string_view kept = stem;
    const size_t tail = number.size() + extension.size();
    if (kept.size() + tail > kMaxNameBytes) {
      // For " (2)" and ".pdf" the tail is 8 bytes, so the stem keeps at most kMaxNameBytes - 8.
      // The min() stops the unsigned subtraction from wrapping around if the tail alone is longer
      // than the limit.
      kept = utf8_prefix(stem, kMaxNameBytes - std::min(kMaxNameBytes, tail));
      while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.remove_suffix(1);
    }
    const std::string candidate = fmt::format("{}{}{}", kept, number, extension);
    std::string folded = fold_file_name(candidate);
    // The set catches what the disk lookup may miss: names given out but not yet written, and
    // names that differ only in case or normalisation on a file system that tells them apart.
    if (taken.count(folded)) continue;
    const fs::path path = folder / candidate;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) continue;  // any entry, a link whose target is gone included
    // Any other error leaves it unknown whether the name is free, so the search ends instead of
    // trying further numbers.
    if (errno != ENOENT) return AppError::io_errno("look at " + path.string(), errno);
    taken.insert(std::move(folded));
    return path;
  }
}

Status write_export_file(const fs::path& path, std::string_view bytes) {
  // The exported tree is the user's own: its files take the umask's mode, as its folders do.
  QV_ASSIGN(fs::path written, write_new_sibling(path, bytes, 0666));
  // The name was free when it was chosen, but something may have been created there since; this
  // rename fails in that case instead of overwriting it.
  Status placed = rename_no_replace(written, path);
  if (!placed.ok()) ::unlink(written.c_str());
  return placed;
}

Result<TakenNames> taken_names_in(const fs::path& folder) {
  TakenNames taken;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return taken;
  // `ec` is tested before the iterator because a failed step also turns the iterator into the end
  // one; without the check after the loop, a broken listing would pass for a complete one.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    taken.insert(fold_file_name(it->path().filename().string()));
  if (ec) return AppError::io(fmt::format("look at {}: {}", folder.string(), ec.message()));
  return taken;
}

std::string_view photo_extension(const std::vector<uint8_t>& photo) {
  return photo.size() >= 2 && photo[0] == 0x89 && photo[1] == 0x50 ? ".png" : ".jpg";
}

std::string archive_details_text(const ArchiveWithDetails& a, std::string_view date, bool english) {
  const ExportWords& w = words(english);
  const std::string& name = a.archive.display_name;
  // The underline is measured in characters, not bytes, and is at least 3 long: "Al" gets "===",
  // and "Núñez", 7 bytes in UTF-8, gets five signs.
  std::string out = name + "\n" + std::string(std::max<size_t>(3, utf8_length(name)), '=') + "\n\n";
  if (a.archive.reference) out += fmt::format("{}: {}\n", w.reference, *a.archive.reference);
  for (const DetailLine& line : detail_lines(a)) {
    // Trimming is only for this test, so that blank values are left out; a value that is kept is
    // printed as stored.
    if (!*line.value || trim_unicode(**line.value).empty()) continue;
    const char* label = detail_label(line.member, english);
    out += fmt::format("{}: {}\n", label ? label : line.member, **line.value);
  }
  out += fmt::format("\n{}: {}\n", w.exported, date);
  return out;
}

std::string scope_notes_text(const std::vector<Note>& newest_first) {
  std::string out;
  // Walks the list backwards to put the oldest note first without copying or sorting it.
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
    out += fmt::format("\u2014 {} \u2014\n{}\n\n", it->updated_at, trim_unicode(it->body));
  return out;
}

Result<ArchiveExportSummary> export_archive_to_folder(AppState& state, std::string_view archive_id,
                                                      const fs::path& destination, std::string_view lang,
                                                      const ArchiveExportHooks& hooks) {
  QV_ASSIGN(TakenNames in_destination, taken_names_in(destination));
  return export_archive_to_folder(state, archive_id, destination, lang, hooks, in_destination);
}

Result<ArchiveExportSummary> export_archive_to_folder(AppState& state, std::string_view archive_id,
                                                      const fs::path& destination, std::string_view lang,
                                                      const ArchiveExportHooks& hooks, TakenNames& in_destination) {
  // The guard is a temporary that is gone after this statement, before read_archive_plan takes the
  // lock for itself.
  QV_TRY(refuse_data_dir_destination(state.lock()->data_dir, destination));
  QV_ASSIGN(ArchivePlan plan, read_archive_plan(state, archive_id, lang));
  ArchiveWriter writer(destination, lang == "en", hooks);
  Status written = writer.write(plan, in_destination);
  // A write that succeeded is not enough: the plan may have been cut short while it was read.
  const bool complete = written.ok() && !plan.failure;
  // Runs before any error is returned, so files that stay on disk after a failed export still get
  // their events.
  Status logged = log_written(state, plan, writer, complete);
  // A write error is answered ahead of the read failure kept in the plan, and a logging error
  // comes last.
  if (!written) return std::move(written).error();
  if (plan.failure) return std::move(*plan.failure);
  if (!logged) return std::move(logged).error();
  return writer.summary();
}

Result<std::vector<ArchiveExportSummary>> run_archive_export(AppState& state, const std::vector<std::string>& ids,
                                                             const fs::path& destination, std::string_view lang,
                                                             const ArchiveExportHooks& hooks) {
  // A lock asked for meanwhile waits until every archive is written with its events; while one
  // already waits, the store is about to lock.
  std::optional<AppState::LockHold> hold = state.hold_off_locks();
  if (!hold) return AppError::locked();
  std::vector<ArchiveExportSummary> out;
  // One set serves the whole run, so two archives with the same display name and date get separate
  // folders, the second numbered " (2)".
  QV_ASSIGN(TakenNames in_destination, taken_names_in(destination));
  for (const std::string& id : ids) {
    QV_ASSIGN(ArchiveExportSummary s, export_archive_to_folder(state, id, destination, lang, hooks, in_destination));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quorvel
