// The install wizard end to end against the real binary and the test
// MariaDB: the gate, the page and its read-only APIs, the database step, the
// schema import, the completion, the restart page and the restarted process,
// where the new administrator signs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "support/captcha_solver.h"
#include "support/db_fixture.h"
#include "support/server_harness.h"
#include "support/wait_for.h"

using tv::testsupport::MySQLTestDatabase;
using tvtest::HttpResponse;
using tvtest::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// Reads in binary mode so that later comparisons are byte for byte. A file that cannot be opened
// gives an empty string and no failure, so a caller that depends on the content has to check it,
// as SetUp does with the schema.
std::string repoFile(const std::string& rel) {
  std::ifstream in(tvtest::repoRoot() + "/" + rel, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The check is non-fatal: a body that is not JSON marks the test as failed, prints status and
// body, and the caller goes on with whatever the parser left in the value.
tv::Value parse(const HttpResponse& h) {
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(h.body, v)) << h.status << " " << h.body;
  return v;
}

// Returns the whole header value, attributes included, so a test can compare Path and Max-Age too.
// The "=" in the compared start keeps a cookie with a longer name from matching. An empty result
// means the cookie was not set, which some checks want.
std::string setCookie(const HttpResponse& h, const std::string& name) {
  for (const auto& v : h.headerValues("Set-Cookie"))
    if (v.rfind(name + "=", 0) == 0) return v;
  return "";
}

// The setup token the server printed at start-up.
std::string tokenFromLog(const TestServer& s) {
  std::string log = s.log();
  // The marker is 15 characters long, so at + 15 is the first character of the token. A log cut
  // off early gives fewer than 64 characters, which is why tests assert the size before they use
  // the token.
  size_t at = log.find("/install?token=");
  if (at == std::string::npos) return "";
  return log.substr(at + 15, 64);
}

// Gives each test its own database and its own server folder. SetUp prepares files but does not
// start the server, so a test can still change config.json or the schema before it calls start().
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    mysql_ = MySQLTestDatabase::Create("wizard", false);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use mysql_
    // without a null check.
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    srv_ = std::make_unique<TestServer>();
    // Static files without fonts: the captcha pictures carry block glyphs.
    srv_->ownDir("static");
    for (const auto& e : std::filesystem::directory_iterator(tvtest::repoRoot() + "/static")) {
      std::string name = e.path().filename().string();
      // The other entries of the static folder are linked, not copied; leaving out this one name
      // is what makes the server run without fonts, which signIn needs for its captcha solver.
      if (name != "fonts") {
        ASSERT_EQ(::symlink(e.path().c_str(), (srv_->dir() + "/static/" + name).c_str()), 0);
      }
    }
    // The install folder of the test: the repository's page and agreements,
    // and its schema with one seed row repeated.
    srv_->ownDir("install");
    // These are copies in the server's own folder, so a test that overwrites install/database.sql
    // leaves the repository's file alone.
    for (const char* f : {"index.html", "product_agreement.md", "product_agreement_en.md"}) {
      srv_->writeFile(std::string("install/") + f, repoFile(std::string("install/") + f));
    }
    std::string schema = repoFile("install/database.sql");
    size_t ins = schema.find("INSERT INTO `tv_user_groups`");
    ASSERT_NE(ins, std::string::npos);
    // Cuts out one statement including its semicolon: with the INSERT at 100 and the next
    // semicolon at 180, the length is 180 + 1 - 100 = 81. The statement must not hold a semicolon
    // inside a value.
    std::string firstInsert = schema.substr(ins, schema.find(";", ins) + 1 - ins);
    // The repeated row goes at the very end of the script, so the last import record is the one
    // that must report a duplicate instead of failing the import.
    srv_->writeFile("install/database.sql", schema + "\n" + firstInsert + "\n");
    srv_->ownDir("migrations");
    // Two MySQL files and one SQLite file with an overlapping number: the completed install must
    // record 2 migrations, so a count of 3 would mean the SQLite file was taken too.
    srv_->writeFile("migrations/0001_first.mysql.sql", "SELECT 1;\n");
    srv_->writeFile("migrations/0002_second.mysql.sql", "SELECT 2;\n");
    srv_->writeFile("migrations/0001_first.sqlite.sql", "SELECT 1;\n");
  }

  TestServer& srv() { return *srv_; }
  const tv::db::Settings& db() { return mysql_->config(); }

  // An empty token leaves the header out altogether, which is how the tests ask for the "no token"
  // refusal; a wrong token is sent as it stands. The body is passed through unchanged, so
  // malformed or oddly typed JSON can be sent as well.
  HttpResponse postJSON(const std::string& target, const std::string& body, const std::string& token,
                        Headers extra = {}) {
    Headers h = {{"Content-Type", "application/json"}};
    if (!token.empty()) h.emplace_back("X-Install-Token", token);
    h.insert(h.end(), extra.begin(), extra.end());
    return srv().request("POST", target, h, body);
  }

  // The port is sent as text like the other fields. The API refuses a numeric db_port, as the test
  // of the failing steps shows.
  std::string dbChoice() const {
    const auto& c = mysql_->config();
    return "{\"db_host\": \"" + c.host + "\", \"db_port\": \"" + c.port + "\", \"db_user\": \"" + c.user +
           "\", \"db_pass\": \"" + c.password + "\", \"db_name\": \"" + c.database + "\"}";
  }

  // Asks the test database directly and not through the server, so the result shows what was
  // really stored. A failed query is reported as a test failure, but the function still returns a
  // number.
  int64_t count(const std::string& sql) {
    auto r = mysql_->db()->GetOnePrepared(sql);
    EXPECT_TRUE(r.ok()) << r.err.message();
    return tv::toInt64(r.value);
  }

  // Asks the port again until a request is answered with the wanted status.
  ::testing::AssertionResult waitForStatus(const std::string& target, int status) {
    // While the process restarts, a request may get no answer at all; its status then differs from
    // the wanted one and the polling simply goes on.
    return tvtest::waitUntil(target + " to answer " + std::to_string(status),
                             [&] { return srv().get(target).status == status; });
  }

  // Signs in on /login with a solved captcha; true when the session cookie came.
  bool signIn(const std::string& user, const std::string& password) {
    // A new attempt, with a new session id and a new picture, is made only when the server
    // accepted none of the candidates. Once a code is accepted, the login result is final and is
    // not tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string sid = "wizard-" + std::to_string(attempt);
      // The id sent here ties the picture to its answer; the same value must come back as
      // captcha_key in both requests below, or the code is checked against another captcha.
      tv::Value cap = parse(srv().get("/login?act=captcha", {{"X-Session-ID", sid}}));
      std::vector<std::string> candidates;
      std::string err;
      if (!tv::testsupport::SolveCaptchaDataURL(cap.get("image").text(), candidates, &err)) {
        ADD_FAILURE() << err;
        return false;
      }
      for (const auto& code : candidates) {
        // The solver may return several readings of one picture, so each is put to the check
        // endpoint first. The login then sends the accepted code again, which relies on a
        // successful check leaving the captcha usable.
        HttpResponse check =
            srv().request("POST", "/login?act=check_captcha", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "captcha=" + code + "&captcha_key=" + sid);
        if (parse(check).get("success") != tv::Value(true)) continue;
        HttpResponse login =
            srv().request("POST", "/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
                          "username=" + tv::url::queryEscape(user) + "&password=" + tv::url::queryEscape(password) +
                              "&captcha=" + code + "&captcha_key=" + sid);
        tv::Value lr = parse(login);
        EXPECT_EQ(lr.get("success"), tv::Value(true)) << login.body;
        // A success flag alone is not enough: without the qm_token cookie the browser would not be
        // signed in, so both are required.
        return lr.get("success") == tv::Value(true) && !setCookie(login, "qm_token").empty();
      }
    }
    return false;
  }

  int64_t tablesWithPrefix(const std::string& prefix) {
    // Compares the leading characters with LEFT because "_" is a wildcard in LIKE: the pattern
    // 'tv_%' would also match tvx_keep, while LEFT(name, 3) gives "tvx", which differs from "tv_".
    return count(
        "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
        "LEFT(TABLE_NAME, " +
        std::to_string(prefix.size()) + ") = '" + prefix + "'");
  }

  // Members are destroyed in reverse order, so the server object goes before the database it uses.
  // Keep mysql_ declared ahead of srv_.
  std::unique_ptr<MySQLTestDatabase> mysql_;
  std::unique_ptr<TestServer> srv_;
};

// One long test, because each step needs the state the step before it left: the token opens the
// APIs, the saved choice lets the import connect, the imported tables let the completion create
// the account, and the completion starts the restart.
TEST_F(Wizard, WalksFromAFreshCheckoutToASignedInAdministrator) {
  // No config.json beyond the listening address: the wizard writes the rest.
  srv().writeConfig();
  ASSERT_TRUE(srv().start()) << srv().log();
  const std::string token = tokenFromLog(srv());
  ASSERT_EQ(token.size(), 64u) << srv().log();
  struct stat st;
  ASSERT_EQ(::stat((srv().dir() + "/cache/install_token").c_str(), &st), 0);
  // The mask drops the file type bits: a regular file with st_mode 0100600 leaves 0600, readable
  // and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // An exact match, so the file must hold the bare token without a line feed at its end.
  EXPECT_EQ(srv().readFile("cache/install_token"), token);

  // The gate sends everything to the wizard.
  HttpResponse home = srv().get("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.header("Location"), "/install");

  // The page, its markers filled, and the language cookie for a known pack only.
  HttpResponse page = srv().get("/install?lang=zh_CN");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body.find("/*__TV_INSTALL_"), std::string::npos);
  // The address said zh_CN; the page must carry the normalised form, in lower case and with a
  // hyphen.
  EXPECT_NE(page.body.find("var LANG = \"zh-cn\";"), std::string::npos);
  EXPECT_NE(page.body.find("\"lang.label\":\"简体中文\""), std::string::npos);
  EXPECT_NE(page.body.find("{\"code\":\"en\",\"label\":\"English\"}"), std::string::npos);
  EXPECT_EQ(setCookie(page, "tv_install_lang"), "tv_install_lang=zh-cn; Path=/; Max-Age=31536000; SameSite=Lax");
  HttpResponse unknown = srv().get("/install?lang=fr");
  EXPECT_EQ(setCookie(unknown, "tv_install_lang"), "");
  // An unknown language still reaches the page's script as it was asked for; it is just not
  // remembered in a cookie.
  EXPECT_NE(unknown.body.find("var LANG = \"fr\";"), std::string::npos);

  // Read-only APIs that show nothing of the database answer without the token.
  tv::Value langs = parse(srv().get("/api/install/languages", {{"Cookie", "tv_install_lang=zh-cn"}}));
  EXPECT_EQ(langs.get("data").get("default").text(), "zh-cn");
  EXPECT_EQ(langs.get("data").get("languages").size(), 2u);
  tv::Value terms = parse(srv().get("/api/install/terms", {{"Cookie", "tv_install_lang=en"}}));
  EXPECT_EQ(terms.get("data").get("content").text(), repoFile("install/product_agreement_en.md"));
  HttpResponse i18n = srv().get("/api/install/i18n?lang=en");
  EXPECT_EQ(i18n.header("Cache-Control"), "public, max-age=300");
  EXPECT_EQ(parse(i18n).get("db.title").text(), "Database");
  EXPECT_EQ(srv().request("POST", "/api/install/i18n").status, 405);
  tv::Value version = parse(srv().get("/api/install/version"));
  EXPECT_EQ(version.get("data").get("product_code").text(), "tolvex");
  EXPECT_FALSE(version.get("data").get("version").text().empty());
  EXPECT_EQ(parse(srv().get("/api/install/check")).get("installed"), tv::Value(false));

  // The database settings are shown to the token's holder only.
  const Headers withToken = {{"X-Install-Token", token}};
  for (const char* target : {"/api/install/database-options", "/api/install/check-config"}) {
    // The second value begins with the whole correct token and is one character too long, so a
    // comparison that stops at the token's length would wrongly let it in.
    for (const std::string& bad : {std::string(), token + "x"}) {
      HttpResponse refused = srv().get(target, bad.empty() ? Headers{} : Headers{{"X-Install-Token", bad}});
      EXPECT_EQ(refused.status, 403) << target;
      // This is the host the options show to the token's holder further down, so finding it in a
      // refusal would mean that settings leaked into the answer.
      EXPECT_EQ(refused.body.find("127.0.0.1"), std::string::npos) << target;
      EXPECT_EQ(parse(refused).get("error_code"), tv::Value(403)) << target;
    }
  }
  // Database options before any choice: the install defaults fill the gaps.
  tv::Value options = parse(srv().get("/api/install/database-options", withToken));
  EXPECT_EQ(options.get("mysql").get("host").text(), "127.0.0.1");
  EXPECT_EQ(options.get("mysql").get("has_password"), tv::Value(false));

  // Check and save: refused without the right token, then saved and probed.
  for (const std::string& bad : {std::string(), std::string(64, '0'), token + "x"}) {
    // Three kinds of wrong token: absent, the right length with the wrong content (64 zeros), and
    // the right content with an extra character (65).
    HttpResponse refused = postJSON("/api/install/check-config", dbChoice(), bad);
    EXPECT_EQ(refused.status, 403) << bad;
    EXPECT_EQ(parse(refused).get("success"), tv::Value(false));
  }
  // An empty password has to be skipped, since searching for an empty string succeeds at position
  // 0 and the check would fail. For a real password, its absence shows that the refused requests
  // wrote nothing.
  if (!db().password.empty()) {
    EXPECT_EQ(srv().readFile("config.json").find(db().password), std::string::npos);
  }
  tv::Value saved = parse(postJSON("/api/install/check-config", dbChoice(), token));
  EXPECT_EQ(saved.get("success"), tv::Value(true)) << saved.get("error").text();
  EXPECT_EQ(saved.get("database_name").text(), db().database);
  ASSERT_EQ(::stat((srv().dir() + "/config.json").c_str(), &st), 0);
  // The file now holds the database password, so it must get the same owner-only mode as the token
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  tv::Value after = parse(srv().get("/api/install/database-options", withToken));
  EXPECT_EQ(after.get("mysql").get("database").text(), db().database);
  // The answer tells whether a password is stored, as a flag, so the expected value follows the
  // test database: false when it has no password.
  EXPECT_EQ(after.get("mysql").get("has_password"), tv::Value(!db().password.empty()));
  EXPECT_EQ(after.find("password"), nullptr);
  // A GET with the token probes the stored choice.
  EXPECT_EQ(parse(srv().get("/api/install/check-config", withToken)).get("success"), tv::Value(true));

  // Import over a database holding a stray prefixed table and a foreign one.
  auto raw = mysql_->db()->GetDB();
  // Both tables are made behind the server's back. The import must drop tv_stray, which has the
  // prefix "tv_", and keep tvx_keep, which shares just its first two letters.
  ASSERT_TRUE(raw->Exec("CREATE TABLE tv_stray (a INT)").ok());
  ASSERT_TRUE(raw->Exec("CREATE TABLE tvx_keep (a INT)").ok());
  EXPECT_EQ(postJSON("/api/install/import-database", "", "").status, 403);
  HttpResponse imported = postJSON("/api/install/import-database", "", token);
  tv::Value imp = parse(imported);
  ASSERT_EQ(imp.get("success"), tv::Value(true)) << imported.body;
  EXPECT_EQ(imp.get("message").text(), "Database schema imported successfully");
  const tv::Value& records = imp.get("sql_records");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.at(0).text(), "[1] ✓ OK: CREATE TABLE tv_users");
  std::string last = records.at(records.size() - 1).text();
  EXPECT_TRUE(tv::str::contains(last, "✓ Already exists: INSERT INTO `tv_user_groups`")) << last;
  // Records are numbered from 1 without gaps, so the last number equals the size of the list: with
  // 40 records the last one starts with "[40] ".
  EXPECT_EQ(last.rfind("[" + std::to_string(records.size()) + "] ", 0), 0u) << last;
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                  "TABLE_NAME = 'tv_stray'"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                  "TABLE_NAME = 'tvx_keep'"),
            1);
  // Rows 1 and 4 are there once each; a repeated seed row that had been stored a second time would
  // raise the count above 2.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_user_groups WHERE id IN (1, 4)"), 2);

  // Completion: the name and password rules first, in the request's
  // language, then the account.
  const Headers fwd = {{"X-Forwarded-For", "203.0.113.9, 198.51.100.7"}};
  struct Refusal {
    const char* name;
    std::string username, password, lang, message;
  } refusals[] = {
      {"short password", "chief", "12345", "en", "The password must be at least 6 characters."},
      {"short password, Chinese", "chief", "12345", "zh-cn", "密码至少 6 位"},
      {"common password", "chief", "password", "en", "This password is too easy to guess, please choose a safer one."},
      {"NUL in the password", "chief", "Chief#\\u0000Pass1", "en", "The password must not contain a NUL character."},
      {"line feed in the name", "chief\\n2026/01/01 [admin] forged", "Chief#Pass1", "en",
       "The user name must not contain control characters such as line breaks."},
      {"NUL in the name", "chief\\u0000", "Chief#Pass1", "zh-cn", "用户名不能包含换行符等控制字符。"},
      {"C1 control in the name", "chief\\u009b", "Chief#Pass1", "en",
       "The user name must not contain control characters such as line breaks."},
  };
  for (const auto& c : refusals) {
    tv::Value r = parse(postJSON("/api/install?lang=" + c.lang,
                                 R"({"admin_username": ")" + c.username + R"(", "admin_password": ")" + c.password +
                                     R"(", "admin_email": "c@example.com"})",
                                 token, fwd));
    EXPECT_EQ(r.get("success"), tv::Value(false)) << c.name;
    EXPECT_EQ(r.get("message").text(), c.message) << c.name;
  }
  // The language of the page's cookie when the address names none.
  EXPECT_EQ(parse(postJSON("/api/install",
                           R"({"admin_username": "chief", "admin_password": "12345", "admin_email": "c@example.com"})",
                           token, {{"Cookie", "tv_install_lang=zh-cn"}}))
                .get("message")
                .text(),
            "密码至少 6 位");
  // After the refusals neither the table nor config.json may know the name: the rules have to run
  // before anything is written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users"), 0);
  EXPECT_EQ(srv().readFile("config.json").find("chief"), std::string::npos);
  // The search starts with a line feed, so it finds a forged entry at the start of a log line but
  // allows the name to be logged in an escaped form.
  EXPECT_EQ(srv().log().find("\n2026/01/01 [admin] forged"), std::string::npos);
  EXPECT_EQ(postJSON("/api/install", R"({"admin_username": "chief"})", "").status, 403);

  // Install mode left an empty directory cache behind; the site's first
  // start must read the directories from the database instead.
  srv().writeFile("cache/directories.json", R"({"default_directory":"","directories":[],"updated_at":1})");
  // The row goes straight into the database, so the running server has no chance to refresh the
  // cache file. Finding "guides" in that file after the restart proves that it was rebuilt.
  ASSERT_TRUE(raw->Exec("INSERT INTO tv_directories (parent_id, path_prefix, slug, name, status, visible) "
                        "VALUES (0, 'guides', 'guides', 'Guides', 1, 1)")
                  .ok());

  const std::string password = "Chief#Pass1";
  // The input is untidy on purpose: the name "  chief " must come back trimmed, and the site
  // address must lose its query and one of its two closing slashes, so that "x//?a=1" ends as
  // "x/".
  HttpResponse done =
      postJSON("/api/install",
               R"({"admin_username": "  chief ", "admin_password": ")" + password +
                   R"(", "admin_email": "c@example.com", "site_url": "http://docs.example.org/x//?a=1"})",
               token, fwd);
  tv::Value ok = parse(done);
  ASSERT_EQ(ok.get("success"), tv::Value(true)) << done.body;
  EXPECT_EQ(done.body.find(password), std::string::npos);
  EXPECT_EQ(ok.get("data").get("username").text(), "chief");
  EXPECT_EQ(ok.get("data").get("user_id"), tv::Value(1));
  EXPECT_EQ(ok.get("data").get("site_url").text(), "http://docs.example.org/x/");
  EXPECT_EQ(ok.get("data").get("auto_restart"), tv::Value(true));

  EXPECT_EQ(srv().readFile("cache/install.lock"), "Tolvex (tolvex) installed!\n");
  EXPECT_FALSE(srv().fileExists("cache/install_token"));
  auto admin = mysql_->db()->GetRowPrepared("SELECT * FROM tv_users WHERE username = ?", {tv::Value("chief")});
  ASSERT_TRUE(admin.ok() && admin.value);
  EXPECT_EQ(tv::toInt64((*admin.value)["gid"]), 1);
  // Of the two forwarded addresses the last one is stored. The first can be made up by the client,
  // because a proxy appends the address it saw itself at the end.
  EXPECT_EQ((*admin.value)["reg_ip"].text(), "198.51.100.7");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_schema_migrations"), 2);
  tv::Value cfg;
  ASSERT_TRUE(tv::json::parse(srv().readFile("config.json"), cfg));
  EXPECT_EQ(cfg.get("admin").get("username").text(), "chief");
  tv::Value site;
  ASSERT_TRUE(tv::json::parse(srv().readFile("cache/site_settings.json"), site));
  std::string secret = site.get("token").get("secret").text();
  // The prefix "tolvex_" takes 7 characters, which leaves 48 for the rest of the secret.
  EXPECT_EQ(secret.size(), 55u);
  EXPECT_EQ(secret.rfind("tolvex_", 0), 0u);

  // The restart wins the race against most requests; whichever answers
  // before it sees the restart page, the refusals, or the restarted process.
  HttpResponse between = srv().get("/docs");
  if (between.status == 503) {
    EXPECT_EQ(between.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(between.body.find("location.reload()"), std::string::npos);
  }
  HttpResponse again = postJSON("/api/install/import-database", "", token);
  // Status 0 stands for no answer, which is possible while the process replaces itself. If an
  // answer does come, from the old or the restarted process, it must be a refusal, as the token
  // has been used up.
  if (again.status != 0) {
    EXPECT_EQ(again.status, 403);
  }

  // The restarted process: same process (exec in place), started in normal mode.
  ASSERT_TRUE(srv().waitForLog("[install] self-restart: exec")) << srv().log();
  ASSERT_TRUE(srv().waitForLog("started: http://127.0.0.1:" + std::to_string(srv().port()))) << srv().log();
  // In install mode this address gave the wizard page, and once the lock exists it gives the
  // restart page with 503. A redirect therefore shows that the new process runs in normal mode.
  ASSERT_TRUE(waitForStatus("/install", 302)) << srv().log();
  // An exec keeps the process id, so the harness still sees the child it started; a restart
  // through a new process would fail here.
  EXPECT_TRUE(srv().running());
  EXPECT_EQ(srv().get("/install").header("Location"), "/");
  EXPECT_FALSE(srv().fileExists("cache/need_restart"));
  EXPECT_NE(srv().readFile("cache/directories.json").find("\"guides\""), std::string::npos)
      << srv().readFile("cache/directories.json");
  EXPECT_EQ(srv().get("/").status, 200);
  EXPECT_EQ(parse(srv().get("/api/install/check")).get("installed"), tv::Value(true));
  EXPECT_EQ(postJSON("/api/install/check-config", dbChoice(), token).status, 403);

  // The administrator signs in on /login.
  EXPECT_TRUE(signIn("chief", password));
}

TEST_F(Wizard, NoConfigFileAndFailingSteps) {
  // The server starts on a config of its own port; then config.json goes
  // away, as on a fresh checkout that started without one.
  srv().writeConfig();
  ASSERT_TRUE(srv().start()) << srv().log();
  const std::string token = tokenFromLog(srv());
  ASSERT_EQ(token.size(), 64u);
  // The file is removed while the server runs, so the answers below depend on config.json being
  // read again for each request and not kept from start-up.
  ASSERT_EQ(::unlink((srv().dir() + "/config.json").c_str()), 0);

  const Headers withToken = {{"X-Install-Token", token}};
  tv::Value options = parse(srv().get("/api/install/database-options", withToken));
  EXPECT_EQ(options.get("mysql").get("port").text(), "3306");
  EXPECT_EQ(options.get("mysql").get("database").text(), "tolvex");
  tv::Value missing = parse(srv().get("/api/install/check-config", withToken));
  EXPECT_EQ(missing.get("message").text(), "Failed to read config file");
  EXPECT_EQ(missing.get("config_missing"), tv::Value(true));
  tv::Value noConfig = parse(postJSON("/api/install/import-database", "", token));
  EXPECT_EQ(noConfig.get("message").text(), "Failed to read config file. Please configure config.json first.");
  // The list must be present and empty even when nothing was run, so a page can walk through it
  // without a special case.
  EXPECT_TRUE(noConfig.get("sql_records").isList());
  EXPECT_TRUE(noConfig.get("sql_records").empty());

  // A POST without config.json starts from the install defaults.
  tv::Value created = parse(postJSON("/api/install/check-config", dbChoice(), token));
  EXPECT_EQ(created.get("success"), tv::Value(true)) << created.get("error").text();
  tv::Value cfg;
  ASSERT_TRUE(tv::json::parse(srv().readFile("config.json"), cfg));
  // The port in the new file comes from the install defaults and not from the address the running
  // server listens on.
  EXPECT_EQ(cfg.get("server").get("port"), tv::Value(8080));

  // A number where text belongs fails the decode; the stored choice stays.
  tv::Value badBody = parse(postJSON("/api/install/check-config", R"({"db_port": 3306})", token));
  EXPECT_EQ(badBody.get("message").text(), "Failed to save database choice");

  // A schema of comments only, and a config holding comments.
  srv().writeFile("install/database.sql", "-- nothing\n/* here */\n");
  tv::Value empty = parse(postJSON("/api/install/import-database", "", token));
  EXPECT_EQ(empty.get("message").text(), "Database schema import failed, installation aborted");
  EXPECT_EQ(empty.get("error").text(), "SQL file is empty or invalid (./install/database.sql)");
  // Comments are not part of JSON, so the otherwise valid config must be reported as unparsable,
  // with a message that differs from the one for a missing file.
  srv().writeFile("config.json", "// note\n" + srv().readFile("config.json"));
  EXPECT_EQ(parse(postJSON("/api/install/import-database", "", token)).get("message").text(),
            "Failed to parse config file");

  // Wrong methods.
  EXPECT_EQ(srv().get("/api/install/import-database").status, 405);
  EXPECT_EQ(srv().get("/api/install").status, 405);
  EXPECT_EQ(srv().request("PUT", "/api/install/check-config").status, 405);

  // An install lock that is a directory counts as installed.
  ::mkdir((srv().dir() + "/cache/install.lock").c_str(), 0755);
  // This request carries no token and would get 403 anyway, so it proves little alone. The message
  // for the POST with a valid token and the 503 below show that the lock is what counts.
  HttpResponse refused = srv().get("/api/install/database-options");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(parse(refused).get("error_code"), tv::Value(403));
  EXPECT_EQ(parse(postJSON("/api/install", "{}", token)).get("message").text(),
            "System is already installed. To reinstall, remove ./cache/install.lock first.");
  HttpResponse restartPage = srv().get("/install");
  EXPECT_EQ(restartPage.status, 503);
}

}  // namespace

namespace {

// A server run from a copy of the binary, so the test can take the copy's
// execute permission away.
TEST_F(Wizard, AFailedExecKeepsTheProcessServingTheRestartPage) {
  const std::string copy = srv().dir() + "/tolvex-copy";
  // A relative binary path is taken from the repository root, so the copy works whatever folder
  // the test is run from.
  std::filesystem::copy_file(
      tvtest::binaryPath()[0] == '/' ? tvtest::binaryPath() : tvtest::repoRoot() + "/" + tvtest::binaryPath(), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const char* before = std::getenv("TOLVEX_BINARY");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after the
  // setenv that follows.
  const std::string saved = before ? before : "";
  ::setenv("TOLVEX_BINARY", copy.c_str(), 1);
  srv().writeConfig();
  // The result is kept and asserted only after the variable is set back; an assertion here would
  // leave the test early, with later tests still pointed at the copy.
  bool started = srv().start();
  ::setenv("TOLVEX_BINARY", saved.c_str(), 1);
  ASSERT_TRUE(started) << srv().log();
  const std::string token = tokenFromLog(srv());
  ASSERT_EQ(parse(postJSON("/api/install/check-config", dbChoice(), token)).get("success"), tv::Value(true));
  ASSERT_EQ(parse(postJSON("/api/install/import-database", "", token)).get("success"), tv::Value(true));
  tv::Value done = parse(postJSON(
      "/api/install", R"({"admin_username": "chief", "admin_password": "Chief#Pass1", "admin_email": "c@example.com"})",
      token));
  ASSERT_EQ(done.get("data").get("auto_restart"), tv::Value(true)) << srv().log();
  // The restart was scheduled while the program could run; the exec then fails.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Waiting for this line first matters, because a 503 is also served during the short time before
  // the exec is tried. After it, the 503 shows that the process survived the failure.
  ASSERT_TRUE(srv().waitForLog("[install] self-restart failed")) << srv().log();
  ASSERT_TRUE(waitForStatus("/docs", 503)) << srv().log();
  EXPECT_TRUE(srv().running());
  EXPECT_TRUE(srv().fileExists("cache/install.lock"));
  // The marker stays since no new process came up to remove it; after a successful restart it is
  // gone.
  EXPECT_TRUE(srv().fileExists("cache/need_restart"));
  EXPECT_EQ(srv().get("/install").status, 503);
}

}  // namespace

namespace {

// A prefix other than the script's own: the import creates the tables under
// it, the completion finds them all, and the restarted site runs on them.
TEST_F(Wizard, AnotherTablePrefixInstallsAndTheSiteRunsOnIt) {
  srv().writeConfig(R"("database": {"prefix": "xq_"})");
  ASSERT_TRUE(srv().start()) << srv().log();
  const std::string token = tokenFromLog(srv());
  ASSERT_EQ(parse(postJSON("/api/install/check-config", dbChoice(), token)).get("success"), tv::Value(true));
  tv::Value cfg;
  ASSERT_TRUE(tv::json::parse(srv().readFile("config.json"), cfg));
  // The posted choice names no prefix, so saving it must keep the one already in the file and not
  // put the default back.
  ASSERT_EQ(cfg.get("database").get("prefix").text(), "xq_");

  HttpResponse imported = postJSON("/api/install/import-database", "", token);
  tv::Value imp = parse(imported);
  ASSERT_EQ(imp.get("success"), tv::Value(true)) << imported.body;
  EXPECT_EQ(imp.get("sql_records").at(0).text(), "[1] ✓ OK: CREATE TABLE xq_users");
  EXPECT_EQ(tablesWithPrefix("xq_"), 19);
  EXPECT_EQ(tablesWithPrefix("tv_"), 0);
  // The seed rows went into the prefixed tables too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM xq_user_groups WHERE id IN (1, 4)"), 2);

  const std::string password = "Chief#Pass1";
  HttpResponse done = postJSON(
      "/api/install",
      R"({"admin_username": "chief", "admin_password": ")" + password + R"(", "admin_email": "c@example.com"})", token);
  ASSERT_EQ(parse(done).get("success"), tv::Value(true)) << done.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM xq_users WHERE username = 'chief' AND gid = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM xq_schema_migrations"), 2);

  ASSERT_TRUE(srv().waitForLog("[install] self-restart: exec")) << srv().log();
  ASSERT_TRUE(waitForStatus("/", 200)) << srv().log();
  EXPECT_EQ(srv().get("/login").status, 200);
  EXPECT_TRUE(signIn("chief", password));
  // Counted again after the restart and a sign-in, because a query with a fixed table name could
  // create default tables only once the site is in use.
  EXPECT_EQ(tablesWithPrefix("tv_"), 0) << "the running site made tables of the default prefix";
}

// An import that stopped half-way: the completion names the missing tables
// and writes nothing (no account, no lock, no stamps, no restart).
TEST_F(Wizard, AnIncompleteSchemaIsNeverReportedAsInstalled) {
  srv().writeConfig();
  std::string schema = repoFile("install/database.sql");
  size_t cut = 0;
  // Each round continues one character past the last hit, so after four rounds cut is at the
  // fourth CREATE TABLE and three complete table definitions lie before it.
  for (int i = 0; i < 4; ++i) cut = schema.find("CREATE TABLE", cut + 1);
  ASSERT_NE(cut, std::string::npos);
  // The doubled comma is a syntax error. The import stops there, so the intact definitions after
  // it are never run, and exactly 3 tables exist.
  srv().writeFile("install/database.sql",
                  schema.substr(0, cut) + "CREATE TABLE `tv_broken` (id INT,,);\n" + schema.substr(cut));
  ASSERT_TRUE(srv().start()) << srv().log();
  const std::string token = tokenFromLog(srv());
  ASSERT_EQ(parse(postJSON("/api/install/check-config", dbChoice(), token)).get("success"), tv::Value(true));
  tv::Value imp = parse(postJSON("/api/install/import-database", "", token));
  ASSERT_EQ(imp.get("success"), tv::Value(false));
  ASSERT_EQ(tablesWithPrefix("tv_"), 3);

  HttpResponse done = postJSON(
      "/api/install", R"({"admin_username": "chief", "admin_password": "Chief#Pass1", "admin_email": "c@example.com"})",
      token);
  tv::Value r = parse(done);
  EXPECT_EQ(r.get("success"), tv::Value(false)) << done.body;
  EXPECT_EQ(r.get("message").text(), "Database tables are missing. Run the table import again.");
  const tv::Value& missing = r.get("missing_tables");
  ASSERT_TRUE(missing.isList()) << done.body;
  // The script creates 20 tables here (19 and the broken one); 3 exist.
  EXPECT_EQ(missing.size(), 17u) << done.body;
  EXPECT_NE(r.get("error").text().find("tv_documents"), std::string::npos) << r.get("error").text();
  EXPECT_NE(r.get("error").text().find("tv_broken"), std::string::npos) << r.get("error").text();
  // The comma belongs to the search: it marks the end of a name in the list, so a longer name
  // starting with tv_users would not be mistaken for this table.
  EXPECT_EQ(r.get("error").text().find("tv_users,"), std::string::npos) << "tv_users exists";

  EXPECT_FALSE(srv().fileExists("cache/install.lock"));
  EXPECT_FALSE(srv().fileExists("cache/need_restart"));
  // The token has to survive a refused completion, or the import could not be run again from the
  // wizard.
  EXPECT_TRUE(srv().fileExists("cache/install_token"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users"), 0);
  EXPECT_EQ(tablesWithPrefix("tv_schema"), 0);
  EXPECT_EQ(srv().get("/").status, 302) << "the site still sends everyone to the wizard";
  EXPECT_TRUE(srv().running());
}

}  // namespace
