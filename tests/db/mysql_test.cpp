// The MySQL handle against the throwaway MariaDB of scripts/test-mariadb.sh.
// Without the TOLVEX_TEST_MYSQL_* variables these tests are skipped.
#include "db/mysql.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "db/migrations.h"
#include "db/sqlscript.h"
#include "support/db_fixture.h"
#include "support/wait_for.h"

namespace tv::db {
namespace {

using tv::testsupport::MySQLTestDatabase;
using tv::testsupport::MySQLTestEnv;

// Runs the MySQL handle, its connection pool and the migrations against a live server. For each
// test the fixture creates a test database, t_, and takes the handle db_ from it; tests of limits,
// waiting and broken connections build a separate pool on that same database, so its counters hold
// only their own connections. Statements go through the handle, which picks a connection by
// itself, or through a lease, which pins one session until it is reset. Tests of settings and
// migrations install db_ as the global handle first, because those functions take no handle, and
// TearDown clears it again.
class MySQL : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    t_ = MySQLTestDatabase::Create("dbmysql");
    ASSERT_TRUE(t_) << tv::testsupport::lastFixtureError();
    db_ = t_->db();
  }
  // GoogleTest runs this even when SetUp skipped or failed, so db_ and t_ may still be empty here;
  // resetting an empty pointer does nothing.
  void TearDown() override {
    // The global handle and the settings cache outlive the test. Both are cleared before the
    // database goes, so that the next test meets neither a handle nor a setting from this one.
    SetDB(nullptr);
    InvalidateSystemConfigCache();
    db_.reset();
    t_.reset();
  }
  // A pool of its own on the test database.
  std::shared_ptr<MySQLDatabase> pool(int maxOpen, int maxIdle,
                                      std::chrono::milliseconds wait = std::chrono::seconds(5), bool checkIdle = true) {
    MySQLTestEnv env = MySQLTestEnv::fromEnv();
    MySQLPoolOptions o;
    o.host = env.host;
    o.port = static_cast<unsigned>(std::stoi(env.port));
    o.user = env.user;
    o.password = env.password;
    // Same database as db_, so a table made through one handle is visible through the other, while
    // the limits and counters stay separate.
    o.database = t_->name();
    o.max_open = maxOpen;
    o.max_idle = maxIdle;
    o.acquire_timeout = wait;
    // When off, a dead idle connection is handed out and noticed only when a statement fails on
    // it, which is how the retry path gets exercised.
    o.check_idle_liveness = checkIdle;
    return NewMySQLDatabase(o, "tv_");
  }
  std::unique_ptr<MySQLTestDatabase> t_;
  DatabasePtr db_;
};

TEST_F(MySQL, SchemaScriptCreatesEveryTableWithSeedsAndKeys) {
  // The C++ literal reaches the server as tv\_%, where the backslash makes the underscore literal;
  // a bare underscore would match any single character. DATABASE() keeps other schemas on the
  // server out of the count.
  auto n = db_->GetOnePrepared(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name LIKE ?",
      {"tv\\_%"});
  ASSERT_TRUE(n.ok()) << n.err.message();
  EXPECT_EQ(tv::toInt64(n.value), 19);
  auto groups = db_->GetAllPrepared("SELECT id, permissions FROM tv_user_groups ORDER BY id");
  ASSERT_EQ(groups.value.size(), 2u);
  EXPECT_EQ(groups.value[0].at("id"), tv::Value("1"));  // no arguments: text protocol
  EXPECT_EQ(groups.value[0].at("permissions"), tv::Value("all"));
  EXPECT_EQ(groups.value[1].at("id"), tv::Value("4"));
  // Stored permissions are sorted (the permission test relies on it).
  std::vector<std::string> keys;
  std::string perms = groups.value[1].at("permissions").text();
  // The bound is <= so that the text after the last comma is still taken. With "a,b" (size 3),
  // start 0 finds the comma at 1 and pushes "a", start 2 finds none and min() gives 3, pushing
  // "b", and start 4 ends the loop.
  for (size_t start = 0; start <= perms.size();) {
    size_t comma = std::min(perms.find(',', start), perms.size());
    keys.push_back(perms.substr(start, comma - start));
    start = comma + 1;
  }
  EXPECT_EQ(keys.size(), 5u) << perms;
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << perms;
  // A view by an anonymous reader has no user.
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_document_views (document_id, user_id, ip) VALUES (?, ?, ?)",
                                  {1, tv::Value(), "127.0.0.1"})
                  .ok());
  // Column order counts here: the MATCH further down names the same four columns, and MySQL picks
  // a full-text index by its exact column list.
  auto ft = db_->GetOnePrepared(
      "SELECT GROUP_CONCAT(column_name ORDER BY seq_in_index) FROM information_schema.statistics "
      "WHERE table_schema = DATABASE() AND table_name = ? AND index_type = 'FULLTEXT'",
      {"tv_documents"});
  EXPECT_EQ(ft.value, tv::Value("title,content,content_md,description"));
  // The statistics view has one row per column of an index, so a key over two columns gives two
  // entries. tv_document_likes.document_id is listed twice because it belongs to two unique keys.
  auto uniques = db_->GetAllPrepared(
      "SELECT CONCAT(table_name, '.', column_name) AS c FROM information_schema.statistics "
      "WHERE table_schema = DATABASE() AND non_unique = ? AND index_name <> 'PRIMARY' ORDER BY c",
      {0});
  std::vector<std::string> cols;
  for (auto& r : uniques.value) cols.push_back(r.at("c").text());
  // ORDER BY follows the server's collation, which may place the underscore elsewhere than a byte
  // comparison does. Sorted bytewise, tv_document_likes comes before tv_documents, because '_'
  // (0x5F) is below 's' (0x73).
  std::sort(cols.begin(), cols.end());
  // Project slugs are not unique in the table: the site's code keeps live
  // site projects apart (a deleted project may hold the slug).
  // One like per user or visitor and one favourite per user and document;
  // one document per path of a project (a row without a path holds none).
  EXPECT_EQ(cols, (std::vector<std::string>{
                      "tv_config.config_key", "tv_document_favorites.document_id", "tv_document_favorites.user_id",
                      "tv_document_likes.document_id", "tv_document_likes.document_id", "tv_document_likes.user_id",
                      "tv_document_likes.visitor_id", "tv_documents.project_id", "tv_documents.slug_key",
                      "tv_user_groups.group_name", "tv_users.email", "tv_users.username"}));
  // Full-text search works on the index.
  ASSERT_TRUE(
      db_->InsertPrepared("INSERT INTO tv_documents (title, content, content_md, description) VALUES (?, ?, ?, ?)",
                          {"Install guide", "how to install", "# install", "setup"})
          .ok());
  // The trailing * is the prefix operator of boolean mode, so any word beginning with "install"
  // matches.
  auto hit = db_->GetAllPrepared(
      "SELECT id FROM tv_documents WHERE MATCH(title, content, content_md, description) AGAINST (? IN BOOLEAN MODE)",
      {"install*"});
  ASSERT_TRUE(hit.ok()) << hit.err.message();
  EXPECT_EQ(hit.value.size(), 1u);
}

TEST_F(MySQL, TextProtocolWithoutArgumentsBinaryWithArguments) {
  ASSERT_TRUE(
      db_->UpdatePrepared(
             "CREATE TABLE typing (id INT PRIMARY KEY, big BIGINT UNSIGNED, d DOUBLE, f FLOAT, m DECIMAL(10,2), "
             "dt DATETIME, day DATE, s VARCHAR(20), b BLOB, n INT NULL, tiny TINYINT)")
          .ok());
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; a detour through
  // floating point would return it as ...992. The decimal goes in as 12.3 and comes back as 12.30
  // because the column has two places.
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO typing VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                  {7, tv::Value(int64_t{9007199254740993}), 2.5, 0.5, "12.3", "2024-01-02 03:04:05",
                                   "2024-01-02", "héllo 😀", "bytes", tv::Value(), -3})
                  .ok());

  auto text = db_->GetAllPrepared("SELECT * FROM typing");
  ASSERT_TRUE(text.ok()) << text.err.message();
  ASSERT_EQ(text.value.size(), 1u);
  const tv::Map& t = text.value[0];
  EXPECT_EQ(t.at("id"), tv::Value("7"));
  EXPECT_EQ(t.at("big"), tv::Value("9007199254740993"));
  EXPECT_EQ(t.at("d"), tv::Value("2.5"));
  EXPECT_EQ(t.at("m"), tv::Value("12.30"));
  EXPECT_EQ(t.at("dt"), tv::Value("2024-01-02 03:04:05"));
  EXPECT_EQ(t.at("s"), tv::Value("héllo 😀"));
  EXPECT_EQ(t.at("b"), tv::Value("bytes"));
  EXPECT_TRUE(t.at("n").isNull());

  // The same row again, but the bound id switches to the binary protocol: integer and floating
  // columns now arrive as numbers, while decimals, dates and strings remain text.
  auto bin = db_->GetAllPrepared("SELECT * FROM typing WHERE id = ?", {7});
  ASSERT_TRUE(bin.ok()) << bin.err.message();
  ASSERT_EQ(bin.value.size(), 1u);
  const tv::Map& b = bin.value[0];
  EXPECT_EQ(b.at("id"), tv::Value(7));
  EXPECT_EQ(b.at("big"), tv::Value(int64_t{9007199254740993}));
  EXPECT_EQ(b.at("d"), tv::Value(2.5));
  // 0.5 is exact in binary, so widening the 4-byte FLOAT to a double leaves it equal; a value such
  // as 0.1 would not compare equal.
  EXPECT_EQ(b.at("f"), tv::Value(0.5));
  EXPECT_EQ(b.at("m"), tv::Value("12.30"));  // DECIMAL stays text
  EXPECT_EQ(b.at("dt"), tv::Value("2024-01-02 03:04:05"));
  EXPECT_EQ(b.at("day"), tv::Value("2024-01-02"));
  EXPECT_EQ(b.at("s"), tv::Value("héllo 😀"));
  EXPECT_EQ(b.at("b"), tv::Value("bytes"));
  EXPECT_TRUE(b.at("n").isNull());
  EXPECT_EQ(b.at("tiny"), tv::Value(-3));
  // The lenient readers agree on both forms.
  EXPECT_EQ(tv::toInt64(t.at("id")), tv::toInt64(b.at("id")));
  EXPECT_EQ(tv::getFloatValue(t.at("m")), tv::getFloatValue(b.at("m")));
}

TEST_F(MySQL, LongValuesAndUnsignedAboveInt64) {
  std::string big(300000, 'x');
  big += "end";
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE longs (id INT, body LONGTEXT, u BIGINT UNSIGNED)").ok());
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO longs VALUES (?, ?, 18446744073709551615)", {1, big}).ok());
  // Read right after the 300003-byte body, this short one would show any bytes or length left over
  // from the row before it.
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO longs VALUES (?, ?, 0)", {2, "short"}).ok());
  auto rows = db_->GetAllPrepared("SELECT id, body, u FROM longs WHERE id > ? ORDER BY id", {0});
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].at("body"), tv::Value(big));
  // 2^64 - 1 lies above the int64 maximum of 9223372036854775807, so even the binary protocol
  // yields it as text instead of letting it wrap to -1.
  EXPECT_EQ(rows.value[0].at("u"), tv::Value("18446744073709551615"));
  EXPECT_EQ(rows.value[1].at("body"), tv::Value("short"));
}

TEST_F(MySQL, SingleRowRuleAndMissingRows) {
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE r (a INT)").ok());
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO r VALUES (1), (2), (3)").ok());
  auto plain = db_->GetRowPrepared("SELECT a FROM r ORDER BY a DESC");
  ASSERT_TRUE(plain.ok() && plain.value);
  EXPECT_EQ(plain.value->at("a"), tv::Value("3"));
  // A second LIMIT would be a syntax error, so success shows that an ending "limit 1" is
  // recognised in lower case and with spaces around it, and nothing is appended.
  auto lower = db_->GetRowPrepared("  SELECT a FROM r WHERE a > ? ORDER BY a limit 1  ", {1});
  ASSERT_TRUE(lower.ok() && lower.value) << lower.err.message();
  EXPECT_EQ(lower.value->at("a"), tv::Value(2));
  // Another limit gets " LIMIT 1" appended and the server refuses it.
  EXPECT_FALSE(db_->GetRowPrepared("SELECT a FROM r LIMIT 2").ok());
  EXPECT_FALSE(db_->GetRowPrepared("SELECT a FROM r LIMIT ?", {2}).ok());
  // A missing row is not an error: the result is ok and its value is empty, so callers have to
  // test both.
  auto none = db_->GetRowPrepared("SELECT a FROM r WHERE a = ?", {99});
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(none.value);
  auto empty = db_->GetAllPrepared("SELECT a FROM r WHERE a = ?", {99});
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.empty());
  auto one = db_->GetOnePrepared("SELECT a, 'z' AS zz FROM r WHERE a = ?", {99});
  EXPECT_TRUE(one.ok());
  EXPECT_TRUE(one.value.isNull());
  // The names run against alphabetical order on purpose of the check: the answer has to be the
  // first column selected, z with 9, not the first by name, a with 1.
  EXPECT_EQ(db_->GetOnePrepared("SELECT 9 AS z, 1 AS a").value, tv::Value("9"));
  EXPECT_EQ(db_->GetOnePrepared("SELECT ? AS z, 1 AS a", {9}).value, tv::Value(9));
}

TEST_F(MySQL, InsertIdsAffectedRowsAndErrors) {
  ASSERT_TRUE(db_->UpdatePrepared("CREATE TABLE w (id BIGINT AUTO_INCREMENT PRIMARY KEY, v INT)").ok());
  EXPECT_EQ(db_->InsertPrepared("INSERT INTO w (v) VALUES (?)", {1}).value, 1);
  EXPECT_EQ(db_->InsertPrepared("INSERT INTO w (v) VALUES (1)").value, 2);
  // Both inserted rows hold v = 1, so two rows change.
  EXPECT_EQ(db_->UpdatePrepared("UPDATE w SET v = ? WHERE v = ?", {5, 1}).value, 2);
  // The count is of rows changed, not rows matched: both rows match v = 5 and already hold 5. A
  // caller must not read 0 as "no such row".
  EXPECT_EQ(db_->UpdatePrepared("UPDATE w SET v = ? WHERE v = ?", {5, 5}).value, 0);  // nothing changed
  EXPECT_EQ(db_->DeletePrepared("DELETE FROM w WHERE id = ?", {1}).value, 1);
  auto bad = db_->UpdatePrepared("UPDATE nowhere SET v = ?", {1});
  EXPECT_FALSE(bad.ok());
  // A failed update also carries 0, the same number as one that changed nothing; only ok() tells
  // the two apart.
  EXPECT_EQ(bad.value, 0);
  // 1146 is the server's error for a table that does not exist.
  EXPECT_NE(bad.err.message().find("1146"), std::string::npos) << bad.err.message();
  // The server's number travels with the error, not only in its text:
  // the text prepared statements and plain ones give is never parsed back.
  EXPECT_EQ(mysqlErrorNumber(bad.err), 1146);
  EXPECT_EQ(mysqlErrorNumber(db_->GetDB()->Exec("UPDATE nowhere SET v = 1").err), 1146);
  EXPECT_FALSE(db_->GetAllPrepared("SELECT ? , ?", {1}).ok());  // argument count
  // A list has no form as a statement parameter, so the call fails instead of sending some text
  // for it.
  EXPECT_FALSE(db_->GetAllPrepared("SELECT ?", {tv::Value::list({1})}).ok());
}

TEST_F(MySQL, DuplicateKeyDetection) {
  const char* ins = "INSERT INTO tv_users (username, email) VALUES (?, ?)";
  ASSERT_TRUE(db_->InsertPrepared(ins, {"ann", "a@x"}).ok());
  // Each clash involves one unique key only: "ann" repeats the name with a new address, and "bob"
  // repeats the address with a new name.
  auto dupName = db_->InsertPrepared(ins, {"ann", "b@x"});
  auto dupMail = db_->InsertPrepared(ins, {"bob", "a@x"});
  // The test inserts this group just once, so the duplicate relies on the schema script having
  // seeded a group of that name.
  auto dupGroup = db_->InsertPrepared("INSERT INTO tv_user_groups (group_name) VALUES (?)", {"管理员"});
  for (auto* r : {&dupName, &dupMail, &dupGroup}) {
    EXPECT_TRUE(IsDuplicateKeyError(r->err)) << r->err.message();
    EXPECT_EQ(mysqlErrorNumber(r->err), 1062) << r->err.message();
  }
  // An unknown column also makes an insert fail, which shows that the check looks at the kind of
  // error and not merely at failure.
  EXPECT_FALSE(IsDuplicateKeyError(db_->InsertPrepared("INSERT INTO tv_users (nope) VALUES (1)").err));
}

TEST_F(MySQL, SystemSettingsUpsertAndCache) {
  SetDB(db_);
  InvalidateSystemConfigCache();
  ASSERT_TRUE(SetSystemConfig("share_bar_enabled", "1", "boolean", "x").ok());
  EXPECT_EQ(GetSystemConfig("share_bar_enabled", "d"), "1");
  // Writing does not refresh the cache: the read above stored "1", so the next read still answers
  // "1" until the cache is invalidated. Code that needs its change seen at once has to invalidate
  // after the write.
  ASSERT_TRUE(SetSystemConfig("share_bar_enabled", "0", "boolean", "是否启用文档分享栏").ok());
  EXPECT_EQ(GetSystemConfig("share_bar_enabled", "d"), "1");  // cached
  InvalidateSystemConfigCache();
  EXPECT_EQ(GetSystemConfig("share_bar_enabled", "d"), "0");
  auto rows =
      db_->GetAllPrepared("SELECT config_type, description FROM tv_config WHERE config_key = ?", {"share_bar_enabled"});
  // Two writes of one key leave a single row carrying the second description, so the write updates
  // an existing key instead of adding a row.
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].at("description"), tv::Value("是否启用文档分享栏"));
}

TEST_F(MySQL, PoolLimitsAreCapped) {
  EXPECT_EQ(cappedMaxOpen(100), 50);
  EXPECT_EQ(cappedMaxOpen(20), 20);
  EXPECT_EQ(cappedMaxOpen(0), 0);
  EXPECT_EQ(cappedMaxOpen(-1), 0);
  EXPECT_EQ(cappedMaxIdle(100), 10);
  EXPECT_EQ(cappedMaxIdle(3), 3);

  Settings c = t_->config();
  // Both limits are set above their caps, so the opened pool must report 50 and 10, not 100, and
  // the log line must show the capped figures too.
  c.max_open_conns = 100;
  c.max_idle_conns = 100;
  ::testing::internal::CaptureStderr();
  auto r = OpenDatabase(c);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.err.message();
  // The cast is unchecked and holds only because the fixture's settings open a MySQL handle.
  auto stats = static_cast<MySQLDatabase*>(r.value.get())->Stats();
  EXPECT_EQ(stats.max_open, 50);
  EXPECT_EQ(stats.max_idle, 10);
  EXPECT_NE(log.find("Database connected: MySQL (host: " + c.host + ":" + c.port + ", database: " + c.database +
                     ", charset: utf8mb4, prefix: tv_, max open: 50, max idle: 10)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(c.password), std::string::npos);
  tv::ignoreError(r.value->Close());
}

TEST_F(MySQL, FullPoolMakesCallersWaitThenTimesOut) {
  auto p = pool(2, 2, std::chrono::milliseconds(300));
  auto raw = p->GetDB();
  // Both leases live to the end of the test, so this pool stays full and the third Acquire can
  // only run out its 300 ms.
  auto a = raw->Acquire();
  auto b = raw->Acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  auto c = raw->Acquire();
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.err.message(), "database connection pool exhausted: no free connection within 300 ms");
  // A waiter gets the connection as soon as a lease is released.
  auto big = pool(2, 2, std::chrono::seconds(30));
  auto braw = big->GetDB();
  auto x = braw->Acquire();
  auto y = braw->Acquire();
  ASSERT_TRUE(x.ok() && y.ok());
  tv::db::Result<tv::Value> d;
  std::thread waiter([&] { d = big->GetOnePrepared("SELECT 1"); });
  // Releasing x before the thread is really queued would let it find a free connection and prove
  // nothing about waiting. The 30-second limit keeps a slow machine from timing out first.
  ASSERT_TRUE(tvtest::waitUntil("the statement to wait for a connection", [&] { return big->Stats().waiting == 1; }));
  x.value.reset();
  // The thread writes d without a lock; joining it is what makes reading d below valid.
  waiter.join();
  EXPECT_TRUE(d.ok()) << d.err.message();
  EXPECT_LE(p->Stats().open, 2);
}

TEST_F(MySQL, ConcurrentRequestsStayWithinTheCap) {
  auto p = pool(5, 5);
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 16; ++i) {
    ts.emplace_back([&, i] {
      for (int k = 0; k < 40; ++k) {
        // The number differs for each thread and round, since k stays below 1000: thread 3 in
        // round 7 asks for 3007. An answer delivered to the wrong caller would therefore be
        // noticed.
        auto r = p->GetRowPrepared("SELECT ? AS v", {i * 1000 + k});
        if (!r.ok() || !r.value || r.value->at("v") != tv::Value(i * 1000 + k)) failures++;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto st = p->Stats();
  EXPECT_LE(st.open, 5);
  EXPECT_LE(st.idle, 5);
}

// Kills a connection from another session and waits until the server has
// let go of it (the server closes the socket before the session leaves the
// process list).
void killConnection(MySQLTestDatabase& t, const std::string& id) {
  auto kill = t.admin()->GetDB()->Exec("KILL CONNECTION " + id);
  // A failed ASSERT leaves only this helper; the calling test carries on with the failure
  // recorded.
  ASSERT_TRUE(kill.ok()) << kill.err.message();
  ASSERT_TRUE(tvtest::waitUntil("the killed connection to leave the process list",
                                [&] {
                                  auto n = t.admin()->GetOnePrepared(
                                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                      {tv::toInt64(tv::Value(id))});
                                  // A failed count does not pass for "gone": the wait goes on
                                  // until a successful query finds no such session.
                                  return n.ok() && tv::toInt64(n.value) == 0;
                                }))
      << "connection " << id << " still listed";
}

// Kills the pool's one idle connection from another session.
void killIdle(MySQLTestDatabase& t, Database& p) {
  // The id belongs to whichever connection runs the query. With statements run one after another
  // the pool holds just one idle connection, so the next statement would get the one killed here.
  auto id = p.GetOnePrepared("SELECT CONNECTION_ID()");
  ASSERT_TRUE(id.ok()) << id.err.message();
  killConnection(t, id.value.text());
}

TEST_F(MySQL, KilledConnectionIsReplacedTransparently) {
  // checkIdle false: the dead connection is used and the statement retried.
  for (bool checkIdle : {true, false}) {
    auto p = pool(3, 3, std::chrono::seconds(5), checkIdle);
    struct Step {
      const char* name;
      std::function<Error()> run;
    } steps[] = {
        {"text read", [&] { return p->GetOnePrepared("SELECT 1").err; }},
        {"prepared read", [&] { return p->GetRowPrepared("SELECT ? AS v", {1}).err; }},
        {"prepared write, fresh statement", [&] { return p->UpdatePrepared("DO ?", {1}).err; }},
    };
    // The write among these steps may be retried because "DO ?" has not been prepared on the
    // killed connection: it fails while preparing, before the server can have run anything.
    for (auto& s : steps) {
      killIdle(*t_, *p);
      Error e = s.run();
      EXPECT_TRUE(e.ok()) << s.name << " checkIdle=" << checkIdle << ": " << e.message();
    }
    // A write whose statement was already prepared may have reached the
    // server: only the idle check protects it, it is never run twice.
    tv::ignoreError(p->UpdatePrepared("DO ? + 1", {1}));
    killIdle(*t_, *p);
    Error e = p->UpdatePrepared("DO ? + 1", {1}).err;
    if (checkIdle) {
      EXPECT_TRUE(e.ok()) << e.message();
    } else {
      // 2013 is the client library's error for a connection lost during a query.
      EXPECT_NE(e.message().find("2013"), std::string::npos) << e.message();
      EXPECT_TRUE(p->UpdatePrepared("DO ? + 1", {1}).ok());  // the broken connection was dropped
    }
    if (!checkIdle) {
      // Each of the three steps above met a dead connection in this pass, which makes at least
      // three reconnects on this fresh pool.
      EXPECT_GE(p->Stats().reconnects, 3) << "the retry path ran";
    }
  }
}

TEST_F(MySQL, LeaseKeepsOneSessionAndIsCleanedOnRelease) {
  // With a single connection, the statements after a release run on the session the lease had
  // used, so any state left on it would show.
  auto p = pool(1, 1);
  // Rollback needs a transactional engine, so the table names InnoDB instead of relying on the
  // server's default.
  ASSERT_TRUE(p->UpdatePrepared("CREATE TABLE tx (a INT) ENGINE=InnoDB").ok());
  {
    auto lease = p->GetDB()->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_TRUE(lease.value->Exec("SET FOREIGN_KEY_CHECKS=0").ok());
    auto fk = lease.value->Query("SELECT @@foreign_key_checks AS v");
    ASSERT_TRUE(fk.ok());
    EXPECT_EQ(fk.value[0].at("v"), tv::Value("0"));
    ASSERT_TRUE(lease.value->Exec("START TRANSACTION").ok());
    ASSERT_TRUE(lease.value->ExecPrepared("INSERT INTO tx VALUES (?)", {1}).ok());
    // No COMMIT: released mid-transaction.
  }
  // Had the transaction stayed open, this same session would see its own uncommitted row and count
  // 1; 0 means the release rolled it back.
  EXPECT_EQ(p->GetOnePrepared("SELECT COUNT(*) FROM tx").value, tv::Value("0"));
  EXPECT_EQ(p->GetOnePrepared("SELECT @@foreign_key_checks").value, tv::Value("1"));
  {
    auto lease = p->GetDB()->Acquire();
    ASSERT_TRUE(lease.value->Exec("START TRANSACTION").ok());
    ASSERT_TRUE(lease.value->ExecPrepared("INSERT INTO tx VALUES (?)", {2}).ok());
    ASSERT_TRUE(lease.value->Exec("COMMIT").ok());
  }
  // Only the committed row 2 counts; cleaning up on release does not undo finished work.
  EXPECT_EQ(p->GetOnePrepared("SELECT COUNT(*) FROM tx").value, tv::Value("1"));
}

TEST_F(MySQL, KilledLeaseReportsAndIsNotReused) {
  auto p = pool(2, 2);
  auto lease = p->GetDB()->Acquire();
  ASSERT_TRUE(lease.ok());
  auto id = lease.value->Query("SELECT CONNECTION_ID() AS id");
  ASSERT_TRUE(id.ok() && !id.value.empty());
  killConnection(*t_, id.value[0].at("id").text());
  EXPECT_FALSE(lease.value->Exec("SELECT 1").ok());  // session state is gone: no silent retry
  // Gives the dead connection back; the statement after it can succeed only on a different one.
  lease.value.reset();
  EXPECT_TRUE(p->GetOnePrepared("SELECT 1").ok());
}

TEST_F(MySQL, ClosedHandleAnswersErrors) {
  auto p = pool(2, 2);
  ASSERT_TRUE(p->GetOnePrepared("SELECT 1").ok());
  // Fetched before the close, because afterwards GetDB() returns null; this older pointer must
  // answer with errors as well.
  auto raw = p->GetDB();
  auto lease = raw->Acquire();
  ASSERT_TRUE(lease.ok());
  EXPECT_TRUE(p->Close().ok());
  EXPECT_EQ(p->GetDB(), nullptr);
  EXPECT_FALSE(p->GetOnePrepared("SELECT 1").ok());
  EXPECT_FALSE(p->GetAllPrepared("SELECT ?", {1}).ok());
  EXPECT_FALSE(p->InsertPrepared("DO 1").ok());
  EXPECT_FALSE(raw->Exec("SELECT 1").ok());
  EXPECT_FALSE(raw->Acquire().ok());
  // A lease taken before the close still finishes its work, then closes.
  EXPECT_TRUE(lease.value->Exec("SELECT 1").ok());
  lease.value.reset();
  EXPECT_EQ(p->Stats().open, 0);
}

TEST_F(MySQL, MigrationsAndAnnouncementsPatch) {
  SetDB(db_);
  auto root = std::filesystem::temp_directory_path() / ("tvmym_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "migrations");
  SetMigrationsDirForTesting((root / "migrations").string());
  ASSERT_TRUE(
      tv::fs::writeFileAtomic((root / "migrations" / "0001_add_col.mysql.sql").string(),
                              "-- add a column\nALTER TABLE __PREFIX__users ADD COLUMN extra INT NOT NULL DEFAULT 0;\n")
          .ok());
  // Same version for the other dialect, with a body that cannot run: picking it up by mistake
  // would fail version 1.
  ASSERT_TRUE(tv::fs::writeFileAtomic((root / "migrations" / "0001_add_col.sqlite.sql").string(), "broken sql;").ok());
  // __PREFIX__ becomes tv_, and no table tv_nowhere exists, so this file fails with error 1146.
  ASSERT_TRUE(tv::fs::writeFileAtomic((root / "migrations" / "0002_bad.mysql.sql").string(),
                                      "ALTER TABLE __PREFIX__nowhere ADD x INT;")
                  .ok());
  auto r = ApplyPendingSchemaMigrations();
  // The versions applied before the failure are returned together with the error, so a caller can
  // report partial progress.
  EXPECT_EQ(r.value, std::vector<int>{1});
  EXPECT_EQ(r.err.message().rfind("迁移 0002 (bad) 失败: Error 1146", 0), 0u) << r.err.message();
  EXPECT_TRUE(db_->GetAllPrepared("SELECT extra FROM tv_users").ok());
  auto st = GetSchemaMigrateStatus();
  ASSERT_TRUE(st.ok()) << st.err.message();
  EXPECT_EQ(st.value.Current, 1);
  EXPECT_EQ(st.value.Target, 2);
  ASSERT_EQ(st.value.Pending.size(), 1u);
  EXPECT_EQ(st.value.Pending[0].Dialect, "mysql");
  // TearDown does not restore the folder, and later tests in the process would otherwise look in
  // the directory removed next.
  SetMigrationsDirForTesting("migrations");
  std::filesystem::remove_all(root);
}

// The files the repository ships bring a database made by the old schema
// script to the current one: stamped at the baseline, the later files run.
TEST_F(MySQL, ShippedMigrationsUpgradeTheOldSchema) {
  SetDB(db_);
  // Turns the fresh schema back into the old one: no record of migrations, a unique project slug,
  // a view that requires a user, and permissions in unsorted order. The deleted project "guide" is
  // there to collide with the live one inserted after the upgrade.
  for (const char* sql : {
           "DROP TABLE tv_schema_migrations",
           "ALTER TABLE tv_projects DROP INDEX idx_projects_slug, ADD UNIQUE KEY uk_projects_slug (slug)",
           "ALTER TABLE tv_document_views MODIFY user_id BIGINT(20) NOT NULL DEFAULT 0",
           "UPDATE tv_user_groups SET permissions = 'document:view,document:comment,document:create,"
           "document:edit:own,document:delete:own' WHERE id = 4",
           "INSERT INTO tv_projects (slug, status) VALUES ('guide', 0)",
       }) {
    ASSERT_TRUE(db_->UpdatePrepared(sql).ok()) << sql;
  }
  SetMigrationsDirForTesting("migrations");
  ASSERT_TRUE(EnsureSchemaMigrationsReady().ok());
  // Start-up records the baseline alone, which leaves the later files to be run by the apply step.
  EXPECT_EQ(GetSchemaMigrateStatus().value.Current, kBaselineVersion);
  auto applied = ApplyPendingSchemaMigrations();
  ASSERT_TRUE(applied.ok()) << applied.err.message();
  ASSERT_FALSE(applied.value.empty());
  EXPECT_EQ(applied.value.front(), kBaselineVersion + 1);

  // Possible only once the unique key on slug is gone, since the deleted row already holds
  // "guide".
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, status) VALUES ('guide', 1)").ok());
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_document_views (document_id, user_id) VALUES (1, NULL)").ok());
  EXPECT_EQ(db_->GetOnePrepared("SELECT permissions FROM tv_user_groups WHERE id = 4").value,
            tv::Value("document:comment,document:create,document:delete:own,document:edit:own,document:view"));
}

// A schema made by the current install script with nothing recorded (a
// manual import) already has the changes: the shipped files still apply.
TEST_F(MySQL, ShippedMigrationsApplyToTheCurrentSchemaToo) {
  SetDB(db_);
  // Only the record of migrations is removed, so the files meet tables that already have their
  // changes and must not fail on them.
  ASSERT_TRUE(db_->UpdatePrepared("DROP TABLE tv_schema_migrations").ok());
  SetMigrationsDirForTesting("migrations");
  ASSERT_TRUE(EnsureSchemaMigrationsReady().ok());
  auto applied = ApplyPendingSchemaMigrations();
  ASSERT_TRUE(applied.ok()) << applied.err.message();
  ASSERT_FALSE(applied.value.empty());
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, status) VALUES ('twice', 1)").ok());
  EXPECT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (slug, status) VALUES ('twice', 0)").ok());
}

TEST_F(MySQL, WrongPasswordFailsTheConnectionTest) {
  Settings c = t_->config();
  c.password = "wrong-password";
  auto r = OpenDatabase(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.message().rfind("MySQL连接测试失败: ", 0), 0u) << r.err.message();
  EXPECT_NE(r.err.message().find("(请检查MySQL服务是否运行，数据库是否存在，用户名密码是否正确)"), std::string::npos);
  // The error text must not repeat the password that was tried.
  EXPECT_EQ(r.err.message().find("wrong-password"), std::string::npos);
}

// These need no server.
TEST(MySQLOpen, UnreachableServerAndBadPort) {
  Settings c;
  c.type = "MySQL";
  c.host = "127.0.0.1";
  c.port = "1";
  c.user = "u";
  c.password = "secret-pw";
  c.database = "d";
  c.charset = "utf8mb4";
  c.max_open_conns = 100;
  c.max_idle_conns = 10;
  // Starting from no global handle lets the GetDB() check below show that a failed InitDB installs
  // nothing.
  SetDB(nullptr);
  auto r = InitDB(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.err.message().rfind("MySQL连接测试失败: ", 0), 0u) << r.err.message();
  EXPECT_EQ(GetDB(), nullptr);
  // Begins with digits on purpose of the check: a lenient parser would stop at 33 and try that
  // port. The whole text has to be a number, and the error has a different opening from that of a
  // failed connection test.
  c.port = "33x06";
  auto bad = OpenDatabase(c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err.message().rfind("连接MySQL失败: ", 0), 0u) << bad.err.message();
}

}  // namespace
}  // namespace tv::db
