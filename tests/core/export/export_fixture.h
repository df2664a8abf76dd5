// A document with a practice profile for the export tests, and readers of the written files.
#pragma once

#include <filesystem>
#include <string>

#include "core/documents/documents_fixture.h"
#include "core/export/document_export.h"
#include "platform/files.h"

namespace quorvel::test {

// Starts each test with the archive and work session opened by DocumentsTest::SetUp, then adds one
// profile row for the lawyer and firm. A test makes its document with the inherited make(),
// exports to a path from out() inside the database's temporary folder, and checks the result with
// read().
class ExportTest : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    add_profile("Ana Ruiz", "ana@example.com", "Ruiz & Asociados", "12345");
  }
  void add_profile(const std::string& name, const std::string& email, const std::string& firm, const std::string& bar) {
    auto st = db.db().execute(
        "INSERT OR REPLACE INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
        "VALUES ('profile', ?1, ?2, ?3, ?4, ?5, ?5)",
        name, email, firm, bar, kFixedTimeText);
    ASSERT_TRUE(st.ok()) << describe(st.error());
  }
  std::filesystem::path out(const std::string& name) const { return db.dir().path() / name; }
  // An unreadable file comes back as an empty string, just like an empty one, so compare with
  // expected content.
  static std::string read(const std::filesystem::path& p) {
    auto text = read_file_text(p, 64u << 20);
    return text.ok() ? *text : std::string();
  }
};

}  // namespace quorvel::test
