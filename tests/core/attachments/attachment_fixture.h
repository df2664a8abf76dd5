// A migrated database with two archives, their cases, this run's session on the first, a vault
// folder and source files, for the attachment and annotation tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/archives/archives.h"
#include "core/attachments/attachments.h"
#include "support/core_db.h"

namespace quorvel::test {

// Base for the tests that need stored attachments. The constructor's order matters: the cases and
// the session refer to archive ids, and run is built from the session id. Only the first archive
// has an open session, so the second serves to test refusals.
class AttachmentTest : public ::testing::Test {
 protected:
  AttachmentTest() {
    a = archive("Ana");
    b = archive("Bea");
    case_a = add_case(a, "case-a");
    case_b = add_case(b, "case-b");
    session = db.add_session(a, kFixedTimeText, true);
    run = db.ctx(session);
  }

  std::string archive(const std::string& name) {
    // The context has no session, as none can exist before its archive does.
    auto made =
        insert_archive(db.ctx(), ArchiveInput{ArchiveKind::person, name, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : describe(made.error()));
    return made.ok() ? made->archive.id : "";
  }
  std::string add_case(const std::string& archive_id, const std::string& id) {
    auto st = db.db().execute(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
        "VALUES (?1, ?2, 1, 'Case', '2026-03-04', ?3, ?3)",
        id, archive_id, std::string(kFixedTimeText));
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : describe(st.error()));
    return id;
  }
  // A source file with `bytes` under `name`.
  std::filesystem::path source(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(db.dir() / "in");
    std::filesystem::path p = db.dir() / "in" / name;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path vault() const { return db.dir() / "vault"; }
  // The sealed files in the store (".part" files included).
  size_t sealed_count() const {
    size_t n = 0;
    std::error_code ec;
    // If the vault folder does not exist yet, the error goes into ec and the iterator equals the
    // end, so the count is 0.
    for (auto it = std::filesystem::recursive_directory_iterator(vault(), ec);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
  Result<ImportContext> prepare(const std::optional<std::string>& case_id = std::nullopt) {
    return prepare_import(run, vault(), kKey, a, case_id);
  }
  // The whole import in its three steps.
  Result<std::vector<Attachment>> import(const std::vector<std::filesystem::path>& paths,
                                         const std::optional<std::string>& case_id = std::nullopt) {
    // A step that fails returns its error at once, so nothing is recorded unless every file was
    // sealed.
    QV_ASSIGN(ImportContext ctx, prepare(case_id));
    QV_ASSIGN(std::vector<VaultFile> files, seal_files(ctx, paths));
    return record_attachments(run, ctx, std::move(files));
  }
  Attachment import_one(const std::string& name, const std::string& bytes) {
    auto r = import({source(name, bytes)});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : describe(r.error()));
    return r.ok() && !r->empty() ? r->front() : Attachment{};
  }
  std::string blob_of(const std::string& id) {
    // The result is the blob name, a bar and the wrapped key. Equal results mean that two rows
    // share both file and key; the first 32 characters give the name alone.
    auto rows = query_rows(db.db(), "SELECT blob || '|' || wrapped_key FROM attachment WHERE id = '" + id + "'");
    return rows.empty() ? "" : rows.front();
  }

  CoreDb db;
  std::string a, b, case_a, case_b, session;
  StoreContext run;
};

}  // namespace quorvel::test
