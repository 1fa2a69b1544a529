/*
 * Starts the server under test on a test database and gives tests two ways to act on it: HTTP
 * through a cookie-keeping client, and SQL straight on the same database. SetUp opens the database
 * first, because startServer builds the configuration from its connection settings. Seeding writes
 * a user row and then a login token into that row, and the resulting Session becomes cookies,
 * either as a header string or in a Browser's jar. Replies come back through the small parsers for
 * cookies, JSON bodies and the page token, which the Browser also builds on.
 */
#include "support/site_fixture.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "security/password.h"

namespace tvtest {

namespace {

// The repository's static tree without static/fonts: a font installed by
// scripts/run.sh must not turn the captcha pictures into TrueType text.
void linkStaticWithoutFonts(TestServer& s) {
  // Has to come before the linking: until then static/ is itself a link into the repository, and
  // the new links would be created there.
  s.ownDir("static");
  for (const auto& e : std::filesystem::directory_iterator(repoRoot() + "/static")) {
    std::string name = e.path().filename().string();
    if (name == "fonts") continue;
    ASSERT_EQ(::symlink(e.path().c_str(), (s.dir() + "/static/" + name).c_str()), 0) << name;
  }
}

// The members of a JSON object without its braces, for TestServer::writeConfig.
std::string membersOf(const tv::Map& members) {
  // Cuts the first and last character, the braces: {"a":1} becomes "a":1, and an empty object, {},
  // becomes an empty string.
  std::string text = tv::json::encode(tv::Value(members));
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

}  // namespace

std::string encodeForm(const Fields& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    // Pairs keep the order given and a repeated name is sent repeatedly. Both sides are escaped,
    // so a & or = inside a value can't split a pair.
    if (!body.empty()) body += "&";
    body += tv::url::queryEscape(k) + "=" + tv::url::queryEscape(v);
  }
  return body;
}

std::pair<std::string, std::string> freshClientAddress() {
  static std::atomic<uint32_t> seq{0};
  uint32_t n = seq++ % (2u * 65536u - 2u) + 1u;
  return {"X-Forwarded-For", "198." + std::to_string(18 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
                                 std::to_string(n % 256)};
}

Headers withClientAddress(Headers headers) {
  for (const auto& [k, v] : headers) {
    // Header names are case-insensitive, so an address the test chose in any spelling is kept and
    // no second one is added.
    if (tv::str::asciiLower(k) == "x-forwarded-for") return headers;
  }
  headers.push_back(freshClientAddress());
  return headers;
}

Reply parseReply(HttpResponse h) {
  Reply r;
  r.http = std::move(h);
  // Reads the body from r.http, since h has been moved from. A body that isn't JSON fails the test
  // without stopping it, and the reply is still returned.
  EXPECT_TRUE(tv::json::parse(r.http.body, r.json)) << r.http.status << " " << r.http.body;
  return r;
}

std::string setCookie(const HttpResponse& h, const std::string& name) {
  // The "=" belongs to the match, so a name that is only the beginning of another cookie's name
  // doesn't match. The first matching line wins.
  for (const auto& v : h.headerValues("Set-Cookie"))
    if (v.rfind(name + "=", 0) == 0) return v;
  return "";
}

std::string cookieValue(const HttpResponse& h, const std::string& name) {
  std::string line = setCookie(h, name);
  if (line.empty()) return "";
  size_t end = line.find(';');
  // For "qm_uid=7; Path=/" the name has 6 characters and the semicolon is at 8, so one character
  // is taken from position 7. Without a semicolon the value runs to the end of the line.
  return line.substr(name.size() + 1, end == std::string::npos ? std::string::npos : end - name.size() - 1);
}

std::optional<std::string> csrfTokenOf(const std::string& html) {
  const std::string marker = "<meta name=\"csrf-token\" content=\"";
  size_t at = html.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  return html.substr(at, html.find('"', at) - at);
}

std::string cookieAttrs(const HttpResponse& h, const std::string& name) {
  std::string line = setCookie(h, name);
  size_t semi = line.find(';');
  return semi == std::string::npos ? "" : line.substr(semi);
}

std::string Session::header() const { return "qm_token=" + token + "; qm_uid=" + uid + "; qm_uname=" + uname; }

std::string Session::adminHeader() const { return header() + "; qm_admin_token=" + token + "; qm_admin_uid=" + uid; }

Session sessionOf(const HttpResponse& h) {
  Session s{0, cookieValue(h, "qm_token"), cookieValue(h, "qm_uid"), cookieValue(h, "qm_uname")};
  // Done after the braces because the number is read from the uid cookie just stored.
  s.userID = tv::parseLeadingInt(s.uid);
  return s;
}

// ---- Browser ----

HttpResponse Browser::get(const std::string& target, Headers headers) {
  return request("GET", target, std::move(headers));
}

HttpResponse Browser::request(const std::string& method, const std::string& target, Headers headers,
                              const std::string& body) {
  if (!jar_.empty()) headers.emplace_back("Cookie", cookieHeader());
  HttpResponse h = server_.request(method, target, headers, body);
  // Stores the reply's cookies before returning, so the next request already carries them. This
  // holds for a redirect too, which is handed back and not followed.
  keep(h);
  return h;
}

Reply Browser::post(const std::string& target, const Fields& fields, Headers headers) {
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  return parseReply(request("POST", target, std::move(headers), encodeForm(fields)));
}

void Browser::signInAs(const Session& s, bool admin) {
  jar_["qm_token"] = s.token;
  jar_["qm_uid"] = s.uid;
  jar_["qm_uname"] = s.uname;
  // Only adds: signing in with admin false leaves admin cookies from an earlier sign-in in the
  // jar. Call clearCookies() first to drop them.
  if (admin) {
    jar_["qm_admin_token"] = s.token;
    jar_["qm_admin_uid"] = s.uid;
  }
}

std::string Browser::cookie(const std::string& name) const {
  auto it = jar_.find(name);
  return it == jar_.end() ? "" : it->second;
}

void Browser::keep(const HttpResponse& h) {
  // Lines are applied in order, so for a name set twice in one reply the last line decides.
  for (const auto& line : h.headerValues("Set-Cookie")) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t semi = line.find(';');
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    if (line.find("; Max-Age=0") != std::string::npos) {
      jar_.erase(name);
    } else {
      jar_[name] = value;
    }
  }
}

std::string Browser::cookieHeader() const {
  std::string out;
  for (const auto& [k, v] : jar_) {
    if (!out.empty()) out += "; ";
    out += k + "=" + v;
  }
  return out;
}

// ---- SiteFixture ----

tv::Value databaseConfig(const tv::db::Settings& c) {
  // The prefix must stay the one the SQL in this fixture spells out (tv_users), or the server and
  // the seeding would use different tables.
  return tv::Value::object({{"type", c.type.empty() ? std::string("mysql") : c.type},
                            {"host", c.host},
                            {"port", c.port},
                            {"user", c.user},
                            {"password", c.password},
                            {"database", c.database},
                            {"prefix", "tv_"}});
}

void SiteFixture::SetUp() {
  TOLVEX_REQUIRE_MYSQL();
  mysql_ = tv::testsupport::MySQLTestDatabase::Create("site");
  ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
  startServer(server_, extraConfig());
}

tv::Value SiteFixture::siteSettings() const {
  return tv::Value::object({{"language", tv::Value::object({{"default", "en"},
                                                            {"available", tv::Value::list({"en", "zh-cn"})},
                                                            {"enable_switch", true}})}});
}

void SiteFixture::startServer(std::unique_ptr<TestServer>& s, const tv::Map& extra) {
  s = std::make_unique<TestServer>();
  linkStaticWithoutFonts(*s);
  tv::Map members{{"database", databaseConfig(mysql_->config())},
                  {"admin", tv::Value::object({{"username", std::string(" ") + kAdminName + " "}})}};
  // Runs after the defaults and replaces a member whole, without merging: an extra "admin" section
  // has to bring its own username.
  for (const auto& [k, v] : extra) members[k] = v;
  s->writeConfig(membersOf(members));
  s->writeFile("cache/site_settings.json", tv::json::encode(siteSettings()));
  s->markInstalled();
  // The configuration, the settings and the install lock are all written before this start. A
  // failure here leaves only this function, so a test that calls it directly goes on unless it
  // checks.
  ASSERT_TRUE(s->start()) << s->log();
}

int64_t SiteFixture::insert(const std::string& sql, const tv::db::Args& args) {
  auto r = db().InsertPrepared(sql, args);
  EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
  return r.value;
}

void SiteFixture::exec(const std::string& sql, const tv::db::Args& args) {
  auto r = db().UpdatePrepared(sql, args);
  EXPECT_TRUE(r.ok()) << r.err.message() << " " << sql;
}

int64_t SiteFixture::addUser(const std::string& name, const std::string& email, const std::string& storedPassword,
                             int gid, int status) {
  // The password is stored as given, so a user who is to sign in with one needs a hash, such as
  // bcrypt() returns.
  auto ins = db().InsertPrepared(
      "INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time) VALUES (?, ?, ?, ?, ?, ?, ?)",
      {name, "Nick_" + name, storedPassword, email, gid, status, static_cast<int64_t>(::time(nullptr))});
  EXPECT_TRUE(ins.ok()) << ins.err.message();
  return ins.value;
}

std::string SiteFixture::bcrypt(const std::string& pass) {
  std::string h;
  EXPECT_TRUE(tv::security::HashPassword(pass, h).ok());
  return h;
}

tv::Map SiteFixture::row(int64_t id) {
  auto r = db().GetRowPrepared("SELECT * FROM tv_users WHERE userid = ?", {id});
  EXPECT_TRUE(r.ok() && r.value) << r.err.message();
  // A missing row fails the test but yields an empty map, so the caller can go on without
  // dereferencing nothing.
  return r.value ? *r.value : tv::Map{};
}

tv::Map SiteFixture::rowByName(const std::string& name) {
  auto r = db().GetRowPrepared("SELECT * FROM tv_users WHERE username = ?", {name});
  EXPECT_TRUE(r.ok() && r.value) << name;
  return r.value ? *r.value : tv::Map{};
}

Session SiteFixture::seedSession(int64_t userID, const std::string& username, int64_t lifetime) {
  std::string token = tv::crypto::randomHex(22);
  // The row holds only the token's SHA-256, while the cookie carries the token itself. A row has
  // room for one token, so seeding the same user again replaces the earlier session. A negative
  // lifetime stores an expiry already in the past.
  auto up =
      db().UpdatePrepared("UPDATE tv_users SET login_token = ?, token_expire_at = ? WHERE userid = ?",
                          {tv::crypto::sha256Hex(token), static_cast<int64_t>(::time(nullptr)) + lifetime, userID});
  EXPECT_TRUE(up.ok()) << up.err.message();
  return {userID, token, std::to_string(userID), username};
}

Session SiteFixture::adminSession() {
  // Inserts a new row at each call, so keep the returned session for further requests.
  int64_t id = addUser(kAdminName, "admin@example.com", bcrypt("Admin#Pass1"), 1);
  return seedSession(id, kAdminName);
}

bool SiteFixture::signedIn(const std::string& cookieHeader) {
  // Sends the cookies as given, outside any Browser, so checking a session changes no jar.
  HttpResponse h = srv().get("/login", {{"Cookie", cookieHeader}});
  return h.status == 302 && h.header("Location") == "/user";
}

std::vector<tv::Value> SiteFixture::adminLog() {
  std::vector<tv::Value> out;
  for (const auto& line : tv::str::split(srv().readFile("cache/admin_log/admin.log"), "\n")) {
    // The newline that ends the last record leaves an empty piece after the split.
    if (line.empty()) continue;
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(line, v)) << line;
    out.push_back(v);
  }
  return out;
}

}  // namespace tvtest
