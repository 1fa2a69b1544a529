// Every statement has a time limit on the database side: a statement past
// it ends there (nothing left running), fails with ErrorKind::TimedOut, and
// the connection stays usable. On SQLite and, with the TOLVEX_TEST_MYSQL_*
// variables, on the test MariaDB.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/mysql.h"
#include "db/row.h"
#include "db/statement_limit.h"
#include "support/db_fixture.h"
#include "support/wait_for.h"

namespace tv::db {
namespace {

using std::chrono::milliseconds;
using tv::testsupport::MySQLTestDatabase;
using tv::testsupport::MySQLTestEnv;

// A statement that runs for minutes unless something ends it: a billion
// rows of a join (MariaDB stops a recursion at 1,000 rows).
constexpr const char* kEndless =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
    "SELECT COUNT(*) AS limit_probe_rows FROM c a, c b, c d WHERE a.n + b.n + d.n > 0";

class StatementLimit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = MySQLTestDatabase::Create("stmtlimit");
      ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
      db_ = mysql_->db();
    } else {
      db_ = tv::testsupport::OpenSQLiteTestDatabase();
    }
    ASSERT_TRUE(db_);
  }
  bool mysql() const { return GetParam(); }
  // Statements of the test's database still running on the server, other
  // than the one asking.
  int64_t stillRunning() { return mysql_->statementsRunning(); }

  std::unique_ptr<MySQLTestDatabase> mysql_;
  DatabasePtr db_;
};

TEST_P(StatementLimit, AStatementPastItsLimitEndsOnTheDatabaseSide) {
  // Each way a statement is sent: read, one value, raw on a lease.
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    Error err;
    {
      StatementTimeLimit limit(milliseconds(150));
      if (way == 0) {
        err = db_->GetAllPrepared(kEndless).err;
      } else if (way == 1) {
        err = db_->GetOnePrepared(std::string(kEndless) + " AND ? > 0", {1}).err;
      } else {
        auto lease = db_->GetDB()->Acquire();
        ASSERT_TRUE(lease.ok()) << lease.err.message();
        err = lease.value->Query(kEndless, {}).err;
      }
    }
    EXPECT_TRUE(IsStatementTimeout(err)) << err.message();
    if (mysql()) {
      // The server ends it itself; on a loaded machine its thread may show
      // a moment longer while it winds down, never for good.
      EXPECT_TRUE(tvtest::waitUntil("the server to end the statement itself", [&] { return stillRunning() == 0; }));
    }
    // The handle goes on answering, under its ordinary limit again.
    auto one = db_->GetOnePrepared("SELECT 1 + ?", {1});
    ASSERT_TRUE(one.ok()) << one.err.message();
    EXPECT_EQ(tv::toInt64(one.value), 2);
  }
}

// A statement well inside its limit is not touched by it, however many
// steps it takes.
TEST_P(StatementLimit, StatementsInsideTheirLimitRunToTheEnd) {
  StatementTimeLimit limit(milliseconds(60000));
  auto n = db_->GetOnePrepared(
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 400) "
      "SELECT COUNT(*) FROM c a, c b WHERE a.n + b.n > 0");
  ASSERT_TRUE(n.ok()) << n.err.message();
  EXPECT_EQ(tv::toInt64(n.value), 160000);
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementLimit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MariaDB" : "SQLite"; });

// The session limit MariaDB applies follows the thread's scope, on one
// pooled connection, also after a lease reset its session.
TEST(StatementLimitMariaDB, TheSessionGetsTheLimitOfTheScope) {
  TOLVEX_REQUIRE_MYSQL();
  auto t = MySQLTestDatabase::Create("stmtscope");
  ASSERT_TRUE(t) << tv::testsupport::lastFixtureError();
  MySQLTestEnv env = MySQLTestEnv::fromEnv();
  MySQLPoolOptions o;
  o.host = env.host;
  o.port = static_cast<unsigned>(std::stoi(env.port));
  o.user = env.user;
  o.password = env.password;
  o.database = t->name();
  o.max_open = 1;
  o.max_idle = 1;
  o.io_timeout_seconds = 10;
  o.statement_timeout = milliseconds(4000);
  o.batch_statement_timeout = milliseconds(9000);
  auto db = NewMySQLDatabase(o, "tv_");
  auto session = [&] {
    auto v = db->GetOnePrepared("SELECT @@SESSION.max_statement_time * 1000 AS ms");
    EXPECT_TRUE(v.ok()) << v.err.message();
    return static_cast<int64_t>(std::llround(std::stod(v.value.text())));
  };
  EXPECT_EQ(session(), 4000) << "ordinary work";
  {
    auto batch = StatementTimeLimit::batch();
    EXPECT_EQ(session(), 9000) << "batch work";
    {
      StatementTimeLimit shortOne(milliseconds(250));
      EXPECT_EQ(session(), 250) << "a scope inside a scope";
    }
    EXPECT_EQ(session(), 9000) << "back to the outer scope";
  }
  {
    StatementTimeLimit tooLong(milliseconds(60000));
    EXPECT_EQ(session(), 9000) << "never past the client's read time-out";
  }
  EXPECT_EQ(session(), 4000);
  {
    // A lease that changed its session is reset when dropped; the next
    // statement on the connection still has its limit.
    auto lease = db->GetDB()->Acquire();
    ASSERT_TRUE(lease.ok()) << lease.err.message();
    ASSERT_TRUE(lease.value->Exec("SET SESSION max_statement_time = 0").ok());
  }
  EXPECT_EQ(session(), 4000);
  EXPECT_EQ(db->Stats().open, 1);
}

}  // namespace
}  // namespace tv::db
