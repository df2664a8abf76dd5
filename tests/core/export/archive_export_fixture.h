// A set-up store in a temporary folder with one filled archive for the archive export tests:
// person details, a photo, a closed work session, two cases (and an empty third), notes,
// three attachments (two whose names differ only in case) and a saved opinion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archives/archive_removal.h"
#include "core/archives/archives.h"
#include "core/attachments/attachments.h"
#include "core/cases/cases.h"
#include "core/documents/documents.h"
#include "core/export/archive_export.h"
#include "core/research/research_items.h"
#include "core/work/notes.h"
#include "platform/keychain_memory.h"
#include "store/data_dir.h"
#include "store/schema_support.h"
#include "store/store_setup.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "support/test_app_inner.h"
#include "support/tz_scope.h"

namespace quorvel::test {

// Start of the manual clock. The date appears in the names of exported folders, and note times in
// the tests are counted in minutes from here.
inline constexpr const char* kExportTimeText = "2026-03-04T15:06:07Z";
// The first two bytes are what gives the exported photo the extension .png.
inline const std::vector<uint8_t> kPngPhoto = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};

// The helpers take the state's lock for their own duration, so a test can call them one after
// another without holding it. Most record a failure without stopping the test and return an empty
// value, so a failed step shows up first at the helper and then in later checks.
class ArchiveExportFixture {
 public:
  ArchiveExportFixture() {
    state =
        AppState::make(test_app_inner(dir.path() / "data", clock, std::make_shared<MemoryKeychain>(), "data-key-test"));
    auto s = state->lock();
    // The profile is printed on exported PDFs, where the document test looks for it. The password
    // is needed again by the test that unlocks the store after a lock.
    auto key = create_vault(*s, ProfileInput{"Ana Pérez", "ana@example.com", "Pérez Abogados", "BAR-1"},
                            "correct horse", Locale::es);
    EXPECT_TRUE(key.ok()) << describe(key.error());
  }

  // Runs `f(ctx, inner)` under the lock with this run's session (if any).
  template <typename F>
  auto with_store(F f) {
    // The context is built at each call, so it carries the session open at that moment; a session
    // opened later does not reach earlier events. While the store is locked the database pointer
    // is null. The context points into the locked state, so f must not keep it beyond the call.
    auto s = state->lock();
    StoreContext ctx{s->unlocked ? &s->unlocked->db : nullptr, s->clock.get(), s->open_session};
    return f(ctx, *s);
  }

  std::string new_archive(const std::string& name, std::optional<std::string> reference = std::nullopt,
                          std::optional<PersonDetails> person = std::nullopt) {
    return with_store([&](const StoreContext& ctx, AppInner&) {
      auto made = insert_archive(ctx, ArchiveInput{ArchiveKind::person, name, reference, person, std::nullopt});
      EXPECT_TRUE(made.ok()) << describe(made.error());
      return made.ok() ? made->archive.id : std::string();
    });
  }

  // Writes the row directly and marks the session as the open one, so that later events carry it.
  // The id is built from the archive id, which lets tests work out the expected event text. The
  // store must be unlocked.
  void open_session(const std::string& archive_id) {
    auto s = state->lock();
    const std::string id = "session-open-" + archive_id;
    auto st = s->unlocked->db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)", id, archive_id,
        std::string(kExportTimeText));
    EXPECT_TRUE(st.ok()) << describe(st.error());
    s->open_session = id;
  }

  // Inserts finished figures; nothing here computes them, but they agree: 600 seconds billed as 12
  // minutes at 6000 cents an hour give 12 / 60 * 6000 = 1200 cents.
  void closed_session(const std::string& archive_id, const std::string& id) {
    auto s = state->lock();
    auto st = s->unlocked->db.execute(
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, "
        "revision_type_name_es, revision_type_name_en, pricing, rate_cents, currency, duration_s, billed_minutes, "
        "amount_cents, summary) VALUES (?1, ?2, '2026-03-01T10:00:00Z', '2026-03-01T10:10:00Z', "
        "'2026-03-01T10:10:00Z', 'user', 'Reunión', 'Meeting', 'hourly', 6000, 'USD', 600, 12, 1200, 'Primera cita')",
        id, archive_id);
    EXPECT_TRUE(st.ok()) << describe(st.error());
  }

  std::string new_case(const std::string& archive_id, const std::string& title) {
    return with_store([&](const StoreContext& ctx, AppInner&) {
      auto c = add_case(ctx, archive_id, CaseInput{title, std::nullopt, std::nullopt, CaseStatus::open});
      EXPECT_TRUE(c.ok()) << describe(c.error());
      return c.ok() ? c->id : std::string();
    });
  }

  void note(const std::string& archive_id, const std::optional<std::string>& case_id, const std::string& body) {
    // Moving the clock first gives each note its own time, so the order of the notes is certain.
    clock->advance(std::chrono::minutes(1));
    with_store([&](const StoreContext& ctx, AppInner&) {
      auto n = add_note(ctx, archive_id, case_id, body);
      EXPECT_TRUE(n.ok()) << describe(n.error());
    });
  }

  // A document of one paragraph of `text`.
  std::string document(const std::string& archive_id, const std::optional<std::string>& case_id,
                       const std::string& title, const std::string& text) {
    clock->advance(std::chrono::minutes(1));
    // The text goes through the JSON writer, so quotes and backslashes in it are escaped; the
    // fixed parts around it are plain strings.
    OrderedJson t = OrderedJson::object();
    t["type"] = "text";
    t["text"] = text;
    const std::string body = R"({"type":"doc","content":[{"type":"paragraph","content":[)" + compact_json(t) + "]}]}";
    return with_store([&](const StoreContext& ctx, AppInner&) {
      auto d = add_document(ctx, archive_id, case_id, title, body, std::nullopt);
      EXPECT_TRUE(d.ok()) << describe(d.error());
      return d.ok() ? d->id : std::string();
    });
  }

  // Imports `bytes` as `name`; the source file stays in dir/in for comparisons.
  std::filesystem::path attach(const std::string& archive_id, const std::optional<std::string>& case_id,
                               const std::string& name, const std::string& bytes) {
    clock->advance(std::chrono::minutes(1));
    // A numbered folder for each source lets the same file name be attached more than once without
    // overwriting the earlier source.
    const std::filesystem::path src = dir.path() / "in" / std::to_string(++sources_) / name;
    std::filesystem::create_directories(src.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the import reads them.
    std::ofstream(src, std::ios::binary) << bytes;
    with_store([&](const StoreContext& ctx, AppInner& inner) {
      // An import runs in this order: prepare it for an archive and case, seal the files into the
      // vault, then record the rows. A failed assertion leaves only the lambda, so the source path
      // is returned even then.
      auto import =
          prepare_import(ctx, inner.data_dir / data_names::kVault, inner.unlocked->key.span(), archive_id, case_id);
      ASSERT_TRUE(import.ok()) << describe(import.error());
      auto sealed = seal_files(*import, {src});
      ASSERT_TRUE(sealed.ok()) << describe(sealed.error());
      auto rows = record_attachments(ctx, *import, std::move(sealed).value());
      ASSERT_TRUE(rows.ok()) << describe(rows.error());
    });
    return src;
  }

  ResearchItem save_opinion(const std::string& archive_id, const std::optional<std::string>& case_id,
                            const std::string& title) {
    NewResearchItem n;
    n.kind = ResearchKind::opinion;
    // The source id comes from the title, so opinions saved with equal titles share a source id.
    n.source_id = "op-" + title;
    n.title = title;
    n.citation = "410 U.S. 113";
    n.content = Json::object();
    n.content["opinions"] = Json::array();
    return with_store([&](const StoreContext& ctx, AppInner&) {
      auto r = save_research_item(ctx, archive_id, case_id, n);
      EXPECT_TRUE(r.ok()) << describe(r.error());
      return r.ok() ? std::move(r).value() : ResearchItem{};
    });
  }

  // The filled archive of the header comment; its attachment sources by name.
  std::string filled_archive() {
    PersonDetails p;
    p.first_name = "Ana";
    p.last_name = "Pérez";
    p.email = "ana@example.com";
    const std::string id = new_archive("Ana Pérez", "EXP-7", p);
    // Opened before the content is added, so that events from here on carry this session.
    open_session(id);
    with_store([&](const StoreContext& ctx, AppInner&) {
      auto st = store_archive_photo(ctx, id, kPngPhoto);
      EXPECT_TRUE(st.ok()) << describe(st.error());
    });
    closed_session(id, "session-closed-1");
    // The colon is there for the export to clean: it must not appear in the case's folder name.
    case1 = new_case(id, "Desalojo: apelación");
    case2 = new_case(id, "Herencia");
    // Nothing is added to this case, and the export makes no folder for it.
    case3 = new_case(id, "Vacío");
    note(id, std::nullopt, "  Primera nota  ");
    note(id, std::nullopt, "Segunda nota");
    note(id, case1, "Nota del caso");
    // Three full chunks of 65536 bytes and a last one of 17, 196625 bytes in all, so both full and
    // partial chunks are sealed and read back.
    std::string big(3 * 65536 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide the chunk size: the second chunk
    // starts 25 steps into it. Full chunks therefore differ, and swapped or repeated ones would
    // change the checksum.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 251);
    sources["contrato.pdf"] = attach(id, std::nullopt, "contrato.pdf", big);
    // Attached a minute before its twin. Exports go newest first, so the later file keeps its
    // plain name and this one gets the number.
    sources["escrito.txt"] = attach(id, case2, "escrito.txt", "escrito uno");
    sources["Escrito.TXT"] = attach(id, case2, "Escrito.TXT", "escrito dos");
    opinion = save_opinion(id, case1, "Roe v. Wade");
    return id;
  }

  Result<std::vector<ArchiveExportSummary>> run(const std::vector<std::string>& ids, const std::string& lang,
                                                const ArchiveExportHooks& hooks) {
    return run_archive_export(*state, ids, out(), lang, hooks);
  }

  std::filesystem::path out() const { return dir.path() / "out"; }

  // Every entry under `root` as its relative path, folders ending in "/", sorted.
  static std::vector<std::string> listing(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // With the error code a missing root yields an empty listing instead of an exception.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      std::string rel = std::filesystem::relative(it->path(), root).string();
      // A link to a folder is listed without the slash, so it cannot pass for a real folder.
      if (it->is_directory() && !it->is_symlink()) rel += "/";
      out.push_back(rel);
    }
    // The iterator's order is unspecified. Sorting is by bytes, so capitals come before small
    // letters in the expected lists.
    std::sort(out.begin(), out.end());
    return out;
  }

  // A missing file reads as an empty string, so callers that expect an empty file should check
  // that it exists.
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string b3sum(const std::filesystem::path& p) {
    // Needs the b3sum program. Leaving out the names makes the output of two files with equal
    // bytes equal, whatever they are called.
    auto r = run_command("b3sum --no-names " + shell_quote(p.string()));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  std::vector<std::string> events(const std::string& kind) {
    auto s = state->lock();
    // The kind is pasted into the SQL, so it must not contain a quote. Without ifnull, an event
    // with no session would turn the whole joined text into NULL. The store must be unlocked.
    return query_rows(s->unlocked->db,
                      "SELECT archive_id || '|' || ifnull(session_id, '') || '|' || payload FROM "
                      "event_log WHERE kind = '" +
                          kind + "' ORDER BY seq");
  }

  // Declared before the state and so destroyed after it: the folder outlives the store that lives
  // inside it.
  TempDir dir;
  // Shared with the state, so advancing it here also moves the time the store sees.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(*parse_rfc3339(kExportTimeText));
  AppStateHandle state;
  // Filled in by filled_archive; empty until it has run.
  std::string case1, case2, case3;
  std::map<std::string, std::filesystem::path> sources;
  ResearchItem opinion;
  int sources_ = 0;
};

}  // namespace quorvel::test
