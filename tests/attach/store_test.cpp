// The attachment records on SQLite and (when the test server is there) MariaDB.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "attach/store.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/strings.h"
#include "db/sqlscript.h"
#include "support/db_fixture.h"

namespace tv::attach {
namespace {

// Runs the attachment record functions against real tables on SQLite and MariaDB, so that their
// SQL keeps one meaning on both. The fixture opens a database and fixes the clock; the tests then
// write through saveRecord and read back through listings, lookups or plain SQL. Deletion runs
// inside a transaction: a row is found and deleted, then the stored file is checked for other
// records that still name it. At the end a MariaDB table is set back to key columns that ignore
// case, and the shipped migration has to make it pass the same exact-key checks.
enum class Engine { SQLite, MySQL };

class RecordStore : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::MySQL) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = testsupport::MySQLTestDatabase::Create("attach_store");
      ASSERT_TRUE(mysql_) << testsupport::lastFixtureError();
      db_ = mysql_->db();
    } else {
      db_ = testsupport::OpenSQLiteTestDatabase();
      ASSERT_TRUE(db_) << testsupport::lastFixtureError();
    }
    // A fixed time lets the tests compare created and updated times exactly. It is set outside the
    // fixture object, so TearDown has to take it back.
    clock::setForTest(1700000000);
  }
  void TearDown() override { clock::resetForTest(); }

  // This upload result has an external link but no embed link, which is what the fallback check
  // below relies on. Group 0 stands for no group.
  tv::Map payload(std::string id, std::string name, int64_t group = 0) {
    return {{"id", id},
            {"filename", name},
            {"size_bytes", 10},
            {"kind", "doc_image"},
            {"is_image", true},
            {"external_link", "/attach/x.png"},
            {"remote_file_id", "rf"},
            {"group_id", group}};
  }
  // A failed query gives -1, which no test expects, so an error cannot pass for an empty table.
  int64_t count() {
    auto r = db_->GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments");
    return r.ok() ? toInt64(r.value) : -1;
  }

  // Members are destroyed in reverse order, so db_ lets go of its handle before the test database
  // it came from is destroyed.
  std::unique_ptr<testsupport::MySQLTestDatabase> mysql_;
  db::DatabasePtr db_;
};

TEST_P(RecordStore, ProbeFindsTheTable) {
  EXPECT_TRUE(recordTableReady(db_));
  EXPECT_FALSE(tableReady(db_, "no_such_table"));
  EXPECT_FALSE(recordTableReady(nullptr));
}

TEST_P(RecordStore, RepeatUploadRefreshesTheOneRecord) {
  ASSERT_TRUE(saveRecord(db_, 5, 10, 7, "local", payload("local_a", "first.png", 3)).ok());
  // The clock moves on by 100 seconds between the saves, so the one row must show the created time
  // of the first save and the updated time of the second.
  clock::setForTest(1700000100);
  ASSERT_TRUE(saveRecord(db_, 5, 10, 7, "local", payload("local_a", "second.png")).ok());
  EXPECT_EQ(count(), 1);
  auto rows = listRecords(db_, 5, 10, 0, "", 0);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 1u);
  const Attachment& a = rows.value[0];
  EXPECT_EQ(a.filename, "second.png");
  EXPECT_EQ(a.groupID, 0) << "a repeat without a group ungroups the record";
  EXPECT_EQ(a.createdAt, 1700000000);
  EXPECT_EQ(a.updatedAt, 1700000100);
  EXPECT_EQ(a.embedURL, "/attach/x.png") << "the embed link falls back to the external link";
  EXPECT_EQ(a.isImage, 1);
  EXPECT_EQ(a.detailSlug, "");
}

TEST_P(RecordStore, OtherContextsUsersAndDriversGetTheirOwnRows) {
  // User, document, driver and key together identify a record. The later saves each change the
  // user, the driver or the document against the first one, so none of them refreshes it and four
  // rows result.
  ASSERT_TRUE(saveRecord(db_, 5, 10, 7, "local", payload("local_a", "a.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 6, 10, 7, "local", payload("local_a", "a.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 10, 7, "brolac", payload("local_a", "a.png")).ok());
  clock::setForTest(1700000050);
  ASSERT_TRUE(saveRecord(db_, 5, 11, 7, "local", payload("local_a", "a2.png")).ok());
  EXPECT_EQ(count(), 4);
  // User 5 owns three of the four rows, all under the key local_a. The full list folds them into
  // the one saved last, a2.png, whereas the list of a document does not fold and shows both
  // drivers.
  auto all = listRecords(db_, 5, 0, 0, " ALL ", 0);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value.size(), 1u) << "one row per key in the full list";
  EXPECT_EQ(all.value[0].filename, "a2.png");
  auto doc = listRecords(db_, 5, 10, 0, "doc", 0);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value.size(), 2u);  // both drivers in document 10
}

TEST_P(RecordStore, KeyWithoutIdIsFreshEachTime) {
  // An id of 0 counts as no id. Each save then makes up its own key, so two equal payloads become
  // two rows instead of one refreshed row.
  tv::Map p{{"id", "0"}, {"filename", ""}};
  ASSERT_TRUE(saveRecord(db_, 5, 0, 0, "local", p).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 0, 0, "local", p).ok());
  EXPECT_EQ(count(), 2);
  auto rows = listRecords(db_, 5, 0, 0, "", 0);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].attachKey.substr(0, 4), "att_");
  EXPECT_EQ(rows.value[0].filename, "file");
  EXPECT_EQ(rows.value[0].kind, "doc_attachment");
}

TEST_P(RecordStore, ContextSelectsAndGroupFilter) {
  ASSERT_TRUE(saveRecord(db_, 5, 0, 7, "local", payload("k1", "unbound.png", 2)).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 10, 7, "local", payload("k2", "bound.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 0, 8, "local", payload("k3", "other.png")).ok());
  // Document 10 with project 7 lists the document's k2 and the project's unbound k1. The project
  // alone gives just k1, and with neither given the user's three records come back. A positive
  // group narrows the list, 2 leaving k1, while -1 does not filter.
  struct Case {
    int64_t doc, project, group;
    size_t n;
  } cases[] = {{10, 7, 0, 2}, {10, 0, 0, 1}, {0, 7, 0, 1}, {0, 0, 0, 3}, {0, 0, 2, 1}, {0, 0, -1, 3}};
  for (auto& c : cases) {
    auto rows = listRecords(db_, 5, c.doc, c.project, "ctx", c.group);
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value.size(), c.n) << c.doc << "/" << c.project << "/" << c.group;
  }
  // User 0 gets an empty list, not the records of all users.
  EXPECT_TRUE(listRecords(db_, 0, 0, 0, "all", 0).value.empty());
}

TEST_P(RecordStore, BindingTakesOnlyTheUsersUnboundRecordsOfTheProject) {
  // Each record after the first breaks one condition: k2 already belongs to document 3, k3 to user
  // 6 and k4 to project 8. So binding moves k1 alone to document 42.
  ASSERT_TRUE(saveRecord(db_, 5, 0, 7, "local", payload("k1", "a.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 3, 7, "local", payload("k2", "b.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 6, 0, 7, "local", payload("k3", "c.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 0, 8, "local", payload("k4", "d.png")).ok());
  bindRecordsToDocument(db_, 5, 42, 7);
  auto r = db_->GetAllPrepared("SELECT attach_key, document_id FROM tv_doc_attachments ORDER BY attach_key");
  ASSERT_TRUE(r.ok());
  std::string got;
  for (auto& row : r.value) got += row["attach_key"].text() + "=" + row["document_id"].text() + " ";
  EXPECT_EQ(got, "k1=42 k2=3 k3=0 k4=0 ");
}

TEST_P(RecordStore, MissingTableIsAFailedWrite) {
  // Without the table a save reports failure, but a listing succeeds with no rows, so a caller of
  // listRecords cannot tell a missing table from an empty one.
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_doc_attachments").ok());
  EXPECT_FALSE(saveRecord(db_, 5, 0, 0, "local", payload("k", "a.png")).ok());
  auto rows = listRecords(db_, 5, 0, 0, "all", 0);
  EXPECT_TRUE(rows.ok());
  EXPECT_TRUE(rows.value.empty());
}

TEST_P(RecordStore, DeletionStepsSeeSharedFiles) {
  // Two documents hold the same key and so share one stored file. After the row of document 10 is
  // gone, the row of document 11 still names the file and it must stay; once that row is deleted
  // in the same transaction, the answer turns to false.
  ASSERT_TRUE(saveRecord(db_, 5, 10, 0, "local", payload("local_a", "a.png")).ok());
  ASSERT_TRUE(saveRecord(db_, 5, 11, 0, "local", payload("local_a", "a.png")).ok());
  auto tx = db::Transaction::Begin(db_);
  ASSERT_TRUE(tx.ok());
  auto found = findRecordByKey(tx.value, 5, "local_a", 10, 0);
  ASSERT_TRUE(found.ok() && found.value);
  EXPECT_FALSE(findRecordByKey(tx.value, 6, "local_a", 10, 0).value) << "another user's key";
  auto del = deleteRecordRow(tx.value, found.value->id, 5);
  ASSERT_TRUE(del.ok());
  EXPECT_EQ(del.value, 1);
  auto shared = storedFileStillNamed(tx.value, "local_a", "local", "rf", GetParam() == Engine::MySQL);
  ASSERT_TRUE(shared.ok());
  EXPECT_TRUE(shared.value);
  auto other = findRecordByKey(tx.value, 5, "local_a", 11, 0);
  ASSERT_TRUE(other.ok() && other.value);
  // User 0 lifts the owner condition: the row belongs to user 5 and is deleted all the same, as
  // the final count of 0 shows.
  ASSERT_TRUE(deleteRecordRow(tx.value, other.value->id, 0).ok());
  auto last = storedFileStillNamed(tx.value, "local_a", "local", "rf", GetParam() == Engine::MySQL);
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(last.value);
  ASSERT_TRUE(tx.value.Commit().ok());
  EXPECT_EQ(count(), 0);
}

// Keys and content hashes that differ only in letter case are different
// attachments in every lookup, and in the clean-up's count of records.
void expectExactKeys(const db::DatabasePtr& db, bool mysql) {
  const std::string md5 = "0123456789abcdef0123456789abcdef", MD5 = "0123456789ABCDEF0123456789ABCDEF";
  ASSERT_TRUE(saveRecord(db, 5, 0, 0, "brolac", {{"id", "f_abc"}, {"filename", "lower.pdf"}}).ok());
  ASSERT_TRUE(saveRecord(db, 6, 0, 0, "brolac", {{"id", "f_ABC"}, {"filename", "upper.pdf"}}).ok());
  // The hash is stored in capitals only, so the lookups with the lower-case spelling below have to
  // find nothing.
  ASSERT_TRUE(saveRecord(db, 6, 0, 0, "local", {{"id", "local_" + MD5}, {"remote_file_id", MD5}}).ok());
  auto lower = findActiveByKey(db, "f_abc");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->filename, "lower.pdf");
  EXPECT_EQ(findActiveByKey(db, "f_ABC")->filename, "upper.pdf");
  EXPECT_FALSE(findActiveByKey(db, "F_ABC"));
  EXPECT_FALSE(findActiveLocalByHash(db, md5));
  EXPECT_FALSE(latestActiveLocalByHash(db, md5));
  EXPECT_TRUE(findActiveLocalByHash(db, MD5));
  // A second save under the other case is a record of its own.
  ASSERT_TRUE(saveRecord(db, 5, 0, 0, "brolac", {{"id", "f_ABC"}, {"filename", "mine.pdf"}}).ok());
  // A comparison that ignores case would have refreshed f_abc here and left user 5 with one row.
  auto n = db->GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE user_id = 5");
  EXPECT_EQ(toInt64(n.value), 2);

  auto tx = db::Transaction::Begin(db);
  ASSERT_TRUE(tx.ok());
  // Both f_ABC rows go, one per user, and f_abc stays. If the remaining row counted as naming
  // f_ABC, the file of the deleted records would be kept for no reason.
  for (int64_t user : {5, 6}) {
    auto upper = findRecordByKey(tx.value, user, "f_ABC", 0, 0);
    ASSERT_TRUE(upper.ok() && upper.value);
    ASSERT_TRUE(deleteRecordRow(tx.value, upper.value->id, user).ok());
  }
  auto named = storedFileStillNamed(tx.value, "f_ABC", "brolac", "ABC", mysql);
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(named.value) << "f_abc is another file";
  auto hash = storedFileStillNamed(tx.value, "local_" + md5, "local", md5, mysql);
  ASSERT_TRUE(hash.ok());
  EXPECT_FALSE(hash.value);
}

TEST_P(RecordStore, KeysCompareExactly) { expectExactKeys(db_, GetParam() == Engine::MySQL); }

// A table made by the older script compares keys regardless of case; the
// shipped migration makes it exact.
TEST(RecordStoreMigration, OldTableBecomesExact) {
  TOLVEX_REQUIRE_MYSQL();
  auto mysql = testsupport::MySQLTestDatabase::Create("attach_keys_migration");
  ASSERT_TRUE(mysql) << testsupport::lastFixtureError();
  auto db = mysql->db();
  // The clauses name no collation, so the columns take the table's default, which ignores case.
  // The count of 1 below confirms that starting point; without it the migration would have nothing
  // to prove.
  ASSERT_TRUE(db->UpdatePrepared("ALTER TABLE tv_doc_attachments"
                                 " MODIFY `driver` VARCHAR(32) NOT NULL DEFAULT 'local',"
                                 " MODIFY `attach_key` VARCHAR(255) NOT NULL DEFAULT '',"
                                 " MODIFY `remote_file_id` VARCHAR(255) NOT NULL DEFAULT ''")
                  .ok());
  ASSERT_TRUE(
      db->InsertPrepared("INSERT INTO tv_doc_attachments (user_id, attach_key, status) VALUES (1, 'f_q', 1)").ok());
  auto before = db->GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE attach_key = 'F_Q'");
  ASSERT_EQ(toInt64(before.value), 1) << "the old collation ignores case";
  std::string text;
  // The path is relative, so the test has to run from the directory that holds migrations. The
  // prefix placeholder is filled in before the script is split, and the statements run one by one.
  ASSERT_TRUE(fs::readFile("migrations/0004_attachment_keys_exact.mysql.sql", text).ok());
  for (const std::string& stmt : db::splitMigrationStatements(str::replaceAll(text, "__PREFIX__", "tv_")))
    ASSERT_TRUE(db->UpdatePrepared(stmt).ok()) << stmt;
  auto after = db->GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE attach_key = 'F_Q'");
  EXPECT_EQ(toInt64(after.value), 0);
  ASSERT_TRUE(db->UpdatePrepared("DELETE FROM tv_doc_attachments").ok());
  expectExactKeys(db, true);
}

// The name function gives the runs readable suffixes; without it they would be numbered 0 and 1.
INSTANTIATE_TEST_SUITE_P(Engines, RecordStore, ::testing::Values(Engine::SQLite, Engine::MySQL),
                         [](const auto& info) { return info.param == Engine::SQLite ? "SQLite" : "MySQL"; });

}  // namespace
}  // namespace tv::attach
