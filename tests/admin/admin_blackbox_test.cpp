// The admin console against the running server and the test MariaDB:
// entry and gates, the console sign-in, the activity log, flash messages,
// the dashboard, site configuration with logos, the navigation, the favicon
// and the schema endpoints. Sessions are seeded through the database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "support/admin_site_fixture.h"
#include "support/captcha_solver.h"

using tvtest::Browser;
using tvtest::cookieAttrs;
using tvtest::cookieValue;
using tvtest::Fields;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;
using tvtest::Session;

namespace {

// Drives the admin console over HTTP and checks replies, cookies, database rows, log records and
// files on the server's disk. The tests use two kinds of client: srv() sends bare requests with
// just the headers given, while admin() is a browser already signed in as the administrator, whose
// token() must accompany writes. Console sign-in tests go the whole way instead, reading a captcha
// picture and posting the form. Uploads are built by hand from small image headers and multipart
// bodies, so that size, name, declared type and actual bytes can be varied one at a time.
constexpr const char* kAdminPass = "Admin#Pass1";

// Builds just the start of a PNG: the 8-byte signature and an IHDR chunk up to its fields, 29
// bytes in all, then pad zero bytes. There is no checksum and no pixel data, so it serves code
// that reads the header, not a full decoder. Use pad to reach a wanted file size.
std::string png(uint32_t w, uint32_t h, size_t pad = 0) {
  std::string d = "\x89PNG\r\n\x1a\n";
  // The explicit length is needed because the literal starts with zero bytes, at which a plain C
  // string would end.
  d += std::string("\0\0\0\x0dIHDR", 8);
  // Width and height go out as four bytes each, highest first: 300 becomes 00 00 01 2c.
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>((v >> s) & 0xff));
  // Bit depth 8 and colour type 6 (RGB with alpha), then three zero fields, again with an explicit
  // length to keep the zeros.
  d += std::string("\x08\x06\0\0\0", 5);
  d += std::string(pad, '\0');
  return d;
}

// One part of a form. An empty filename makes it a plain field, and its type is then not sent.
struct Part {
  std::string name, filename, type, data;
};

// Joins the parts into a multipart/form-data body. Nothing is escaped, so names must hold no
// quotes and the data must not contain the boundary.
std::string multipart(const std::vector<Part>& parts, const std::string& boundary) {
  std::string b;
  for (const auto& p : parts) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.type;
    b += "\r\n\r\n" + p.data + "\r\n";
  }
  // The two hyphens after the last boundary mark the end of the body; a parser would otherwise
  // wait for another part.
  return b + "--" + boundary + "--\r\n";
}

// Adds to the site fixture the requests that several tests share: JSON calls and uploads as the
// administrator, a complete console sign-in, and a row count read directly from the database.
class AdminServer : public tvtest::AdminSiteFixture {
 protected:
  // Sends a JSON request as the signed-in administrator. Pass withToken as false to keep the
  // session but leave out the token, which shows that the session alone does not permit a write.
  Reply adminJSON(const std::string& method, const std::string& target, const std::string& body = "",
                  bool withToken = true) {
    Headers h = {{"Content-Type", "application/json"}};
    if (withToken) h.emplace_back("X-CSRF-Token", token());
    return parseReply(admin().request(method, target, h, body));
  }
  Reply upload(const std::string& act, const std::vector<Part>& parts) {
    // The same boundary has to appear in the header and in the body, hence the one constant for
    // both.
    const std::string boundary = "tvboundary42";
    return parseReply(
        admin().request("POST", "/admin/" + act,
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"X-CSRF-Token", token()}},
                        multipart(parts, boundary)));
  }

  // A captcha read from its picture, for the console sign-in.
  std::pair<std::string, std::string> solve() {
    // The counter keeps keys apart within a process and the process id keeps them apart between
    // test processes, so no two captchas share a key.
    static std::atomic<int> seq{0};
    // A picture can be read in more than one way. Such a captcha is dropped and a new one is
    // fetched under a new key, up to eight times.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string key = "adm" + std::to_string(::getpid()) + "-" + std::to_string(seq++);
      Reply r = parseReply(srv().get("/login?act=captcha", {{"X-Session-ID", key}}));
      std::vector<std::string> candidates;
      std::string err;
      EXPECT_TRUE(tv::testsupport::SolveCaptchaDataURL(r.json.get("image").text(), candidates, &err)) << err;
      // The key that fetched the picture must be posted back as captcha_key together with the
      // code, so both are returned as a pair.
      if (candidates.size() == 1) return {key, candidates[0]};
    }
    // The failure is recorded but the caller goes on with an empty key and code, so a sign-in
    // mismatch may follow this message in the output.
    ADD_FAILURE() << "no captcha read one way";
    return {"", ""};
  }
  // Solves a fresh captcha for each call and posts the form without cookies. The extra fields are
  // appended after the four standard ones.
  HttpResponse consoleSignIn(const std::string& user, const std::string& pass, Fields extra = {}) {
    auto [key, code] = solve();
    Fields f = {{"username", user}, {"password", pass}, {"captcha", code}, {"captcha_key", key}};
    f.insert(f.end(), extra.begin(), extra.end());
    return srv().request("POST", "/admin", {{"Content-Type", "application/x-www-form-urlencoded"}},
                         tvtest::encodeForm(f));
  }

  // A failed query is reported through EXPECT, so the test goes on with whatever number the empty
  // value converts to.
  int64_t countRows(const std::string& sql) {
    auto v = db().GetOnePrepared(sql, {});
    EXPECT_TRUE(v.ok()) << v.err.message();
    return tv::toInt64(v.value);
  }
};

// ---- entry and gates ---------------------------------------------------------

TEST_F(AdminServer, LoginActRedirectsToTheCommonSignInWithLocalTargetsOnly) {
  // Pairs of requested address and expected Location. A local path is carried over
  // percent-encoded; a full URL or one starting with two slashes is replaced by /admin.
  struct Case {
    const char* target;
    const char* location;
  } cases[] = {
      {"/admin/login", "/login?redirect=%2Fadmin"},
      {"/admin/login?redirect=/admin/users", "/login?redirect=%2Fadmin%2Fusers"},
      {"/admin/login?redirect=//evil.example/x", "/login?redirect=%2Fadmin"},
      {"/admin/login?redirect=https://evil.example/", "/login?redirect=%2Fadmin"},
      {"/?mod=admin&act=login", "/login?redirect=%2Fadmin"},
  };
  for (const auto& c : cases) {
    HttpResponse h = srv().get(c.target);
    EXPECT_EQ(h.status, 302) << c.target;
    EXPECT_EQ(h.header("Location"), c.location) << c.target;
  }
  // The administrator's user session goes straight on to the console.
  Session s = adminSession();
  HttpResponse h = srv().get("/admin/login", {{"Cookie", s.header()}});
  EXPECT_EQ(h.status, 302);
  EXPECT_EQ(h.header("Location"), "/admin");
  // Neither the visitor's redirects nor the administrator's pass through this entry leave a record
  // in the activity log.
  EXPECT_TRUE(adminLog().empty());
}

TEST_F(AdminServer, GatesInPageAndJSONForm) {
  // No session.
  HttpResponse page = srv().get("/admin/site-config?tab=1");
  EXPECT_EQ(page.status, 302);
  // The whole target including its query survives the detour through sign-in, so ? and = appear as
  // %3F and %3D.
  EXPECT_EQ(page.header("Location"), "/login?redirect=%2Fadmin%2Fsite-config%3Ftab%3D1");
  // The X-Requested-With header turns the redirect into a JSON reply, with the sign-in address in
  // data.login_url for the script to follow.
  Reply ajax = parseReply(srv().get("/admin/site-config-get", {{"X-Requested-With", "XMLHttpRequest"}}));
  EXPECT_FALSE(ajax.success());
  EXPECT_EQ(ajax.message(), "Your session has expired. Please sign in again.");
  EXPECT_EQ(ajax.json.get("data").get("login_url").text(), "/login?redirect=%2Fadmin%2Fsite-config-get");
  HttpResponse post = srv().request("POST", "/admin?act=users", {}, "");
  // A post to the console's address without a session or form fields gets an empty 200 reply,
  // neither a redirect nor an error text.
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, "");

  // A group-4 account with admin cookies, and the administrator's name in
  // another group, are refused.
  int64_t uid = addUser("plainuser", "plain@example.com", bcrypt("Plain#Pass1"));
  // The session is genuine and the admin cookies are sent, so the refusal can come only from the
  // account's group.
  Session user = seedSession(uid, "plainuser");
  HttpResponse refused = srv().get("/admin", {{"Cookie", user.adminHeader()}});
  EXPECT_EQ(refused.status, 302);
  // A signed-in user is sent to their own area and not to the sign-in page, which would lead back
  // here.
  EXPECT_EQ(refused.header("Location"), "/user");
  Reply denied =
      parseReply(srv().get("/admin/nav-config-get", {{"Cookie", user.adminHeader()}, {"Accept", "application/json"}}));
  // Here the Accept header asks for JSON, where the case above used X-Requested-With.
  EXPECT_EQ(denied.message(), "Permission denied. You are not allowed to access this feature.");
  EXPECT_EQ(denied.json.get("data").get("require_login"), tv::Value(true));
  EXPECT_TRUE(adminLog().empty()) << "refused requests are not logged";

  // A post to /admin with a query act is the dashboard (the path names no act).
  HttpResponse dash = admin().request("POST", "/admin?act=users", {{"X-CSRF-Token", token()}});
  EXPECT_EQ(dash.status, 200);
  EXPECT_NE(dash.body.find("data-stat=\"users\""), std::string::npos);

  // The administrator reaches the dashboard through /admin, /admin/ and /admin/index.
  for (const char* target : {"/admin", "/admin/", "/admin/index", "/?mod=admin&act=index"}) {
    HttpResponse ok = admin().get(target);
    EXPECT_EQ(ok.status, 200) << target;
    EXPECT_NE(ok.body.find("data-stat=\"users\""), std::string::npos) << target;
  }
}

TEST_F(AdminServer, UnknownActsAreLoggedAndRedirected) {
  // Act names are matched exactly: a capital letter, an additional path segment and a leading
  // blank each make the name unknown.
  for (const char* target : {"/admin/Users", "/admin/users/extra", "/?mod=admin&act=%20index"}) {
    HttpResponse h = admin().get(target);
    EXPECT_EQ(h.status, 302) << target;
    EXPECT_EQ(h.header("Location"), "/admin") << target;
  }
  auto log = adminLog();
  // The three requests are the only records, so creating the administrator's session wrote none.
  // The log keeps the act as received after decoding, blank included.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].get("act").text(), "Users");
  EXPECT_EQ(log[1].get("act").text(), "users/extra");
  EXPECT_EQ(log[2].get("act").text(), " index");
  // The older address is forwarded to the navigation page. It is requested after the log was read,
  // so it does not disturb the count above.
  EXPECT_EQ(admin().get("/admin/doc-config").header("Location"), "/admin/nav-config");
}

TEST_F(AdminServer, WritesWithoutTheTokenAreRefusedAfterTheLogLine) {
  admin();
  ASSERT_TRUE(
      db().InsertPrepared("INSERT INTO tv_top_nav_links (label, url, status) VALUES ('Keep', '/keep', 1)", {}).ok());
  // A valid body, so that each refusal below is due to the token and not to the data.
  std::string body = R"({"config":{"top_nav":{"links":[{"text":"New","url":"/new","visible":true}]}}})";
  struct Case {
    Headers headers;
    std::string target;
  } cases[] = {
      {{{"Content-Type", "application/json"}}, "/admin/nav-config-save"},
      {{{"Content-Type", "application/json"}, {"X-CSRF-Token", "0000"}}, "/admin/nav-config-save"},
      {{{"Content-Type", "application/json"}, {"X-CSRF-Token", std::string(64, 'a')}}, "/admin/nav-config-save"},
      {{{"Content-Type", "application/json"}}, "/admin/nav-config-save?_csrf=bad"},
  };
  // The four cases are no token, a short wrong one, a wrong one of 64 characters, and a wrong one
  // in the query. The session is valid in each.
  for (const auto& c : cases) {
    Reply r = parseReply(admin().request("POST", c.target, c.headers, body));
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), "Invalid security token. Please refresh the page and try again.");
  }
  // Two counts are needed: the first shows that the old link is still current, the second that no
  // new row was added beside it.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links WHERE status = 1 AND label = 'Keep'"), 1);
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links"), 1);
  auto log = adminLog();
  // One record per refused write: logging comes before the token check, so refused attempts can be
  // seen too.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].get("act").text(), "nav-config-save");

  // The token in the query's _csrf field is taken as well.
  std::string t = token();
  Reply ok = parseReply(
      admin().request("POST", "/admin/nav-config-save?_csrf=" + t, {{"Content-Type", "application/json"}}, body));
  EXPECT_TRUE(ok.success()) << ok.message();
  // The accepted save replaces the list, so exactly one link is current again, now the new one
  // instead of "Keep".
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links WHERE status = 1"), 1);
}

// ---- console sign-in ---------------------------------------------------------

TEST_F(AdminServer, SignInMessagesAndTheirLogRecords) {
  int64_t adminID = addUser(kAdminName, "admin@example.com", bcrypt(kAdminPass), 1);
  addUser("author", "author@example.com", bcrypt("Author#Pass1"));
  // Refusals too must arrive as status 200 with a JSON type; the outcome is told by the body
  // alone.
  auto msg = [&](HttpResponse h) {
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.header("Content-Type"), "application/json");
    return parseReply(h).message();
  };
  // Posts without a captcha, to reach the checks that come before it.
  auto post = [&](const Fields& f) {
    return srv().request("POST", "/admin", {{"Content-Type", "application/x-www-form-urlencoded"}},
                         tvtest::encodeForm(f));
  };
  // A username of blanks counts as empty, and this is reported ahead of the missing captcha.
  EXPECT_EQ(msg(post({{"username", "  "}, {"password", "x"}})), "Username and password cannot be empty.");
  // Even the right password gets no further without a captcha, and as the log check below shows,
  // neither early refusal is recorded.
  EXPECT_EQ(msg(post({{"username", kAdminName}, {"password", kAdminPass}})), "Please enter the verification code.");
  EXPECT_TRUE(adminLog().empty());
  // An unknown name is recorded like a wrong password: both cost the same
  // work, so the answer's timing does not tell which names exist.
  EXPECT_EQ(msg(consoleSignIn("nobody", "Some#Pass1")), "Incorrect username or password.");
  EXPECT_EQ(msg(consoleSignIn(kAdminName, "Wrong#Pass1")), "Incorrect username or password.");
  // The password is right but the group is not, so this gets a message and a log act of its own.
  EXPECT_EQ(msg(consoleSignIn("author", "Author#Pass1")), "You do not have permission to access the admin panel.");
  auto log = adminLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].get("act").text(), "admin_login_failed");
  EXPECT_EQ(log[1].get("act").text(), "admin_login_failed");
  EXPECT_EQ(log[2].get("act").text(), "admin_login_denied");

  // The redirect is sent with blanks around it; the reply must carry it trimmed.
  HttpResponse ok = consoleSignIn(kAdminName, kAdminPass, {{"redirect", " /admin/users "}, {"remember", "yes"}});
  Reply r = parseReply(ok);
  ASSERT_TRUE(r.success()) << r.message();
  EXPECT_EQ(r.message(), "Login successful.");
  EXPECT_EQ(r.json.get("data").get("redirect").text(), "/admin/users");
  EXPECT_EQ(r.json.get("data").get("userid"), tv::Value(adminID));
  // The console cookie is limited to /admin, is out of reach for scripts and lasts 86400 seconds,
  // which is 24 hours.
  EXPECT_EQ(cookieAttrs(ok, "qm_admin_token"), "; Path=/admin; Max-Age=86400; HttpOnly; SameSite=Lax");
  // Both cookies hold the same token: the console does not open a second session beside the
  // user's.
  EXPECT_EQ(cookieValue(ok, "qm_admin_token"), cookieValue(ok, "qm_token"));
  EXPECT_EQ(adminLog().back().get("act").text(), "admin_login_success");
  EXPECT_EQ(adminLog().back().get("username").text(), kAdminName) << "the account that signed in, not a guest";
  // The new session opens the console.
  Browser b(srv());
  b.signInAs(tvtest::sessionOf(ok), true);
  EXPECT_EQ(b.get("/admin").status, 200);

  // A redirect to another host is replaced by the console's start page although its path looks
  // like the console's.
  EXPECT_EQ(parseReply(consoleSignIn(kAdminName, kAdminPass, {{"redirect", "https://evil/admin"}}))
                .json.get("data")
                .get("redirect")
                .text(),
            "/admin");
}

TEST_F(AdminServer, DisabledAdministratorGetsNoTokenAndEMailCannotShadowTheName) {
  // The last argument is the account's status; 0 disables it, and the update further down sets it
  // back to 1.
  int64_t adminID = addUser(kAdminName, "admin@example.com", bcrypt(kAdminPass), 1, 0);
  // Seeding a session first gives the row a token, so that an unwanted change can be seen by
  // comparing before and after.
  Session before = seedSession(adminID, kAdminName);
  tv::Map rowBefore = row(adminID);
  Reply r = parseReply(consoleSignIn(kAdminName, kAdminPass));
  EXPECT_FALSE(r.success());
  tv::Map rowAfter = row(adminID);
  // The refused sign-in must not touch the row: a new token here would end the existing session or
  // open one for a disabled account.
  EXPECT_EQ(rowAfter.at("login_token"), rowBefore.at("login_token"));
  EXPECT_EQ(rowAfter.at("last_login_time"), rowBefore.at("last_login_time"));

  // Another account whose e-mail address is the administrator's name: the
  // name is looked up first, so the administrator's password is what counts.
  ASSERT_TRUE(db().UpdatePrepared("UPDATE tv_users SET status = 1 WHERE userid = ?", {adminID}).ok());
  // The second argument is the e-mail address, here deliberately the administrator's username.
  addUser("shadow", kAdminName, bcrypt("Shadow#Pass1"));
  // The other account's password fails, which shows that the match by e-mail was not used when a
  // username matched.
  EXPECT_EQ(parseReply(consoleSignIn(kAdminName, "Shadow#Pass1")).message(), "Incorrect username or password.");
  EXPECT_TRUE(parseReply(consoleSignIn(kAdminName, kAdminPass)).success());
  // An address still signs in when no name matches.
  EXPECT_TRUE(parseReply(consoleSignIn("admin@example.com", kAdminPass)).success());
}

TEST_F(AdminServer, SignInRefusesForeignPagesAndThrottlesRepeatedFailures) {
  addUser(kAdminName, "admin@example.com", bcrypt(kAdminPass), 1);
  // Captcha, name and password are all right, so the Sec-Fetch-Site header is the only reason left
  // for the refusal.
  auto [key, code] = solve();
  Reply foreign = parseReply(srv().request(
      "POST", "/admin", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Sec-Fetch-Site", "cross-site"}},
      tvtest::encodeForm(
          {{"username", kAdminName}, {"password", kAdminPass}, {"captcha", code}, {"captcha_key", key}})));
  EXPECT_EQ(foreign.message(), "This request came from another site and was refused.");
  // Each of the five failures still gets the ordinary message; the limit shows from the next
  // attempt on.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(parseReply(consoleSignIn(kAdminName, "Wrong#Pass1")).message(), "Incorrect username or password.");
  // The sixth attempt has the right password and a solved captcha and is refused all the same, so
  // the throttle decides before the password can.
  Reply locked = parseReply(consoleSignIn(kAdminName, kAdminPass));
  EXPECT_FALSE(locked.success());
  EXPECT_NE(locked.message().find("Too many"), std::string::npos) << locked.message();
}

// ---- activity log and flash ---------------------------------------------------

TEST_F(AdminServer, ActivityLogKeepsTheNewestTenAndFlagsAttacks) {
  admin();
  // Twelve visits and the one below make 13 records. With ten kept, n=0 to n=2 drop out, leaving
  // n=3 to n=11 and the last request, so the front is n=3.
  for (int i = 0; i < 12; ++i) admin().get("/admin/index?n=" + std::to_string(i));
  admin().get("/admin/index?q=1%20UNION%20SELECT%20password");
  auto log = adminLog();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log.front().get("query").text(), "n=3");
  // The query is stored undecoded, with its %20 intact.
  EXPECT_EQ(log.back().get("query").text(), "q=1%20UNION%20SELECT%20password");

  // This request is itself logged before the log is read, so it pushes out one more old record and
  // heads the list.
  Reply view = parseReply(admin().get("/admin/admin-log?format=json"));
  EXPECT_TRUE(view.success());
  EXPECT_FALSE(view.json.contains("message"));
  const tv::Value& data = view.json.get("data");
  EXPECT_EQ(data.get("max_records"), tv::Value(10));
  EXPECT_EQ(data.get("current_file").text(), "admin.log");
  EXPECT_EQ(data.get("files").at(0).get("Name").text(), "admin.log");
  const tv::Value& logs = data.get("logs");
  ASSERT_EQ(logs.size(), 10u);
  // Newest first: the log view itself, then the attack.
  EXPECT_EQ(logs.at(0).get("act").text(), "admin-log");
  // The flagged request has moved to the second place because the view comes first.
  EXPECT_EQ(logs.at(1).get("is_suspicious"), tv::Value(true));
  // Exactly one record is flagged: the ordinary visits and the log view must not be. On failure
  // the whole list is printed.
  EXPECT_EQ(data.get("suspicious_count"), tv::Value(1)) << tv::json::encode(logs);
  // The page shows the flagged row.
  HttpResponse page = admin().get("/admin/admin-log");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("is-flagged"), std::string::npos);
}

TEST_F(AdminServer, ConcurrentRequestsLoseNoLogRecord) {
  // The session is created once on the main thread; the threads share just its cookie header and
  // send bare requests, not the one admin() browser.
  Session s = adminSession();
  std::vector<std::thread> threads;
  // Eight stays under the ten records the log keeps, so a missing one means a lost write and not
  // normal trimming.
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, since the loop variable changes while the thread runs.
    threads.emplace_back([&, i] {
      HttpResponse h = srv().get("/admin/index?c=" + std::to_string(i), {{"Cookie", s.adminHeader()}});
      EXPECT_EQ(h.status, 200) << srv().log();
    });
  }
  for (auto& t : threads) t.join();
  // A set counts distinct queries: a record overwritten by another thread would leave fewer than
  // eight.
  std::set<std::string> queries;
  for (const auto& rec : adminLog()) queries.insert(rec.get("query").text());
  EXPECT_EQ(queries.size(), 8u);
}

TEST_F(AdminServer, FlashCookieIsShownOnce) {
  // The cookie holds a type and a message separated by an encoded bar. Plus signs stand for
  // blanks, and the angle brackets test the escaping.
  admin().setCookie("tv_admin_flash", "success%7CSettings+saved+%3Cnow%3E");
  HttpResponse first = admin().get("/admin");
  EXPECT_NE(first.body.find("tv-alert--success"), std::string::npos);
  // The text is decoded from the cookie and then escaped for HTML, so the brackets show as text.
  EXPECT_NE(first.body.find("Settings saved &lt;now&gt;"), std::string::npos);
  // The clearing cookie needs the same Path as the original, or the browser would keep the old
  // one.
  EXPECT_EQ(tvtest::setCookie(first, "tv_admin_flash"), "tv_admin_flash=; Path=/admin; Max-Age=0");
  HttpResponse second = admin().get("/admin");
  EXPECT_EQ(second.body.find("Settings saved"), std::string::npos);
  // A message in the query gets its type from its words and is not cleared.
  HttpResponse q = admin().get("/admin?flash=Upload%20failed");
  // The word "failed" is enough to choose the danger style, as the query carries no type.
  EXPECT_NE(q.body.find("tv-alert--danger"), std::string::npos);
  EXPECT_NE(q.body.find("Upload failed"), std::string::npos);
}

// ---- product agreement ------------------------------------------------------------

TEST_F(AdminServer, ProductAgreementPageBehindTheGate) {
  // Visitors meet the gate.
  EXPECT_EQ(srv().get("/admin/product-agreement").header("Location"), "/login?redirect=%2Fadmin%2Fproduct-agreement");

  // The agreement of the install language, in the console's frame.
  srv().ownDir("install");
  // One line per rule: a heading with an ampersand, inline HTML that stays, four hashes that are
  // not a heading, and a script that must go.
  srv().writeFile("install/product_agreement_en.md",
                  "# Terms & use\r\n\r\nPlain <b>kept</b> line\n#### not a heading\n<script>alert(1)</script>\n");
  // The file without a language suffix is the one read for zh-cn below.
  srv().writeFile("install/product_agreement.md", "协议\n没有标记 <i>");
  HttpResponse en = admin().get("/admin/product-agreement?lang=en");
  ASSERT_EQ(en.status, 200);
  EXPECT_EQ(en.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(en.body.find("tv-side__link is-active\" href=\"/admin/product-agreement\""), std::string::npos)
      << "the console's menu marks the page";
  EXPECT_NE(en.body.find("<h1>Terms &amp; use</h1>"), std::string::npos);
  EXPECT_NE(en.body.find("Plain <b>kept</b> line"), std::string::npos);
  EXPECT_NE(en.body.find("#### not a heading"), std::string::npos);
  // The opening script tag together with its content is searched for, because the page around it
  // may have scripts of its own.
  EXPECT_EQ(en.body.find("<script>alert(1)"), std::string::npos) << "markup passes the document policy";
  EXPECT_NE(en.body.find("./install/product_agreement_en.md"), std::string::npos) << "the file it read";
  EXPECT_EQ(en.body.find("tv-alert--danger"), std::string::npos);
  // Another language without markup: one escaped block.
  HttpResponse zh = admin().get("/admin/product-agreement?lang=zh-cn");
  // Text without markup is put in one pre element with its line break kept, and the tag in it is
  // escaped.
  EXPECT_NE(zh.body.find("<pre class=\"product-agreement-pre\">协议\n没有标记 &lt;i&gt;</pre>"), std::string::npos);

  // HEAD answers like GET without a body; other methods are refused.
  HttpResponse head = admin().request("HEAD", "/admin/product-agreement");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // A valid token is sent, so the 405 comes from the method and not from the token check.
  HttpResponse post = admin().request("POST", "/admin/product-agreement", {{"X-CSRF-Token", token()}});
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "method not allowed\n");

  // The administrator's own visits are logged and not suspicious.
  Reply log = parseReply(admin().get("/admin/admin-log?format=json"));
  int visits = 0;
  for (const tv::Value& rec : log.json.get("data").get("logs").asList()) {
    if (rec.get("act").text() != "product-agreement") continue;
    ++visits;
    EXPECT_EQ(rec.get("is_suspicious"), tv::Value(false)) << tv::json::encode(rec);
  }
  // The visitor's request at the top of the test was stopped at the gate and is not among the
  // four.
  EXPECT_EQ(visits, 4);  // the two pages, HEAD and the refused POST

  // Without the file the page says so instead of the agreement.
  for (const char* name : {"install/product_agreement_en.md", "install/product_agreement.md"}) {
    // Both files have to go, so that the general one cannot take the place of the English one.
    ASSERT_EQ(::unlink((srv().dir() + "/" + name).c_str()), 0) << name;
  }
  HttpResponse missing = admin().get("/admin/product-agreement?lang=en");
  // A missing file is a state the page explains in an alert, not an HTTP error; the container of
  // the text is then left out.
  EXPECT_EQ(missing.status, 200);
  EXPECT_NE(
      missing.body.find("tv-alert tv-alert--danger\" role=\"alert\">The product agreement file could not be read."),
      std::string::npos);
  EXPECT_EQ(missing.body.find("data-agreement-body"), std::string::npos);
}

// ---- dashboard -----------------------------------------------------------------

TEST_F(AdminServer, DashboardCountsSeededRows) {
  // Called first so that the administrator's account exists; together with u2 it gives the 2 users
  // expected below.
  admin();
  addUser("u2", "u2@example.com", bcrypt("User#Pass12"));
  int seeded = 0;
  // Inserts one document with the columns the dashboard sums up. seeded numbers the slugs s1, s2
  // and so on to keep the paths distinct.
  auto doc = [&](const char* title, int status, int audit, int views, int likes, int64_t updated) {
    // Each at a path of its own: a project holds one document per path.
    auto ins = db().InsertPrepared(
        "INSERT INTO tv_documents (title, slug, status, audit_status, view_count, like_count, updated_at) VALUES (?, "
        "?, ?, ?, ?, ?, ?)",
        {title ? tv::Value(title) : tv::Value(""), tv::Value("s" + std::to_string(++seeded)), status, audit, views,
         likes, updated});
    // ASSERT leaves only the lambda, not the test, so after a failed insert the counts below fail
    // as well.
    ASSERT_TRUE(ins.ok()) << ins.err.message();
  };
  doc("Published", 1, 1, 10, 2, 1000);
  doc("Pending", 1, 0, 5, 1, 2000);
  doc("Draft", 0, 0, 0, 0, 0);
  doc("Rejected", 1, 2, 1, 0, 3000);
  doc(nullptr, 1, 1, 0, 0, 4000);  // an empty stored title stays empty
  ASSERT_TRUE(
      db().InsertPrepared("INSERT INTO tv_directories (parent_id, slug, name) VALUES (0, 'a', 'A'), (0, 'b', 'B')", {})
          .ok());
  ASSERT_TRUE(db().InsertPrepared("INSERT INTO tv_directories (parent_id, slug, name) VALUES (1, 'c', 'C')", {}).ok());

  HttpResponse h = admin().get("/admin");
  ASSERT_EQ(h.status, 200);
  // Reads the text between the marker and the next tag. A missing marker gives "?", which matches
  // no expected number.
  auto stat = [&](const std::string& key) {
    std::string marker = "data-stat=\"" + key + "\">";
    size_t at = h.body.find(marker);
    if (at == std::string::npos) return std::string("?");
    at += marker.size();
    return h.body.substr(at, h.body.find('<', at) - at);
  };
  EXPECT_EQ(stat("users"), "2");
  EXPECT_EQ(stat("documents"), "5");
  // Published needs status 1 and audit 1: the first document and the untitled one.
  EXPECT_EQ(stat("published"), "2");
  // Pending goes by audit 0 alone, so the draft is counted here as well as under drafts.
  EXPECT_EQ(stat("pending"), "2");
  EXPECT_EQ(stat("drafts"), "1");
  EXPECT_EQ(stat("rejected"), "1");
  // 10 + 5 + 0 + 1 + 0 = 16 views over all five documents, whatever their status; likes are 2 + 1
  // = 3 in the same way.
  EXPECT_EQ(stat("views"), "16");
  EXPECT_EQ(stat("likes"), "3");
  // Of the three directories only the two with parent 0 count as categories.
  EXPECT_EQ(stat("categories"), "2");
  // The four changed last, newest first; the draft changed at 0 is the fifth.
  size_t untitled = h.body.find("(no title)"), rejected = h.body.find("<td class=\"tv-break\">Rejected</td>"),
         pending = h.body.find("<td class=\"tv-break\">Pending</td>");
  EXPECT_NE(untitled, std::string::npos);
  EXPECT_NE(rejected, std::string::npos);
  // Comparing offsets in the page checks the order: changed at 4000, then 3000, then 2000.
  EXPECT_LT(untitled, rejected);
  EXPECT_LT(rejected, pending);
  // The table cell is searched for, not the bare word, which could also stand in a label of the
  // page.
  EXPECT_EQ(h.body.find("<td class=\"tv-break\">Draft</td>"), std::string::npos);
}

// ---- site configuration ------------------------------------------------------------

TEST_F(AdminServer, SiteConfigurationReadSaveAndRefusals) {
  Reply got = adminJSON("GET", "/admin/site-config-get");
  ASSERT_TRUE(got.success()) << got.message();
  const tv::Value& cfg = got.json.get("data").get("config");
  // The secret generated at start-up is only shown as set.
  EXPECT_EQ(cfg.get("token").get("secret").text(), "***");
  EXPECT_EQ(cfg.get("admin").get("username").text(), kAdminName);
  EXPECT_EQ(cfg.get("app").get("logo_icon_size"), tv::Value(28));

  // Builds a complete settings body. The app argument is raw JSON spliced in after the name, so it
  // must start with a comma. The expire value 0 and the underscore in zh_cn are there for the
  // checks of the saved file.
  auto body = [](const std::string& app, const std::string& secret) {
    return R"({"app":{"name":"Docs Hub")" + app + R"(},"token":{"secret":")" + secret +
           R"(","expire":0},"language":{"default":"zh_cn","enable_switch":true}})";
  };
  // Each body breaks one rule just past its edge where there is one: a secret of 15 characters
  // against 16, and keywords of 257 against 256.
  struct Case {
    std::string body;
    std::string message;
  } refusals[] = {
      {body("", "short-secret-15"), "Token secret must be at least 16 characters."},
      {body("", ""), "Token secret is required."},
      {body(R"(,"custom_meta_html":"<script>alert(1)</script>")", "***"), "Head Meta HTML validation failed: "},
      {body(R"(,"logo_type":"image","logo":"/cache/logo/user_logo.png")", "***"), "Please upload a public logo image."},
      {body(R"(,"keywords":")" + std::string(257, 'k') + "\"", "***"), "SEO Keywords cannot exceed 256 characters."},
      {R"({"app":{"name":""}})", "Site name is required."},
      {R"({"app":{"name":5}})", "Failed to parse parameters: "},
  };
  for (const auto& c : refusals) {
    Reply r = adminJSON("POST", "/admin/site-config-save", c.body);
    EXPECT_FALSE(r.success()) << c.body;
    // Only the beginning is compared, since some messages continue with details after the colon.
    EXPECT_EQ(r.message().substr(0, c.message.size()), c.message) << c.body;
  }
  // Without the token nothing is saved.
  Reply noToken = adminJSON("POST", "/admin/site-config-save", body("", "***"), false);
  EXPECT_EQ(noToken.message(), "Invalid security token. Please refresh the page and try again.");

  std::string secretBefore = tv::str::trimSpace(srv().readFile("cache/site_settings.json")).empty() ? "" : "x";
  Reply ok = adminJSON(
      "POST", "/admin/site-config-save",
      body(R"(,"keywords":")" + std::string(256, 'k') + R"(","logo_icon_size":60,"logo_type":"Image")", "***"));
  // This body has keywords of exactly 256 characters, the longest accepted.
  ASSERT_TRUE(ok.success()) << ok.message();
  EXPECT_EQ(ok.message(), "Site configuration saved successfully.");
  tv::Value saved;
  ASSERT_TRUE(tv::json::parse(srv().readFile("cache/site_settings.json"), saved));
  EXPECT_EQ(saved.get("app").get("name").text(), "Docs Hub");
  // The size 60 that was sent is above the range and is stored as 48.
  EXPECT_EQ(saved.get("app").get("logo_icon_size"), tv::Value(48));
  // "Image" was sent without a logo and is stored as "text".
  EXPECT_EQ(saved.get("app").get("logo_type").text(), "text");
  // zh_cn is stored in the form with a hyphen and in lower case, and the expire value 0 becomes
  // 3600 on the next line.
  EXPECT_EQ(saved.get("language").get("default").text(), "zh-cn");
  EXPECT_EQ(saved.get("token").get("expire"), tv::Value(3600));
  EXPECT_GE(saved.get("token").get("secret").text().size(), 16u) << "*** keeps the stored secret";
  // The new name shows on the public page at once, without a restart of the server.
  EXPECT_NE(srv().get("/").body.find("Docs Hub"), std::string::npos);
  (void)secretBefore;
}

TEST_F(AdminServer, GeneratedSecretsHaveTheirFormAndAreNotStored) {
  // Kept to compare at the end: generating a secret only proposes one, and the settings file must
  // stay the same byte for byte.
  std::string settings = srv().readFile("cache/site_settings.json");
  std::string a = adminJSON("GET", "/admin/site-config-gen-secret").json.get("data").get("secret").text();
  std::string b = adminJSON("GET", "/admin/site-config-gen-secret").json.get("data").get("secret").text();
  for (const auto& s : {a, b}) {
    // 55 characters are the 7 of the prefix and 48 hexadecimal digits, which the search from
    // offset 7 checks.
    EXPECT_EQ(s.size(), 55u) << s;
    EXPECT_EQ(s.rfind("tolvex_", 0), 0u) << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef", 7), std::string::npos) << s;
  }
  EXPECT_NE(a, b);
  EXPECT_EQ(srv().readFile("cache/site_settings.json"), settings);
}

TEST_F(AdminServer, LogoUploadIsCheckedByItsBytes) {
  Reply up =
      upload("site-config-logo-upload", {{"surface", "", "", "User "}, {"logo", "logo.PNG", "image/png", png(64, 32)}});
  // The surface was sent as "User " and the file as logo.PNG: blanks and case do not matter for
  // either.
  ASSERT_TRUE(up.success()) << up.message();
  EXPECT_EQ(up.json.get("data").get("logo").text(), "/cache/logo/user_logo.png");
  EXPECT_EQ(up.json.get("data").get("surface").text(), "user");
  EXPECT_TRUE(srv().fileExists("cache/logo/user_logo.png"));
  EXPECT_EQ(srv().get("/cache/logo/user_logo.png").status, 200);

  // No surface is given, so the public logo is meant. Name and type claim a GIF while the bytes
  // are PNG, and the stored extension follows the bytes.
  Reply pub = upload("site-config-logo-upload", {{"logo", "brand.gif", "image/gif", png(64, 32)}});
  ASSERT_TRUE(pub.success()) << pub.message();
  EXPECT_EQ(pub.json.get("data").get("logo").text(), "/cache/logo/site_logo.png") << "the bytes name the kind";
  EXPECT_EQ(pub.json.get("data").get("surface").text(), "public");
  // The two surfaces have files of their own; storing one leaves the other in place.
  EXPECT_TRUE(srv().fileExists("cache/logo/user_logo.png"));

  // Above the server's in-memory part size: the part is spilled to disk and
  // still stored whole.
  std::string large = png(64, 32, 1536 * 1024);
  // 1536 KB of padding is large enough to be spilled and still under the 2 MB limit.
  Reply big = upload("site-config-logo-upload", {{"logo", "large.png", "image/png", large}});
  ASSERT_TRUE(big.success()) << big.message();
  // The new file replaces the earlier public logo, and comparing the full content would show a cut
  // or a shifted part.
  EXPECT_EQ(srv().readFile("cache/logo/site_logo.png"), large);

  // The first two cases together show that name and bytes must both be acceptable. The last has 2
  // MB of padding plus the 29 header bytes and so is just over the limit.
  struct Case {
    Part part;
    std::string message;
  } refusals[] = {
      {{"logo", "logo.png", "image/png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
       "Only PNG, JPG, GIF, WebP images are allowed."},
      {{"logo", "logo.svg", "image/svg+xml", png(8, 8)}, "Only PNG, JPG, GIF, WebP images are allowed."},
      {{"logo", "logo.png", "image/png", ""}, "Uploaded file is empty."},
      {{"other", "logo.png", "image/png", png(8, 8)}, "Please select a logo image."},
      {{"logo", "logo.png", "image/png", png(8, 8, 2 * 1024 * 1024)}, "Image is too large (max 2MB)."},
  };
  for (const auto& c : refusals) {
    Reply r = upload("site-config-logo-upload", {c.part});
    EXPECT_FALSE(r.success()) << c.part.filename;
    EXPECT_EQ(r.message(), c.message) << c.part.filename;
  }
  // A refused upload must leave no file behind.
  EXPECT_FALSE(srv().fileExists("cache/logo/site_logo.svg"));
  EXPECT_EQ(parseReply(admin().request("GET", "/admin/site-config-logo-upload")).message(), "Invalid request method.");
}

// ---- navigation ----------------------------------------------------------------------

TEST_F(AdminServer, NavigationSavedReplacesTheListAndShowsInTheHeader) {
  // The entries cover blanks to trim, an order that differs from the sequence sent, two equal
  // orders, a hidden link and an unknown target.
  std::string body = R"({"config":{"top_nav":{"links":[
    {"text":" Guides ","url":" /guides ","order":2,"visible":true,"target":"_blank"},
    {"text":"Hidden","url":"/hidden","order":1,"visible":false,"show_in_user_top":true,"target":"_self"},
    {"text":"Blog","url":"/blog","order":2,"visible":true,"target":"other"}]}}})";
  Reply saved = adminJSON("POST", "/admin/nav-config-save", body);
  ASSERT_TRUE(saved.success()) << saved.message();
  EXPECT_EQ(saved.message(), "Configuration saved successfully.");

  // The list is read back through the doc-config address, which returns the same navigation under
  // top_nav.
  Reply got = adminJSON("GET", "/admin/doc-config-get");
  const tv::Value& cfg = got.json.get("data").get("config");
  EXPECT_EQ(cfg.get("default_directory").text(), "doc");
  EXPECT_EQ(cfg.get("directories"), tv::Value(tv::Map{}));
  const tv::Value& links = cfg.get("top_nav").get("links");
  ASSERT_EQ(links.size(), 3u);
  // Sorted by order, "Hidden" with 1 comes first. Guides and Blog both have 2 and keep the
  // sequence in which they were sent.
  EXPECT_EQ(links.at(0).get("text").text(), "Hidden");
  EXPECT_EQ(links.at(1).get("text").text(), "Guides");
  EXPECT_EQ(links.at(1).get("target").text(), "_blank");
  // The unknown target "other" falls back to opening in the same window.
  EXPECT_EQ(links.at(2).get("target").text(), "_self");
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links WHERE open_in = 'new_tab'"), 1);

  std::string home = srv().get("/").body;
  size_t guides = home.find("href=\"/guides\""), blog = home.find("href=\"/blog\"");
  EXPECT_NE(guides, std::string::npos);
  EXPECT_NE(blog, std::string::npos);
  // The public header keeps the stored sequence, while the hidden link must be missing from it.
  EXPECT_LT(guides, blog);
  EXPECT_EQ(home.find("/hidden"), std::string::npos);

  // A config without links leaves no current link; no config is refused.
  EXPECT_TRUE(adminJSON("POST", "/admin/nav-config-save", R"({"config":{}})").success());
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links WHERE status = 1"), 0);
  // The three rows are still there: a save takes old links out of use through their status and
  // does not delete them.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_top_nav_links"), 3);
  // An empty config object clears the list, but a missing one is an error, so a malformed request
  // cannot wipe the navigation.
  EXPECT_EQ(adminJSON("POST", "/admin/nav-config-save", "{}").message(), "Config data cannot be empty.");
  EXPECT_EQ(adminJSON("POST", "/admin/nav-config-save", "[").message().rfind("Failed to parse parameters: ", 0), 0u);
  EXPECT_EQ(srv().get("/").body.find("href=\"/guides\""), std::string::npos);
}

// ---- favicon -------------------------------------------------------------------------

TEST_F(AdminServer, FaviconUploadSizesServingAndReset) {
  // A minimal default icon of 22 bytes: an ICO header announcing one image, given with its length
  // because of the zero bytes, and 16 bytes of filler.
  srv().writeFile("favicon.ico", std::string("\0\0\1\0\1\0", 6) + std::string(16, '\x10'));
  HttpResponse def = srv().get("/favicon.ico");
  EXPECT_EQ(def.status, 200);
  EXPECT_EQ(def.header("Content-Type"), "image/x-icon");
  EXPECT_EQ(def.header("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(def.header("Last-Modified"), "");
  HttpResponse post = srv().request("POST", "/favicon.ico");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  EXPECT_EQ(post.body, "Method Not Allowed\n");
  HttpResponse range = srv().get("/favicon.ico", {{"Range", "bytes=0-9"}});
  // The range 0-9 includes both ends, hence 10 of the 22 bytes.
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 10u);

  // The 15×300 image breaks both size limits and is reported as too small, so the lower limit is
  // checked first. In the last case 131072 bytes of padding are exactly 128 KB, and the header
  // takes the file over it.
  struct Case {
    std::string data;
    std::string message;
  } refusals[] = {
      {png(15, 300), "favicon is too small (min 16×16 px, got 15×300)"},
      {png(512, 512), "favicon is too large (max 256×256 px, got 512×512)"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "Only ICO, PNG, JPG, GIF or WEBP images are allowed."},
      {png(32, 32, 131072), "Favicon is too large (max 128KB)."},
  };
  for (const auto& c : refusals) {
    // Name and type are the same acceptable ones in each case, which leaves the content as the
    // reason for the refusal.
    Reply r = upload("favicon-upload", {{"favicon", "icon.png", "image/png", c.data}});
    EXPECT_EQ(r.message(), c.message);
  }
  // Sent as an .ico file with PNG bytes: the type and the stored extension checked below follow
  // the bytes.
  Reply up = upload("favicon-upload", {{"favicon", "icon.ico", "image/x-icon", png(32, 32)}});
  ASSERT_TRUE(up.success()) << up.message();
  const tv::Value& d = up.json.get("data");
  EXPECT_EQ(d.get("type").text(), "image/png");
  EXPECT_EQ(d.get("custom"), tv::Value(true));
  // The address carries the revision, so a browser fetches the new icon despite the day of caching
  // allowed above.
  EXPECT_EQ(d.get("href").text(), "/favicon.ico?v=" + d.get("revision").text());
  std::string url = d.get("url").text();
  EXPECT_EQ(url.rfind("/cache/favicon/favicon_", 0), 0u);
  EXPECT_EQ(url.substr(url.size() - 4), ".png");
  HttpResponse custom = srv().get("/favicon.ico");
  EXPECT_EQ(custom.header("Content-Type"), "image/png");
  EXPECT_EQ(custom.body, png(32, 32));
  // Public pages link to the address with the new revision as well.
  EXPECT_NE(srv().get("/").body.find("/favicon.ico?v=" + d.get("revision").text()), std::string::npos);

  Reply reset = parseReply(admin().request("POST", "/admin/favicon-clear", {{"X-CSRF-Token", token()}}));
  ASSERT_TRUE(reset.success()) << reset.message();
  EXPECT_EQ(reset.message(), "Favicon restored to default.");
  EXPECT_EQ(reset.json.get("data").get("type").text(), "image/x-icon");
  // Dropping the leading slash turns the URL into a path below the server's directory. The reset
  // removes the uploaded file as well as the setting.
  EXPECT_FALSE(srv().fileExists(url.substr(1)));
  EXPECT_EQ(srv().get("/favicon.ico").header("Content-Type"), "image/x-icon");
}

// ---- schema endpoints ----------------------------------------------------------------

TEST_F(AdminServer, SchemaStatusListsPendingFilesAndMigrateAppliesThem) {
  srv().ownDir("migrations");
  // One version in two dialects. The server runs on MariaDB, so just the .mysql file may be listed
  // as pending, and __PREFIX__ has to become tv_.
  srv().writeFile("migrations/0901_admin_probe.mysql.sql", "CREATE TABLE __PREFIX__admin_probe (id INT);\n");
  srv().writeFile("migrations/0901_admin_probe.sqlite.sql", "CREATE TABLE __PREFIX__admin_probe (id INTEGER);\n");
  Reply st = adminJSON("GET", "/admin/schema-status");
  ASSERT_TRUE(st.success()) << st.message();
  const tv::Value& pending = st.json.get("data").get("schema").get("pending");
  ASSERT_EQ(pending.size(), 1u);
  // The version is the number at the start of the filename without its zero: 0901 gives 901.
  EXPECT_EQ(pending.at(0).get("version"), tv::Value(901));
  EXPECT_EQ(pending.at(0).get("filename").text(), "0901_admin_probe.mysql.sql");
  // The status address is for reading, so a post is refused even with a valid token.
  EXPECT_EQ(admin().request("POST", "/admin/schema-status", {{"X-CSRF-Token", token()}}).status, 405);

  Reply run = adminJSON("POST", "/admin/schema-migrate");
  ASSERT_TRUE(run.success()) << run.message();
  EXPECT_EQ(run.message(), "数据库升级完成");
  EXPECT_EQ(run.json.get("data").get("applied"), tv::Value::list({901}));
  EXPECT_EQ(run.json.get("data").get("schema").get("schema_current"), tv::Value(901));
  // The count is 0 either way for an empty table; the point is that the query succeeds, because
  // countRows reports an error if the table does not exist.
  EXPECT_EQ(countRows("SELECT COUNT(*) FROM tv_admin_probe"), 0);

  Reply again = adminJSON("POST", "/admin/schema-migrate");
  EXPECT_EQ(again.message(), "数据库已是最新");
  // With nothing left to do, applied is null and not an empty list, which a caller has to allow
  // for.
  EXPECT_TRUE(again.json.get("data").get("applied").isNull());
  // Migrating changes the schema, so opening its address with GET is refused.
  EXPECT_EQ(admin().get("/admin/schema-migrate").status, 405);
}

}  // namespace
