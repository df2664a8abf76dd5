/*
 * Exercises creating, loading, changing and removing archives directly on a test database,
 * together with their photos and the events they log. Most tests compare a snapshot taken before a
 * refused call with one taken after it, which proves that the refusal wrote nothing. Content
 * changes need a session on the archive, so the tests add one and pass its id through the context.
 * Removal needs the password of a key file instead, and it refuses an archive whose session is
 * still open.
 */
#include "core/archives/archives.h"

#include <gtest/gtest.h>

#include "core/archives/archive_list.h"
#include "core/archives/archive_removal.h"
#include "platform/uuid.h"
#include "store/key_file.h"
#include "support/core_db.h"

namespace quorvel {
namespace {

constexpr const char* kPassword = "correct horse battery";

ArchiveInput in(ArchiveKind kind, std::string name, std::optional<std::string> reference = std::nullopt,
                std::optional<PersonDetails> person = std::nullopt,
                std::optional<EntityDetails> entity = std::nullopt) {
  // The initializers follow the member order of ArchiveInput, so reordering its members would
  // silently swap or break them here.
  return ArchiveInput{kind, std::move(name), std::move(reference), std::move(person), std::move(entity)};
}

class ArchivesTest : public ::testing::Test {
 protected:
  std::string make(ArchiveKind kind, std::string name, std::optional<PersonDetails> person = std::nullopt,
                   std::optional<EntityDetails> entity = std::nullopt) {
    auto made = insert_archive(db.ctx(), in(kind, std::move(name), std::nullopt, person, entity));
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : describe(made.error()));
    // A failed creation has already been recorded by the EXPECT; the empty id only lets the helper
    // return.
    return made.ok() ? made->archive.id : "";
  }
  std::filesystem::path key_file() {
    std::filesystem::path path = db.dir() / "keys.json";
    // The file is made on first use and then reused, so repeated calls within a test refer to the
    // same key and password.
    if (!std::filesystem::exists(path)) {
      std::vector<uint8_t> key(32, 7);
      auto kf = create_key_file(key, kPassword, KdfParams{8, 1, 1});
      EXPECT_TRUE(kf.ok());
      EXPECT_TRUE(write_key_file(kf->key_file, path).ok());
    }
    return path;
  }
  test::CoreDb db;
};

TEST_F(ArchivesTest, CreatePersonGoldenRowsAndEvent) {
  PersonDetails p;
  // The spaces around the name must be trimmed, the blank phone must become none, and the 10,000
  // characters of notes must be kept whole.
  p.first_name = "  Ana ";
  p.phone = " \t ";
  p.notes = std::string(10000, 'n');
  // Details of the other kind are passed along with the person's and must leave no trace, neither
  // in the answer nor in the table.
  EntityDetails ignored;
  ignored.legal_name = "Ignored S.A.";
  auto made = insert_archive(db.ctx(), in(ArchiveKind::person, "  Ana Pérez\t", std::string("  "), p, ignored));
  ASSERT_TRUE(made.ok()) << describe(made.error());
  const std::string id = made->archive.id;
  EXPECT_TRUE(is_uuid_text(id));
  // The blank reference is stored as none, and both times are equal on creation because the clock
  // stands still.
  EXPECT_EQ(made->archive, (Archive{id, ArchiveKind::person, "Ana Pérez", std::nullopt, "active", test::kFixedTimeText,
                                    test::kFixedTimeText}));
  ASSERT_TRUE(made->person.has_value());
  EXPECT_EQ(made->person->first_name, "Ana");
  EXPECT_EQ(made->person->phone, std::nullopt);
  EXPECT_EQ(made->person->notes, std::string(10000, 'n'));
  EXPECT_FALSE(made->entity.has_value());
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM entity_details"), 0);
  // The event names the kind only, not the person. Its session field is NULL since this context
  // carries no session.
  EXPECT_EQ(db.events(), (std::vector<std::string>{"archive_created|" + id + "|NULL|NULL|{\"kind\":\"person\"}|" +
                                                   test::kFixedTimeText}));
  // Loading the archive again has to give exactly what the creation answered.
  EXPECT_EQ(*load_archive_with_details(db.ctx(), id), *made);
}

TEST_F(ArchivesTest, CreateWithoutDetailsWritesAnEmptyRowOfTheKind) {
  EntityDetails wrong;
  wrong.legal_name = "X";
  std::string id = make(ArchiveKind::person, "Ana", std::nullopt, wrong);
  auto loaded = load_archive_with_details(db.ctx(), id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->person, PersonDetails{});
  // The stored row is empty, so person appears as an object full of nulls, while entity is null as
  // a whole because the kind does not match.
  EXPECT_EQ(
      compact_json(record_json(*loaded, kArchiveWithDetailsFields)),
      "{\"archive\":{\"id\":\"" + id +
          "\",\"kind\":\"person\",\"display_name\":\"Ana\",\"reference\":null,"
          "\"status\":\"active\",\"created_at\":\"2026-03-04T05:06:07Z\",\"updated_at\":\"2026-03-04T05:06:07Z\"},"
          "\"person\":{\"first_name\":null,\"last_name\":null,\"id_number\":null,\"date_of_birth\":null,"
          "\"phone\":null,\"email\":null,\"address\":null,\"occupation\":null,\"notes\":null},\"entity\":null}");
  std::string ent = make(ArchiveKind::entity, "Acme");
  // The details row exists even though no details were given.
  EXPECT_EQ(test::query_rows(db.db(), "SELECT count(*) FROM entity_details WHERE archive_id = '" + ent + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(load_archive_with_details(db.ctx(), ent)->person, std::nullopt);
}

TEST_F(ArchivesTest, CreateRefusals) {
  std::string n200, n201;
  // Each letter takes two bytes in UTF-8, so the accepted name of 200 letters is 400 bytes long:
  // the limit counts characters, not bytes.
  for (int i = 0; i < 200; ++i) n200 += "\u00F1";
  n201 = n200 + "\u00F1";
  EXPECT_EQ(load_archive_with_details(db.ctx(), make(ArchiveKind::person, n200))->archive.display_name, n200);
  // The snapshot comes after the accepted name, so that only the refused calls are compared.
  auto before = db.snapshot();
  EXPECT_EQ(insert_archive(db.ctx(), in(ArchiveKind::person, n201)).error(),
            AppError::validation("display_name is too long"));
  EXPECT_EQ(insert_archive(db.ctx(), in(ArchiveKind::person, " \t ")).error(),
            AppError::validation("display_name is required"));
  // On a locked store a blank name is still answered as a validation error; the lock is reported
  // only once the input is valid.
  EXPECT_EQ(insert_archive(db.locked(), in(ArchiveKind::person, " ")).error(),
            AppError::validation("display_name is required"));
  EXPECT_EQ(insert_archive(db.locked(), in(ArchiveKind::person, "Ana")).error(), AppError::locked());
  EXPECT_EQ(db.snapshot(), before);
}

TEST_F(ArchivesTest, MissingDetailsRowLoadsAsNull) {
  std::string id = make(ArchiveKind::entity, "Acme");
  // The archive itself stays. A missing details row must load as none instead of failing the whole
  // load.
  ASSERT_TRUE(db.db().exec("DELETE FROM entity_details").ok());
  auto loaded = load_archive_with_details(db.ctx(), id);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->entity.has_value());
  EXPECT_FALSE(loaded->person.has_value());
  EXPECT_EQ(get_archive_row(db.ctx(), "nope").error(), AppError::not_found("archive"));
  EXPECT_EQ(get_archive_row(db.locked(), id).error(), AppError::locked());
}

// The session gate, in one table: each content change fails without this run's session on that
// archive and succeeds with it.
TEST_F(ArchivesTest, ContentChangesNeedThisRunsSessionOnTheArchive) {
  std::string a = make(ArchiveKind::person, "Ana"), b = make(ArchiveKind::person, "Bea");
  // This session is open, but on the other archive, so it tests that having some session is not
  // enough.
  std::string on_b = db.add_session(b, "2026-03-04T05:00:00Z", true);
  const std::vector<uint8_t> jpeg{0xFF, 0xD8, 0xFF};
  using Op = std::function<Status(const StoreContext&)>;
  // The operations take the context as a parameter, so that the same three can run without a
  // session, with the wrong one and with the right one.
  const std::pair<std::string, Op> ops[] = {
      {"modify",
       [&](const StoreContext& c) -> Status {
         auto r = modify_archive(c, a, in(ArchiveKind::person, "Ana 2"));
         if (!r) return r.error();
         return ok_status();
       }},
      {"photo", [&](const StoreContext& c) { return store_archive_photo(c, a, jpeg); }},
      {"photo clear", [&](const StoreContext& c) { return store_archive_photo(c, a, std::nullopt); }},
  };
  for (const auto& [name, op] : ops) {
    auto before = db.snapshot();
    EXPECT_EQ(op(db.ctx()).error(), AppError::no_open_session()) << name;
    EXPECT_EQ(op(db.ctx(on_b)).error(), AppError::no_open_session()) << name;
    EXPECT_EQ(db.snapshot(), before) << name;
  }
  // The session on b is closed first, so that the one on a is the only session open when the
  // operations succeed.
  ASSERT_TRUE(db.db().execute("UPDATE session SET closed_at = opened_at WHERE id = ?1", on_b).ok());
  std::string on_a = db.add_session(a, "2026-03-04T05:01:00Z", true);
  for (const auto& [name, op] : ops) EXPECT_TRUE(op(db.ctx(on_a)).ok()) << name;
}

TEST_F(ArchivesTest, ModifyComparesAndNamesChangedFields) {
  PersonDetails p;
  p.first_name = "Ana";
  p.phone = "111";
  auto made = insert_archive(db.ctx(), in(ArchiveKind::person, "Ana", std::string("R-1"), p));
  ASSERT_TRUE(made.ok());
  const std::string id = made->archive.id;
  std::string s = db.add_session(id, "2026-03-04T05:00:00Z", true);
  // The clock moves on one minute from the creation at 05:06:07, so a write shows up as an
  // updated_at of 05:07:07.
  db.clock().advance(std::chrono::minutes(1));

  // Equal after trimming: nothing written, the stored record answered.
  PersonDetails same = p;
  same.first_name = " Ana ";
  auto before = db.snapshot();
  // The input even names the other kind. The stored kind decides which details are compared, so
  // this still counts as no change.
  EXPECT_EQ(*modify_archive(db.ctx(s), id, in(ArchiveKind::entity, " Ana ", std::string("R-1 "), same)), *made);
  EXPECT_EQ(db.snapshot(), before);

  // Only the phone.
  PersonDetails phone = p;
  phone.phone = "222";
  auto changed = modify_archive(db.ctx(s), id, in(ArchiveKind::person, "Ana", std::string("R-1"), phone));
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->archive.updated_at, "2026-03-04T05:07:07Z");
  EXPECT_EQ(changed->person->phone, "222");
  // The event lists the names of the changed fields but none of their values.
  EXPECT_EQ(db.events().back(),
            "archive_updated|" + id + "|" + s + "|NULL|{\"fields\":[\"phone\"]}|2026-03-04T05:07:07Z");

  // Another kind in the input: the stored kind stays; no details of it clears them all.
  EntityDetails e;
  e.legal_name = "Acme";
  // The missing reference clears "R-1", and the missing person details clear the first name and
  // the phone.
  auto cleared = modify_archive(db.ctx(s), id, in(ArchiveKind::entity, "Ana B", std::nullopt, std::nullopt, e));
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared->archive.kind, ArchiveKind::person);
  EXPECT_EQ(cleared->person, PersonDetails{});
  EXPECT_FALSE(cleared->entity.has_value());
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM entity_details"), 0);
  // The changed fields are listed in record order, the archive's own first and then those of the
  // details. Fields that were empty before and after are not named.
  EXPECT_EQ(db.events().back(), "archive_updated|" + id + "|" + s +
                                    "|NULL|{\"fields\":[\"display_name\",\"reference\",\"first_name\",\"phone\"]}|"
                                    "2026-03-04T05:07:07Z");
  EXPECT_EQ(modify_archive(db.ctx(s), id, in(ArchiveKind::person, " ")).error(),
            AppError::validation("display_name is required"));
}

TEST_F(ArchivesTest, ModifyCreatesAMissingDetailsRow) {
  std::string id = make(ArchiveKind::entity, "Acme");
  std::string s = db.add_session(id, "2026-03-04T05:00:00Z", true);
  ASSERT_TRUE(db.db().exec("DELETE FROM entity_details").ok());
  EntityDetails e;
  e.tax_id = "J-1";
  // With the row gone, the old details count as empty, so tax_id is the one changed field and a
  // new row is written for it.
  auto r = modify_archive(db.ctx(s), id, in(ArchiveKind::entity, "Acme", std::nullopt, std::nullopt, e));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->entity->tax_id, "J-1");
  EXPECT_EQ(db.events().back(),
            "archive_updated|" + id + "|" + s + "|NULL|{\"fields\":[\"tax_id\"]}|" + test::kFixedTimeText);
}

TEST_F(ArchivesTest, PhotoRulesAndGoldenEvents) {
  std::string id = make(ArchiveKind::person, "Ana");
  std::string s = db.add_session(id, "2026-03-04T05:00:00Z", true);
  // 409600 bytes is 400 × 1024, the largest accepted size. After the four signature bytes the rest
  // is zeros, so the picture is never decoded.
  std::vector<uint8_t> png(409600, 0);
  png[0] = 0x89, png[1] = 0x50, png[2] = 0x4E, png[3] = 0x47;
  // One byte more than the accepted picture, to test the limit from above.
  std::vector<uint8_t> too_big = png;
  too_big.push_back(0);
  // Three bytes are enough to be taken for a JPEG, while a PNG needs all four signature bytes.
  // Empty data is refused; it does not clear the photo, which takes nullopt.
  const std::pair<std::vector<uint8_t>, bool> cases[] = {
      {{0xFF, 0xD8, 0xFF}, true},
      {{0x89, 0x50, 0x4E}, false},
      {png, true},
      {too_big, false},
      {{'G', 'I', 'F', '8', '9', 'a'}, false},
      {{}, false},
  };
  for (const auto& [bytes, accepted] : cases) {
    Status st = store_archive_photo(db.ctx(s), id, bytes);
    if (accepted) {
      EXPECT_TRUE(st.ok()) << bytes.size();
    } else {
      EXPECT_EQ(st.error(), AppError::validation("the picture must be a small JPEG or PNG")) << bytes.size();
    }
  }
  // The refused pictures that followed the PNG did not replace it.
  EXPECT_EQ(read_archive_photo(db.ctx(), id)->value(), png);
  ASSERT_TRUE(store_archive_photo(db.ctx(s), id, std::nullopt).ok());
  ASSERT_TRUE(store_archive_photo(db.ctx(s), id, std::nullopt).ok());  // clearing nothing still logs
  EXPECT_EQ(read_archive_photo(db.ctx(), id)->has_value(), false);
  auto events = db.events();
  // One creation, two accepted pictures and two removals make 5; the refused pictures log nothing.
  ASSERT_EQ(events.size(), 5u);
  const std::string tail = "|" + id + "|" + s + "|NULL|";
  EXPECT_EQ(events[1], "archive_photo_set" + tail + "{\"bytes\":3}|" + test::kFixedTimeText);
  EXPECT_EQ(events[2], "archive_photo_set" + tail + "{\"bytes\":409600}|" + test::kFixedTimeText);
  EXPECT_EQ(events[3], "archive_photo_removed" + tail + "{\"bytes\":null}|" + test::kFixedTimeText);
  // An unknown archive reads as having no photo, unlike get_archive_row, which reports it as not
  // found.
  EXPECT_EQ(read_archive_photo(db.ctx(), "nope")->has_value(), false);
  EXPECT_EQ(read_archive_photo(db.locked(), id).error(), AppError::locked());
}

TEST_F(ArchivesTest, RemovalOrderOfTests) {
  std::string a = make(ArchiveKind::person, "Ana");
  std::vector<std::string> none, many(1001, a);
  // The ids are made different from each other and match no archive, so the size of the list is
  // what decides the answer.
  for (size_t i = 0; i < many.size(); ++i) many[i] = "id-" + std::to_string(i);
  auto before = db.snapshot();
  // The password is checked first: a wrong one hides the fact that the list is empty or too long.
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), none, "wrong password").error(), AppError::invalid_password());
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), many, "wrong password").error(), AppError::invalid_password());
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), none, kPassword).error(), AppError::validation("nothing to delete"));
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), many, kPassword).error(), AppError::validation("nothing to delete"));
  // The right password passes even on a locked store, so the lock is reported only after it.
  EXPECT_EQ(remove_archives(db.locked(), key_file(), std::vector<std::string>{a}, kPassword).error(),
            AppError::locked());
  // A key file that cannot be read gives its own io error, not a wrong password.
  EXPECT_EQ(remove_archives(db.ctx(), db.dir() / "missing.json", std::vector<std::string>{a}, kPassword).error().code(),
            ErrorCode::io);
  EXPECT_EQ(db.snapshot(), before);
}

// The 1-1,000 bound counts the ids as received, repeated ones included.
TEST_F(ArchivesTest, RemovalBoundsTheListAsReceived) {
  // copies is how often the same id is repeated in the list.
  struct Case {
    size_t copies;
    std::optional<int64_t> removed;  // none: "nothing to delete"
  };
  // A thousand copies are accepted and remove one archive, but 1001 are refused although they name
  // the same single one.
  const Case cases[] = {{1, 1}, {1000, 1}, {1001, std::nullopt}};
  for (const Case& c : cases) {
    // Each round needs a new archive, because an accepted round deletes the one it used.
    std::string a = make(ArchiveKind::person, "Ana " + std::to_string(c.copies));
    const std::vector<std::string> ids(c.copies, a);
    auto removed = remove_archives(db.ctx(), key_file(), ids, kPassword);
    if (c.removed) {
      ASSERT_TRUE(removed.ok()) << c.copies;
      EXPECT_EQ(*removed, *c.removed) << c.copies;
    } else {
      ASSERT_FALSE(removed.ok()) << c.copies;
      EXPECT_EQ(removed.error(), AppError::validation("nothing to delete")) << c.copies;
      EXPECT_EQ(test::query_rows(db.db(), "SELECT count(*) FROM archive WHERE id = '" + a + "' AND deleted_at IS NULL"),
                std::vector<std::string>{"1"});
    }
  }
}

TEST_F(ArchivesTest, RemovalIsAllOrNothing) {
  std::string a = make(ArchiveKind::person, "Ana"), b = make(ArchiveKind::person, "Bea"),
              c = make(ArchiveKind::entity, "Acme");
  db.add_session(a, "2026-03-01T00:00:00Z", false);
  // Only the open session on c stands in the way; the closed one on a does not prevent removal, as
  // the last call shows.
  std::string open_c = db.add_session(c, "2026-03-01T00:00:00Z", true);
  auto before = db.snapshot();
  // c comes last, so a and b are accepted before the refusal, and the snapshot proves that they
  // are not removed on their own.
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), std::vector<std::string>{a, b, c}, kPassword).error(),
            AppError::session_already_open());
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), std::vector<std::string>{a, "nope"}, kPassword).error(),
            AppError::not_found("archive"));
  EXPECT_EQ(db.snapshot(), before);

  auto removed = remove_archives(db.ctx(), key_file(), std::vector<std::string>{b, a, b}, kPassword);
  ASSERT_TRUE(removed.ok()) << describe(removed.error());
  EXPECT_EQ(*removed, 2);  // a repeated id is removed and logged once
  auto events = db.events();
  // Three creations and two removals make 5. The removals are logged in the order in which the ids
  // first appear, b before a.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3], "archive_deleted|" + b + "|NULL|NULL|{}|" + test::kFixedTimeText);
  EXPECT_EQ(events[4], "archive_deleted|" + a + "|NULL|NULL|{}|" + test::kFixedTimeText);
  EXPECT_EQ(remove_archives(db.ctx(), key_file(), std::vector<std::string>{a}, kPassword).error(),
            AppError::not_found("archive"));
  (void)open_c;
}

TEST_F(ArchivesTest, RemovalAcceptsAThousandIds) {
  std::vector<std::string> ids;
  // These ids are all different, so the upper bound is also tested with a thousand real removals
  // and as many events.
  for (int i = 0; i < 1000; ++i) ids.push_back(make(ArchiveKind::person, "P" + std::to_string(i)));
  EXPECT_EQ(*remove_archives(db.ctx(), key_file(), ids, kPassword), 1000);
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM event_log WHERE kind = 'archive_deleted'"), 1000);
}

// Soft deletion: a removed archive keeps its rows but vanishes from every list and lookup.
TEST_F(ArchivesTest, RemovedArchivesVanish) {
  std::string a = make(ArchiveKind::person, "Ana"), b = make(ArchiveKind::person, "Ana Bis");
  std::string s = db.add_session(a, "2026-03-01T00:00:00Z", true);
  // Storing the photo needs an open session, which must be closed again below because it would
  // block the removal.
  ASSERT_TRUE(store_archive_photo(db.ctx(s), a, std::vector<uint8_t>{0xFF, 0xD8, 0xFF}).ok());
  ASSERT_TRUE(db.db().execute("UPDATE session SET closed_at = opened_at").ok());
  ASSERT_TRUE(remove_archives(db.ctx(), key_file(), std::vector<std::string>{a}, kPassword).ok());
  EXPECT_EQ(get_archive_row(db.ctx(), a).error(), AppError::not_found("archive"));
  EXPECT_EQ(load_archive_with_details(db.ctx(), a).error(), AppError::not_found("archive"));
  EXPECT_FALSE(read_archive_photo(db.ctx(), a)->has_value());
  // The photo bytes are still in the row; reading them is what the deletion prevents.
  EXPECT_EQ(test::query_count(db.db(), "SELECT count(*) FROM archive WHERE photo IS NOT NULL"), 1);
  // Both names contain "Ana", so the search could only miss the first archive because it is
  // deleted.
  for (std::optional<std::string> q : {std::optional<std::string>(), std::optional<std::string>("Ana")}) {
    auto rows = find_archives(db.ctx(), q, std::nullopt);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].id, b);
  }
  // The new session on the removed archive makes sure that the refusal comes from the archive and
  // not from a missing session.
  std::string later = db.add_session(a, "2026-03-05T00:00:00Z", true);
  EXPECT_EQ(modify_archive(db.ctx(later), a, in(ArchiveKind::person, "X")).error(), AppError::not_found("archive"));
}

// Atomicity: with the event log refusing inserts every write answers `database` and changes nothing.
TEST_F(ArchivesTest, FailingEventLogLeavesEveryTableUnchanged) {
  std::string a = make(ArchiveKind::person, "Ana"), b = make(ArchiveKind::entity, "Acme");
  std::string s = db.add_session(a, "2026-03-04T05:00:00Z", true);
  const std::string key = key_file().string();
  using Op = std::function<Status()>;
  // The removal takes b, because a has an open session and would be refused for that reason before
  // the log mattered. Clearing a photo that is not there fails as well, since it too writes an
  // event.
  const std::pair<std::string, Op> ops[] = {
      {"insert",
       [&]() -> Status {
         auto r = insert_archive(db.ctx(), in(ArchiveKind::person, "New"));
         // Wrapping the error in Status gives both branches of the conditional the same type.
         return r ? ok_status() : Status(r.error());
       }},
      {"modify",
       [&]() -> Status {
         auto r = modify_archive(db.ctx(s), a, in(ArchiveKind::person, "Changed"));
         return r ? ok_status() : Status(r.error());
       }},
      {"photo",
       [&]() {
         return store_archive_photo(db.ctx(s), a, std::vector<uint8_t>{0xFF, 0xD8, 0xFF});
       }},
      {"photo clear", [&]() { return store_archive_photo(db.ctx(s), a, std::nullopt); }},
      {"remove",
       [&]() -> Status {
         auto r = remove_archives(db.ctx(), key, std::vector<std::string>{b}, kPassword);
         return r ? ok_status() : Status(r.error());
       }},
  };
  // Every operation is compared with this one snapshot, so something left over from an earlier one
  // would show up too.
  auto before = db.snapshot();
  db.break_event_log();
  for (const auto& [name, op] : ops) {
    Status st = op();
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.error().code(), ErrorCode::database) << name;
    EXPECT_EQ(db.snapshot(), before) << name;
  }
}

}  // namespace
}  // namespace quorvel
