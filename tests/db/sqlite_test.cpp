// The SQLite handle: value typing, single-row rule, closed handles, the
// process-wide current handle and duplicate-key detection.
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/internal.h"
#include "db/sqlite.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

// Each call opens its own private in-memory database, so tests can reuse table names such as t.
// The check is EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one.
DatabasePtr openBare() {
  auto r = OpenSQLiteFile(":memory:", "tv_");
  EXPECT_TRUE(r.ok()) << r.err.message();
  return r.value;
}

TEST(SQLiteTyping, ColumnsKeepTheirStorageClass) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)").ok());
  // Column b starts as NULL and becomes a blob through the CAST below. Text bound directly would
  // stay text, since a BLOB column converts nothing in SQLite, and the decoding check would then
  // see the wrong storage class.
  ASSERT_TRUE(
      db->InsertPrepared("INSERT INTO t VALUES (?, ?, ?, ?, ?)", {7, 2.5, "42", tv::Value(), tv::Value()}).ok());
  ASSERT_TRUE(db->UpdatePrepared("UPDATE t SET b = CAST('42' AS BLOB)").ok());
  auto rows = db->GetAllPrepared("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), 1u);
  const tv::Map& row = rows.value[0];
  EXPECT_EQ(row.at("i"), tv::Value(7));
  EXPECT_EQ(row.at("r"), tv::Value(2.5));
  EXPECT_EQ(row.at("s"), tv::Value("42"));  // text stays text
  EXPECT_EQ(row.at("b"), tv::Value(42.0));  // a blob is decoded as JSON: a double
  EXPECT_TRUE(row.at("n").isNull());
}

TEST(SQLiteTyping, BlobJSONDecodingOnlyInGetAll) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (k TEXT, b BLOB)").ok());
  // JSON numbers come back as doubles even inside objects and lists, so 1 is expected as 1.0.
  // Bytes that do not parse as JSON are handed over unchanged as text.
  struct Case {
    const char* key;
    const char* bytes;
    tv::Value fromGetAll;
  } cases[] = {
      {"num", "42", tv::Value(42.0)},
      {"str", "\"hi\"", tv::Value("hi")},
      {"bool", "true", tv::Value(true)},
      {"null", "null", tv::Value()},
      {"obj", "{\"a\":1,\"b\":[2]}", tv::Value::object({{"a", 1.0}, {"b", tv::Value::list({2.0})}})},
      {"notjson", "hello world", tv::Value("hello world")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db->InsertPrepared("INSERT INTO t VALUES (?, CAST(? AS BLOB))", {c.key, c.bytes}).ok());
  }
  for (const auto& c : cases) {
    // The decoded value is read through GetRowPrepared, so the single-row path is held to the same
    // decoding. The "null" case separates the two readers best: here the row holds a null value,
    // while GetOnePrepared returns the four-letter text.
    auto row = db->GetRowPrepared("SELECT b FROM t WHERE k = ?", {c.key});
    ASSERT_TRUE(row.ok() && row.value) << c.key;
    EXPECT_EQ(row.value->at("b"), c.fromGetAll) << c.key;
    // GetOnePrepared never decodes: the bytes come back as text.
    auto one = db->GetOnePrepared("SELECT b FROM t WHERE k = ?", {c.key});
    ASSERT_TRUE(one.ok()) << c.key;
    EXPECT_EQ(one.value, tv::Value(c.bytes)) << c.key;
  }
}

// Finding nothing is a success in all three readers, each with its own empty form: an empty list,
// an empty optional, a null value. A null from GetOnePrepared therefore does not tell a missing
// row from a stored NULL.
TEST(SQLiteHandle, EmptyResultsAndMissingRows) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (a INTEGER)").ok());
  auto all = db->GetAllPrepared("SELECT a FROM t");
  EXPECT_TRUE(all.ok());
  EXPECT_TRUE(all.value.empty());
  auto row = db->GetRowPrepared("SELECT a FROM t WHERE a = ?", {1});
  EXPECT_TRUE(row.ok());
  EXPECT_FALSE(row.value.has_value());
  auto one = db->GetOnePrepared("SELECT a FROM t");
  EXPECT_TRUE(one.ok());
  EXPECT_TRUE(one.value.isNull());
}

TEST(SQLiteHandle, GetOneTakesTheFirstSelectedColumn) {
  auto db = openBare();
  // "z" sorts after "a" in the row map; the select list order decides.
  auto one = db->GetOnePrepared("SELECT 5 AS z, 6 AS a");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value, tv::Value(5));
}

TEST(SQLiteHandle, InsertIdAndAffectedRows) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v INTEGER)").ok());
  EXPECT_EQ(db->InsertPrepared("INSERT INTO t (v) VALUES (?)", {1}).value, 1);
  EXPECT_EQ(db->InsertPrepared("INSERT INTO t (v) VALUES (?)", {1}).value, 2);
  // Both rows hold v = 1 at this point, so the update reports 2; the delete by id then reports 1.
  EXPECT_EQ(db->UpdatePrepared("UPDATE t SET v = ? WHERE v = ?", {2, 1}).value, 2);
  EXPECT_EQ(db->DeletePrepared("DELETE FROM t WHERE id = ?", {1}).value, 1);
  // A failed insert leaves the value at 0, which is neither of the ids handed out above.
  auto bad = db->InsertPrepared("INSERT INTO missing (v) VALUES (?)", {1});
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.value, 0);
  // Two arguments for one placeholder are refused; the surplus one is not silently dropped.
  auto wrongArgs = db->GetAllPrepared("SELECT * FROM t WHERE id = ?", {1, 2});
  EXPECT_FALSE(wrongArgs.ok());
}

// Only a closing LIMIT 1, in any letter case and after trimming, counts as present. "LIMIT 10"
// starts like it and "LIMIT 11" ends in the same digit, so a loose prefix or suffix match would
// wrongly leave them alone.
TEST(SingleRowLimit, AppendedUnlessPresent) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t LIMIT 1"},
      {"  SELECT a FROM t limit 1  ", "SELECT a FROM t limit 1"},
      {"SELECT a FROM t LiMiT 1", "SELECT a FROM t LiMiT 1"},
      {"SELECT a FROM t LIMIT 10", "SELECT a FROM t LIMIT 10 LIMIT 1"},
      {"SELECT a FROM t LIMIT ?", "SELECT a FROM t LIMIT ? LIMIT 1"},
      {"SELECT a FROM t LIMIT 11", "SELECT a FROM t LIMIT 11 LIMIT 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::withSingleRowLimit(c.in), c.want) << c.in;
}

TEST(SQLiteHandle, ClosedHandleAnswersErrors) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (a INTEGER)").ok());
  // Taken before Close() on purpose: the handle returns null from GetDB() afterwards, so this copy
  // is the only way to reach the pool once it is closed.
  auto raw = db->GetDB();
  ASSERT_TRUE(raw);
  EXPECT_TRUE(db->Close().ok());
  EXPECT_FALSE(db->GetAllPrepared("SELECT a FROM t").ok());
  EXPECT_FALSE(db->GetRowPrepared("SELECT a FROM t").ok());
  EXPECT_FALSE(db->GetOnePrepared("SELECT 1").ok());
  EXPECT_FALSE(db->InsertPrepared("INSERT INTO t VALUES (1)").ok());
  EXPECT_EQ(db->GetDB(), nullptr);
  // A raw pool taken before the close answers errors too.
  EXPECT_FALSE(raw->Exec("SELECT 1").ok());
  EXPECT_FALSE(raw->Acquire().ok());
  EXPECT_TRUE(db->Close().ok());  // closing twice is harmless
}

TEST(SQLiteHandle, LeaseKeepsOneSessionAndRollsBackOnRelease) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (a INTEGER)").ok());
  {
    // The inner block ends the lease before the final count. Within it, BEGIN, the insert and the
    // query must share one session, or the query could not rely on seeing the uncommitted row.
    auto lease = db->GetDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(lease.value->Exec("BEGIN").ok());
    ASSERT_TRUE(lease.value->ExecPrepared("INSERT INTO t VALUES (?)", {1}).ok());
    // The table declares no key, so this is SQLite's implicit row id, 1 for the first row.
    EXPECT_EQ(lease.value->LastInsertId(), 1);
    auto rows = lease.value->Query("SELECT a FROM t");
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows.value.size(), 1u);
    // Dropped without COMMIT.
  }
  // A count of 1 would mean that the abandoned transaction was committed or was still open for the
  // next user.
  EXPECT_EQ(db->GetOnePrepared("SELECT COUNT(*) FROM t").value, tv::Value(0));
}

TEST(SQLiteHandle, RawExecRunsEveryStatementOfAScript) {
  auto db = openBare();
  auto r = db->GetDB()->Exec("CREATE TABLE s (a INTEGER); INSERT INTO s VALUES (1); INSERT INTO s VALUES (2);");
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(db->GetOnePrepared("SELECT COUNT(*) FROM s").value, tv::Value(2));
  // The first statement is valid and the second is not, so an error here shows that failures past
  // the start of a script are reported. Whether row 3 remains is not checked.
  EXPECT_FALSE(db->GetDB()->Exec("INSERT INTO s VALUES (3); INSERT INTO nowhere VALUES (1)").ok());
}

TEST(SQLiteHandle, ForeignKeysAreEnforced) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE p (id INTEGER PRIMARY KEY)").ok());
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE c (pid INTEGER REFERENCES p(id))").ok());
  // SQLite normally ignores REFERENCES unless foreign_keys is switched on for the connection.
  // Without that, 99 would be accepted although p is empty.
  EXPECT_FALSE(db->InsertPrepared("INSERT INTO c VALUES (?)", {99}).ok());
}

TEST(SQLiteHandle, ConcurrentStatementsAreSerialised) {
  auto db = openBare();
  ASSERT_TRUE(db->UpdatePrepared("CREATE TABLE t (a INTEGER)").ok());
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([&] {
      // Errors are dropped inside the threads; a failed or lost insert shows up as a count below 8
      // * 50 = 400.
      for (int k = 0; k < 50; ++k) tv::ignoreError(db->InsertPrepared("INSERT INTO t VALUES (?)", {k}));
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(db->GetOnePrepared("SELECT COUNT(*) FROM t").value, tv::Value(400));
}

TEST(DuplicateKey, DetectedOnSQLite) {
  auto db = tv::testsupport::OpenSQLiteTestDatabase();
  ASSERT_TRUE(db) << tv::testsupport::lastFixtureError();
  const char* ins = "INSERT INTO tv_users (username, email) VALUES (?, ?)";
  ASSERT_TRUE(db->InsertPrepared(ins, {"ann", "a@x"}).ok());
  // Each insert repeats just one column of the first row, so the unique rules on username and
  // email are tested separately. "bob" is paired with the taken address, not with "b@x", which
  // keeps the second failure independent of the first.
  auto dupName = db->InsertPrepared(ins, {"ann", "b@x"});
  auto dupMail = db->InsertPrepared(ins, {"bob", "a@x"});
  EXPECT_TRUE(IsDuplicateKeyError(dupName.err)) << dupName.err.message();
  EXPECT_TRUE(IsDuplicateKeyError(dupMail.err)) << dupMail.err.message();
  EXPECT_FALSE(IsDuplicateKeyError(db->InsertPrepared("INSERT INTO nowhere VALUES (1)").err));
  EXPECT_FALSE(IsDuplicateKeyError(Error()));
  EXPECT_TRUE(IsDuplicateKeyError(Error::make(ErrorKind::Duplicate, "Error 1062 (23000): Duplicate entry 'a'")));
  // The kind decides, not the words.
  EXPECT_FALSE(IsDuplicateKeyError(Error::make("Duplicate entry 'a' for key 'uk'")));
}

class CurrentHandle : public ::testing::Test {
 protected:
  // The current handle is process-wide, so one left set would carry over into whichever test runs
  // next.
  void TearDown() override { SetDB(nullptr); }
};

TEST_F(CurrentHandle, InitDBRefusesUnknownTypesAndKeepsTheCurrentHandle) {
  auto db = openBare();
  SetDB(db);
  Settings cfg;
  // The empty type shows that no engine is assumed by default, and "mysqlx" that a known name as a
  // mere prefix is not enough.
  for (const char* type : {"postgres", "", "mysqlx"}) {
    cfg.type = type;
    auto r = InitDB(cfg);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.err.message(), std::string("不支持的数据库类型: ") + type);
    // A refused InitDB must not clear or replace the handle already in use.
    EXPECT_EQ(GetDB(), db);
  }
}

TEST_F(CurrentHandle, InitDBOpensSQLiteInAnyLetterCaseAndCreatesTheFolder) {
  // The process id keeps test runs in parallel processes apart, and remove_all clears leftovers,
  // so the folder is known to be absent before InitDB runs.
  auto dir = std::filesystem::temp_directory_path() / ("tvdb_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  Settings cfg;
  cfg.type = "SQLite3";
  // Neither dir nor "sub" exists yet, so both levels have to be created.
  cfg.database = (dir / "sub" / "x.db").string();
  auto r = InitDB(cfg);
  ASSERT_TRUE(r.ok()) << r.err.message();
  EXPECT_EQ(GetDB(), r.value);
  EXPECT_EQ(GetDB()->dialect(), Dialect::SQLite);
  EXPECT_TRUE(std::filesystem::exists(dir / "sub" / "x.db"));

  // A folder that cannot be created: the text names the step.
  cfg.database = "/proc/no/such/x.db";
  // On Linux /proc accepts no new directories, not even from root, so the failure does not depend
  // on who runs the test.
  auto bad = InitDB(cfg);
  EXPECT_FALSE(bad.ok());
  // rfind with position 0 is a starts-with test; the rest of the message is left unchecked.
  EXPECT_EQ(bad.err.message().rfind("创建数据库目录失败: ", 0), 0u) << bad.err.message();
  EXPECT_EQ(GetDB(), r.value);
  std::filesystem::remove_all(dir);
}

TEST_F(CurrentHandle, ReplacedAndClosedHandlesStaySafeForHolders) {
  auto first = openBare();
  SetDB(first);
  DatabasePtr held = GetDB();  // a request keeps its copy
  // SetDB swaps only the shared pointer. The first database lives on as long as someone holds it.
  SetDB(openBare());
  EXPECT_TRUE(held->GetOnePrepared("SELECT 1").ok());  // replaced, not closed
  // Close() acts on the database itself, so it ends the handle for every holder, while the
  // separate one now current keeps answering.
  tv::ignoreError(held->Close());
  EXPECT_FALSE(held->GetOnePrepared("SELECT 1").ok());
  EXPECT_TRUE(GetDB()->GetOnePrepared("SELECT 1").ok());
}

// No handle is set here, so the test counts on earlier ones having cleared theirs. An empty name
// yields the bare prefix.
TEST(TableName, DefaultPrefixBeforeAnyConfiguration) {
  EXPECT_EQ(GetTableName("users"), "tv_users");
  EXPECT_EQ(GetTableName(""), "tv_");
}

}  // namespace
}  // namespace tv::db
