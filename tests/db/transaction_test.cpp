// Transactions on both engines: commit, rollback when dropped, a failed
// statement spoils the transaction, and the connection goes back clean; and
// an Executor runs its statements on the handle it was made from.
#include "db/transaction.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/executor.h"
#include "db/row.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

using tv::testsupport::MySQLTestDatabase;

// One run per engine: SQLite always, MySQL when the test server is there.
class TransactionTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (GetParam() == Dialect::MySQL) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = MySQLTestDatabase::Create("tx", false);
      ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
      db_ = mysql_->db();
      ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_items (id BIGINT AUTO_INCREMENT PRIMARY KEY, "
                                      "name VARCHAR(32) NOT NULL UNIQUE, n INT NULL) ENGINE=InnoDB")
                      .ok());
    } else {
      db_ = tv::testsupport::OpenSQLiteTestDatabase(":memory:", false);
      ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
      ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE tv_items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "name TEXT NOT NULL UNIQUE, n INTEGER NULL)")
                      .ok());
    }
  }
  void TearDown() override {
    db_.reset();
    mysql_.reset();
  }
  int64_t count() {
    auto r = db_->GetOnePrepared("SELECT COUNT(*) FROM tv_items");
    EXPECT_TRUE(r.ok()) << r.err.message();
    return tv::toInt64(r.value);
  }
  std::unique_ptr<MySQLTestDatabase> mysql_;
  DatabasePtr db_;
};

TEST_P(TransactionTest, CommitWritesEveryStepWithBoundArguments) {
  auto tx = Transaction::Begin(db_);
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  EXPECT_TRUE(tx.value.active());
  EXPECT_EQ(tx.value.dialect(), GetParam());
  EXPECT_EQ(tx.value.table("items"), "tv_items");
  auto a = tx.value.Insert("INSERT INTO tv_items (name, n) VALUES (?, ?)", {"a", 1});
  auto b = tx.value.Insert("INSERT INTO tv_items (name, n) VALUES (?, ?)", {"b", tv::Value()});
  ASSERT_TRUE(a.ok() && b.ok()) << a.err.message() << b.err.message();
  EXPECT_GT(b.value, a.value);
  auto changed = tx.value.Exec("UPDATE tv_items SET n = ? WHERE id = ?", {5, b.value});
  ASSERT_TRUE(changed.ok()) << changed.err.message();
  EXPECT_EQ(changed.value, 1);
  // The transaction sees its own writes; the rows read as typed values.
  auto row = tx.value.QueryRow("SELECT name, n FROM tv_items WHERE id = ?", {b.value});
  ASSERT_TRUE(row.ok() && row.value) << row.err.message();
  EXPECT_EQ(Row(*row.value).text("name"), "b");
  EXPECT_EQ(Row(*row.value).int64("n"), 5);
  ASSERT_TRUE(tx.value.Commit().ok());
  EXPECT_FALSE(tx.value.active());
  EXPECT_EQ(count(), 2);
  // An ended transaction refuses further work.
  EXPECT_FALSE(tx.value.Exec("DELETE FROM tv_items").ok());
  EXPECT_FALSE(tx.value.Commit().ok());
  EXPECT_EQ(count(), 2);
}

TEST_P(TransactionTest, DroppedWithoutCommitRollsBack) {
  {
    auto tx = Transaction::Begin(db_);
    ASSERT_TRUE(tx.ok()) << tx.err.message();
    ASSERT_TRUE(tx.value.Insert("INSERT INTO tv_items (name) VALUES (?)", {"x"}).ok());
    // A move hands the live transaction over; the moved-from one does nothing.
    Transaction moved = std::move(tx.value);
    EXPECT_TRUE(moved.active());
    EXPECT_FALSE(tx.value.active());
  }
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::Begin(db_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx.value.Insert("INSERT INTO tv_items (name) VALUES (?)", {"y"}).ok());
    tx.value.Rollback();
    EXPECT_FALSE(tx.value.active());
  }
  EXPECT_EQ(count(), 0);
  // The connection went back usable, with no transaction left open on it.
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_items (name) VALUES (?)", {"z"}).ok());
  EXPECT_EQ(count(), 1);
}

TEST_P(TransactionTest, AFailedStatementSpoilsTheTransaction) {
  auto tx = Transaction::Begin(db_);
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  ASSERT_TRUE(tx.value.Insert("INSERT INTO tv_items (name) VALUES (?)", {"dup"}).ok());
  auto dup = tx.value.Insert("INSERT INTO tv_items (name) VALUES (?)", {"dup"});
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(IsDuplicateKeyError(dup.err)) << dup.err.message();
  // Later steps do not run, and the commit reports the first error.
  auto later = tx.value.Insert("INSERT INTO tv_items (name) VALUES (?)", {"later"});
  EXPECT_EQ(later.err.message(), dup.err.message());
  Error committed = tx.value.Commit();
  EXPECT_EQ(committed.message(), dup.err.message());
  EXPECT_FALSE(tx.value.active());
  EXPECT_EQ(count(), 0);
}

TEST_P(TransactionTest, AKeysRefusalCanBeMetWithAnotherValue) {
  auto tx = Transaction::Begin(db_);
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  const std::string insert = "INSERT INTO tv_items (name, n) VALUES (?, ?)";
  ASSERT_TRUE(tx.value.InsertUnlessDuplicate(insert, {"x", 1}).ok());
  auto taken = tx.value.InsertUnlessDuplicate(insert, {"x", 2});
  EXPECT_TRUE(IsDuplicateKeyError(taken.err)) << taken.err.message();
  // Only the refused statement is undone: the next value goes in beside
  // the first, and the commit keeps both.
  auto next = tx.value.InsertUnlessDuplicate(insert, {"x-2", 2});
  ASSERT_TRUE(next.ok()) << next.err.message();
  // Any other failure spoils the transaction as ever.
  auto broken = tx.value.InsertUnlessDuplicate("INSERT INTO tv_no_such_table (name) VALUES (?)", {"y"});
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(tx.value.Commit().ok());
  EXPECT_EQ(count(), 0);

  auto again = Transaction::Begin(db_);
  ASSERT_TRUE(again.ok()) << again.err.message();
  ASSERT_TRUE(again.value.InsertUnlessDuplicate(insert, {"x", 1}).ok());
  EXPECT_TRUE(IsDuplicateKeyError(again.value.InsertUnlessDuplicate(insert, {"x", 2}).err));
  ASSERT_TRUE(again.value.InsertUnlessDuplicate(insert, {"x-2", 2}).ok());
  ASSERT_TRUE(again.value.Commit().ok());
  auto rows = db_->GetAllPrepared("SELECT name, n FROM tv_items ORDER BY name");
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(Row(rows.value[0]).text("name"), "x");
  EXPECT_EQ(Row(rows.value[0]).int64("n"), 1);
  EXPECT_EQ(Row(rows.value[1]).text("name"), "x-2");
}

TEST_P(TransactionTest, ClosedOrMissingHandleCannotBegin) {
  EXPECT_EQ(Transaction::Begin(nullptr).err.message(), "database not initialized");
  ASSERT_TRUE(db_->Close().ok());
  EXPECT_FALSE(Transaction::Begin(db_).ok());
}

// The n of the item named name through either handle; none for no row.
std::optional<int64_t> itemN(Executor on, std::string_view name) {
  auto row = on.QueryRow("SELECT n FROM " + on.table("items") + " WHERE name = ?", {std::string(name)});
  EXPECT_TRUE(row.ok()) << row.err.message();
  if (!row.value) return std::nullopt;
  return Row(*row.value).int64("n");
}

// Over the database each call is one statement of its own; over a
// transaction it is part of the transaction's work: it sees the
// transaction's writes, its failure spoils it, and a rollback undoes what
// it wrote.
TEST_P(TransactionTest, AnExecutorRunsOnTheHandleItWasMadeFrom) {
  Executor direct(*db_);
  EXPECT_EQ(direct.dialect(), GetParam());
  EXPECT_EQ(direct.table("items"), "tv_items");
  uint64_t before = statementsOnThisThread();
  auto added = direct.Exec("INSERT INTO tv_items (name, n) VALUES (?, ?), (?, ?)", {"a", 1, "b", 2});
  ASSERT_TRUE(added.ok()) << added.err.message();
  EXPECT_EQ(added.value, 2);
  EXPECT_EQ(itemN(direct, "a"), 1);
  EXPECT_EQ(itemN(direct, "none"), std::nullopt);
  auto all = direct.Query("SELECT name FROM tv_items ORDER BY name");
  ASSERT_TRUE(all.ok()) << all.err.message();
  EXPECT_EQ(all.value.size(), 2u);
  EXPECT_EQ(statementsOnThisThread() - before, 4u);

  {
    auto tx = Transaction::Begin(db_);
    ASSERT_TRUE(tx.ok()) << tx.err.message();
    Executor inside(tx.value);
    EXPECT_EQ(inside.dialect(), GetParam());
    EXPECT_EQ(inside.table("items"), "tv_items");
    auto changed = inside.Exec("UPDATE tv_items SET n = ? WHERE name = ?", {7, "a"});
    ASSERT_TRUE(changed.ok()) << changed.err.message();
    EXPECT_EQ(changed.value, 1);
    EXPECT_EQ(itemN(inside, "a"), 7);
    auto rows = inside.Query("SELECT name FROM tv_items WHERE n = ?", {7});
    ASSERT_TRUE(rows.ok()) << rows.err.message();
    EXPECT_EQ(rows.value.size(), 1u);
  }  // rolled back
  EXPECT_EQ(itemN(direct, "a"), 1);

  auto tx = Transaction::Begin(db_);
  ASSERT_TRUE(tx.ok()) << tx.err.message();
  Executor inside(tx.value);
  ASSERT_TRUE(inside.Exec("UPDATE tv_items SET n = ? WHERE name = ?", {8, "b"}).ok());
  EXPECT_FALSE(inside.Exec("INSERT INTO tv_items (name) VALUES (?)", {"a"}).ok());
  EXPECT_FALSE(tx.value.Commit().ok());
  EXPECT_EQ(itemN(direct, "b"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, TransactionTest, ::testing::Values(Dialect::SQLite, Dialect::MySQL),
                         [](const auto& info) { return info.param == Dialect::MySQL ? "MySQL" : "SQLite"; });

}  // namespace
}  // namespace tv::db
