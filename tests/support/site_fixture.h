// A running site for black-box tests of a subsystem: the real binary on a
// MariaDB database of the suite's own (skipped without the test MariaDB),
// its configuration built as JSON values, a browser-like client with a
// cookie jar, and seeding of users and sessions straight into the database
// (no captcha on the way).
//
//   class MyServer : public tvtest::SiteFixture {};
//   TEST_F(MyServer, X) {
//     int64_t id = addUser("ann", "ann@example.com", bcrypt("Ann#Pass1"));
//     tvtest::Browser b(srv());
//     b.signInAs(seedSession(id, "ann"));
//     EXPECT_EQ(b.get("/user").status, 200);
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/value.h"
#include "support/db_fixture.h"
#include "support/server_harness.h"

namespace tvtest {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded.
std::string encodeForm(const Fields& fields);

// A JSON reply of the server.
struct Reply {
  HttpResponse http;
  tv::Value json;
  std::string message() const { return json.get("message").text(); }
  bool success() const { return json.get("success") == tv::Value(true); }
};
// Parses the body (a failure is reported to the running test).
Reply parseReply(HttpResponse h);

// An X-Forwarded-For header naming another client address at every call
// (198.18.0.0/15, the benchmarking range). The harness connects over
// loopback, a trusted proxy, so the server takes it as the client: a test
// that fetches many captchas stays below the drawing limit of one address.
std::pair<std::string, std::string> freshClientAddress();
// headers with freshClientAddress() added when they name no client address.
Headers withClientAddress(Headers headers);

// The Set-Cookie line of a cookie name, "" when none.
std::string setCookie(const HttpResponse& h, const std::string& name);
// Its value, "" when none.
std::string cookieValue(const HttpResponse& h, const std::string& name);
// The attributes after the value: "; Path=/; Max-Age=600; HttpOnly; SameSite=Lax".
std::string cookieAttrs(const HttpResponse& h, const std::string& name);

// The security token of a console page (its csrf-token meta tag); nothing
// when the page has no such tag.
std::optional<std::string> csrfTokenOf(const std::string& html);

// The three session cookies of a signed-in browser.
struct Session {
  int64_t userID = 0;
  std::string token, uid, uname;
  // The Cookie header of the session ("qm_token=...; qm_uid=...; qm_uname=...").
  std::string header() const;
  // The same with the admin cookies (an admin session).
  std::string adminHeader() const;
};
// The session a reply's Set-Cookie lines start.
Session sessionOf(const HttpResponse& h);

// A client that keeps the cookies the server sets (a Max-Age=0 line deletes
// one) and sends them back on every request. Paths of cookies are not
// looked at: every cookie goes with every request.
class Browser {
 public:
  explicit Browser(const TestServer& server) : server_(server) {}
  HttpResponse get(const std::string& target, Headers headers = {});
  HttpResponse request(const std::string& method, const std::string& target, Headers headers = {},
                       const std::string& body = "");
  // A form post answered with JSON.
  Reply post(const std::string& target, const Fields& fields, Headers headers = {});
  void setCookie(const std::string& name, const std::string& value) { jar_[name] = value; }
  // The session's cookies (with the admin cookies when admin is set).
  void signInAs(const Session& s, bool admin = false);
  std::string cookie(const std::string& name) const;
  const std::map<std::string, std::string>& cookies() const { return jar_; }
  void clearCookies() { jar_.clear(); }

 private:
  void keep(const HttpResponse& h);
  std::string cookieHeader() const;

  const TestServer& server_;
  std::map<std::string, std::string> jar_;
};

// The database section of config.json for a test database.
tv::Value databaseConfig(const tv::db::Settings& c);

// The suite's database and a server configured for it; each test gets a
// fresh server on the same database.
class SiteFixture : public ::testing::Test {
 protected:
  // The configured administrator (admin.username, written with blanks
  // around it, which the configuration trims).
  static constexpr const char* kAdminName = "siteadmin";

  void SetUp() override;

  // Top-level configuration members added to the database and admin
  // sections (a member given here replaces the fixture's own).
  virtual tv::Map extraConfig() const { return {}; }
  // The site settings written to cache/site_settings.json; by default
  // English and Chinese with switching on, so Accept-Language picks the
  // page's language.
  virtual tv::Value siteSettings() const;

  // Starts another server on the suite's database with these members.
  void startServer(std::unique_ptr<TestServer>& s, const tv::Map& extra);

  TestServer& srv() { return *server_; }
  tv::db::Database& db() { return *mysql_->db(); }

  // A statement on the suite's database, a failure reported with its SQL:
  // the new row's id, or nothing.
  int64_t insert(const std::string& sql, const tv::db::Args& args = {});
  void exec(const std::string& sql, const tv::db::Args& args = {});

  // Seeds a user row; the new user id.
  int64_t addUser(const std::string& name, const std::string& email, const std::string& storedPassword, int gid = 4,
                  int status = 1);
  static std::string bcrypt(const std::string& pass);
  tv::Map row(int64_t id);
  tv::Map rowByName(const std::string& name);
  // A session for the user written straight to the row (as a sign-in would),
  // valid for lifetime seconds.
  Session seedSession(int64_t userID, const std::string& username, int64_t lifetime = 86400);
  // The configured administrator in group 1 with a seeded session; use
  // Session::adminHeader() or Browser::signInAs(s, true).
  Session adminSession();

  // Signed in: the sign-in page sends a signed-in browser on to /user.
  bool signedIn(const std::string& cookieHeader);
  // The records of cache/admin_log/admin.log, oldest first.
  std::vector<tv::Value> adminLog();

  std::unique_ptr<tv::testsupport::MySQLTestDatabase> mysql_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace tvtest
