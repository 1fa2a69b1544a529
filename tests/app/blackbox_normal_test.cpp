// Normal-mode start-up against the test MariaDB: the connection line, the
// start-up schema patch, the migration baseline, fatal configuration errors,
// and directory URLs through the directory cache.
#include <gtest/gtest.h>

#include "support/db_fixture.h"
#include "support/server_harness.h"

using tv::testsupport::MySQLTestDatabase;
using tvtest::HttpResponse;
using tvtest::TestServer;

namespace {

// The tests write a config.json into a TestServer's own directory, mark the site installed, start
// the real binary and judge it by its log, exit code, database and HTTP replies. Configuration,
// migration files and seeded rows all go in before start(), because start-up is what most checks
// look at. Where a database is needed, its settings come from the MySQL fixture through the JSON
// fragment built here. The password is a separate argument, so a test can send a wrong one with
// otherwise valid settings.
std::string databaseSection(const tv::db::Settings& c, const std::string& password) {
  return "\"database\": {\"type\": \"mysql\", \"host\": \"" + c.host + "\", \"port\": \"" + c.port +
         "\", \"user\": \"" + c.user + "\", \"password\": \"" + password + "\", \"database\": \"" + c.database +
         "\", \"prefix\": \"tv_\"}";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. An exact count lets a test tell a line logged once from one logged twice.
int count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

}  // namespace

TEST(NormalStart, FreshDatabaseIsPatchedAndStampedOnceThenQuiet) {
  TOLVEX_REQUIRE_MYSQL();
  // The schema is left out so that the server has to create tv_announcements itself, which the
  // patch line below confirms.
  auto mysql = MySQLTestDatabase::Create("bbfresh", /*applySchema=*/false);
  ASSERT_TRUE(mysql) << tv::testsupport::lastFixtureError();

  TestServer s;
  s.writeConfig(databaseSection(mysql->config(), mysql->config().password));
  s.markInstalled();
  s.ownDir("migrations");
  // Had this file been run, __PREFIX__ would have become the configured tv_ and left a table
  // tv_probe_a, the name looked up below.
  s.writeFile("migrations/0001_first.mysql.sql", "CREATE TABLE __PREFIX__probe_a (id INT);\n");
  s.writeFile("migrations/0002_second.mysql.sql", "CREATE TABLE __PREFIX__probe_b (id INT);\n");
  s.writeFile("migrations/0003_other.sqlite.sql", "-- another dialect\n");
  ASSERT_TRUE(s.start()) << s.log();
  std::string first = s.log();
  EXPECT_NE(first.find("Database connected: MySQL (host: " + mysql->config().host + ":" + mysql->config().port +
                       ", database: " + mysql->config().database +
                       ", charset: utf8mb4, prefix: tv_, max open: 50, "
                       "max idle: 10)"),
            std::string::npos)
      << first;
  // An empty password would be found at position 0 of any log and fail the check, so a byte not
  // expected in the log stands in for it.
  EXPECT_EQ(first.find(mysql->config().password.empty() ? "\x01" : mysql->config().password), std::string::npos)
      << "the password must never be logged";
  EXPECT_EQ(count(first, "[db] schema patch: created tv_announcements"), 1) << first;
  // Only the baseline (version 1) is stamped; the later file stays pending.
  EXPECT_EQ(count(first, "[schema] baseline stamped to 1 (1 files)"), 1) << first;
  // Stamping records the files without running them.
  auto probe = mysql->db()->GetOnePrepared(
      "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
      {"tv_probe_a"});
  EXPECT_EQ(tv::toInt64(probe.value), 0);
  s.stop();

  // The same directory and database are used again, so the first run's patch and stamp must be
  // recognised as done. The log has to begin afresh with this run, since the first one holds both
  // phrases.
  ASSERT_TRUE(s.start()) << s.log();
  std::string second = s.log();
  EXPECT_EQ(second.find("schema patch"), std::string::npos) << second;
  EXPECT_EQ(second.find("baseline stamped"), std::string::npos) << second;
}

TEST(NormalStart, FatalConfigurationErrors) {
  TOLVEX_REQUIRE_MYSQL();
  auto mysql = MySQLTestDatabase::Create("bbfatal", false);
  ASSERT_TRUE(mysql) << tv::testsupport::lastFixtureError();
  {
    TestServer s;
    // Host, port, user and database stay valid, so only the password can make the connection fail.
    // Its odd wording makes it easy to search for in the log.
    s.writeConfig(databaseSection(mysql->config(), "definitely-wrong"));
    s.markInstalled();
    // The result of start() is ignored because the process is meant to end by itself; waitExit()
    // supplies the verdict.
    s.start();
    EXPECT_EQ(s.waitExit(), 1);
    std::string log = s.log();
    EXPECT_NE(log.find("Failed to connect to database: MySQL连接测试失败: "), std::string::npos) << log;
    EXPECT_NE(log.find("(请检查MySQL服务是否运行，数据库是否存在，用户名密码是否正确)"), std::string::npos) << log;
    EXPECT_EQ(log.find("definitely-wrong"), std::string::npos) << "the password must never be logged";
  }
  {
    TestServer s;
    s.writeConfig("\"database\": {\"type\": \"postgres\"}");
    s.markInstalled();
    s.start();
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE(s.log().find("Failed to connect to database: 不支持的数据库类型: postgres"), std::string::npos)
        << s.log();
  }
  {
    TestServer s;
    s.writeFile("config.json", "{ not json");
    s.markInstalled();
    s.start();
    EXPECT_EQ(s.waitExit(), 1);
    EXPECT_NE(s.log().find("Failed to load configuration: 解析配置文件失败: "), std::string::npos) << s.log();
  }
}

TEST(NormalStart, DirectoryURLsReachTheDocumentPage) {
  TOLVEX_REQUIRE_MYSQL();
  auto mysql = MySQLTestDatabase::Create("bbdirs");
  ASSERT_TRUE(mysql) << tv::testsupport::lastFixtureError();
  // The row is inserted before start() because the directory cache is written at start-up. It is a
  // top-level directory and the default one, so "/" has a directory to show as well.
  auto ins = mysql->db()->InsertPrepared(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
      "VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1, 1)");
  ASSERT_TRUE(ins.ok()) << ins.err.message();

  TestServer s;
  s.writeConfig(databaseSection(mysql->config(), mysql->config().password));
  s.markInstalled();
  ASSERT_TRUE(s.start()) << s.log();

  // The rewritten query itself is checked by the router's unit table; here
  // each form reaches the document page (no document: the empty state of
  // a directory without documents).
  for (const char* target :
       {"/guide/12/intro?lang=en", "/guide/start/intro.md", "/guide", "/guide/", "/guide/a/12/b/c%20d", "/"}) {
    HttpResponse r = s.get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_NE(r.body.find("data-doc-empty"), std::string::npos) << target;
    EXPECT_NE(r.body.find("This directory has no documents yet."), std::string::npos) << target;
  }
  // No seeded directory has the prefix "foo", so this must be a 404 and not the empty directory
  // page.
  EXPECT_EQ(s.get("/foo/bar").status, 404);
  EXPECT_EQ(s.get("/api/foo").status, 404);

  // The directory cache file was written at start-up.
  std::string cache = s.readFile("cache/directories.json");
  EXPECT_NE(cache.find("\"guide\""), std::string::npos) << cache;
  EXPECT_NE(cache.find("default_directory"), std::string::npos) << cache;
}
