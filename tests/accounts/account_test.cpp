// The account actions in process, without a database: redirect targets, the
// captcha actions and their key rule, which posts use a captcha up and which
// leave it, the dispatch, and the admin activity log file.
#include <gtest/gtest.h>

#include <unistd.h>
#include <set>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/admin_log.h"
#include "accounts/captcha.h"
#include "accounts/handlers.h"
#include "accounts/pages.h"
#include "accounts/rules.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "db/database.h"

namespace acc = tv::accounts;
namespace fs = std::filesystem;

namespace {

// Builds a request by hand, with no server behind it. A query reaches both the target, after a
// "?", and the parsed query, so the two agree. Form fields are escaped and joined with "&" in the
// order given. Body and Content-Type are set only when there are fields, which lets a test supply
// a body of another type itself.
tv::http::Request request(const std::string& method, const std::string& path, const std::string& query = "",
                          const std::vector<std::pair<std::string, std::string>>& form = {}) {
  tv::http::Request r;
  r.method = method;
  r.path = path;
  r.target = path + (query.empty() ? "" : "?" + query);
  r.setRawQuery(query);
  // CaptchaPictureUnderTheSessionHeaderOrARandomKey looks for this address in the keys it gets
  // back, so change both together.
  r.remoteAddr = "127.0.0.1:40000";
  r.host = "127.0.0.1:7778";
  if (!form.empty()) {
    std::string body;
    for (const auto& [k, v] : form) {
      if (!body.empty()) body += "&";
      body += tv::url::queryEscape(k) + "=" + tv::url::queryEscape(v);
    }
    r.body = body;
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
  }
  return r;
}

tv::Value replyOf(const tv::http::ResponseWriter& w) {
  tv::Value v;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. The
  // body is printed on failure, which shows an HTML or empty reply at once.
  EXPECT_TRUE(tv::json::parse(w.body(), v)) << w.body();
  return v;
}

std::string messageOf(const tv::http::ResponseWriter& w) { return replyOf(w).get("message").text(); }

// Issues a captcha under key through the action and returns its code from the store.
std::string issue(const std::string& key) {
  // The key travels in X-Session-ID. It is honoured only while it is free, because a key in use is
  // answered with a random one. The store is shared by every test in the process, so each test
  // needs key names of its own.
  auto r = request("GET", "/login", "act=captcha");
  r.header.set("X-Session-ID", key);
  tv::http::ResponseWriter w;
  acc::AccountHandler(w, r, "captcha");
  EXPECT_EQ(w.status(), 200);
  std::string code;
  // Reading with Get leaves the captcha in place, so the caller can still post the code
  // afterwards.
  EXPECT_TRUE(acc::GetCaptchaStore().Get(key, code)) << key;
  return code;
}

// False means used up, expired or never issued alike, so the answer tells something only about a
// key that went through issue() first.
bool stillStored(const std::string& key) {
  std::string code;
  return acc::GetCaptchaStore().Get(key, code);
}

class NoDatabase : public ::testing::Test {
 protected:
  // With no database, a post that passes the field and captcha checks ends in "Database connection
  // failed.". The tests use that message as proof of how far a post got.
  void SetUp() override { tv::db::SetDB(nullptr); }
};

}  // namespace

// The target is trimmed and decoded before it is judged, and the decoded form is what comes back:
// "%2Fdocs%2Fa" gives "/docs/a". Backslashes count as slashes because browsers read them so in web
// addresses, which turns "/\evil.com" into another host. Tabs and line breaks are refused in plain
// and in escaped form.
TEST(SanitizeAuthRedirect, LocalPathsPassEverythingElseGetsTheDefault) {
  struct Case {
    const char* target;
    const char* want;
  } cases[] = {
      {"", "/user"},
      {"/docs/a?x=1", "/docs/a?x=1"},
      {"/", "/"},
      {"  /user/profile  ", "/user/profile"},
      {"%2Fdocs%2Fa", "/docs/a"},
      {"//evil.com", "/user"},
      {"/\\evil.com", "/user"},
      {"%2F%2Fevil.com", "/user"},  // decoded first, then refused
      {"%2F%5Cevil.com", "/user"},
      {"https://evil.com/x", "/user"},
      {"http:/evil.com", "/user"},
      {"evil.com", "/user"},
      {"javascript:alert(1)", "/user"},
      {"/a\tb", "/user"},
      {"/a%0d%0aSet-Cookie:x=1", "/user"},
      {"/a%09b", "/user"},
      {"/docs/a+b", "/docs/a b"},          // a "+" is a space in a query value
      {"/bad%zzescape", "/bad%zzescape"},  // undecodable: used as sent
      // Local as sent, but the redirect helper's cleaning would make them
      // "/\evil.com": refused.
      {"/./%5Cevil.com/phish", "/user"},
      {"/a/..%2F%5Cevil.com", "/user"},
      {"/./\\evil.com", "/user"},
      {"/.//evil.com", "/.//evil.com"},  // cleans to "/evil.com", a local path
  };
  for (const auto& c : cases) EXPECT_EQ(acc::sanitizeAuthRedirect(c.target, "/user"), c.want) << c.target;
  // The default is handed back as given, even when it is empty; no built-in path takes its place.
  EXPECT_EQ(acc::sanitizeAuthRedirect("//x", ""), "");
}

TEST_F(NoDatabase, CaptchaPictureUnderTheSessionHeaderOrARandomKey) {
  auto r = request("GET", "/login", "act=captcha");
  // The blanks around the key are deliberate: they show that the header value is neither trimmed
  // on the way into the store nor in the reply.
  r.header.set("X-Session-ID", " page-1 ");
  tv::http::ResponseWriter w;
  acc::AccountHandler(w, r, "captcha");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().get("Content-Type"), "application/json");
  tv::Value v = replyOf(w);
  // Compared as a JSON value, so the text "true" or the number 1 would fail here.
  EXPECT_EQ(v.get("success"), tv::Value(true));
  EXPECT_EQ(v.get("key").text(), " page-1 ");  // taken unchanged
  EXPECT_FALSE(v.contains("message"));
  EXPECT_EQ(v.get("image").text().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_TRUE(stillStored(" page-1 "));
  std::string first;
  ASSERT_TRUE(acc::GetCaptchaStore().Get(" page-1 ", first));

  // Without the header, or naming a key in use: a random key of its own each
  // time; the captcha under the named key stays as it was.
  std::set<std::string> keys;
  // Two rounds without the header and one naming the key that is already taken. All three must end
  // in a fresh random key.
  for (bool named : {false, false, true}) {
    auto q = request("GET", "/login", "act=captcha");
    if (named) q.header.set("X-Session-ID", " page-1 ");
    tv::http::ResponseWriter out;
    acc::AccountHandler(out, q, "captcha");
    std::string key = replyOf(out).get("key").text();
    // 33 characters are the letter "c" and 32 hex digits.
    EXPECT_EQ(key.size(), 33u) << key;
    // The key goes back to the page, so it must not be built from the client's address.
    EXPECT_EQ(key.find("127.0.0.1"), std::string::npos) << key;
    EXPECT_TRUE(keys.insert(key).second) << key;
    EXPECT_TRUE(stillStored(key)) << key;
  }
  std::string now;
  ASSERT_TRUE(acc::GetCaptchaStore().Get(" page-1 ", now));
  // Had the third round overwritten the captcha, the page that owns the key would show a picture
  // that no longer matches its code.
  EXPECT_EQ(now, first);
}

// A stored captcha allows five comparisons in all, and the fifth removes it. This table makes four
// under "check-1": one wrong and three right. The rows with an empty field or an unknown key
// compare nothing. One more comparing row would use the captcha up and fail the last line of the
// test.
TEST_F(NoDatabase, CheckCaptchaMessagesAndItNeverConsumes) {
  std::string code = issue("check-1");
  // The code is random, so the wrong guess is picked to differ from it: "AAAA", or "BBBB" should
  // the code itself be "AAAA".
  struct Case {
    std::string captcha, key;
    bool success;
    const char* message;
  } cases[] = {
      {"", "check-1", false, "Verification code cannot be empty."},
      {code, "", false, "Verification code cannot be empty."},
      {code, "no-such-key", false, "Verification code has expired, please refresh."},
      {code == "AAAA" ? "BBBB" : "AAAA", "check-1", false, "Verification code is incorrect."},
      {code, "check-1", true, "Verification code is correct."},
      {" " + tv::str::toLower(code) + " ", "check-1", true, "Verification code is correct."},
      {code, "check-1", true, "Verification code is correct."},                     // still there
      {code, " check-1", false, "Verification code has expired, please refresh."},  // key not trimmed
  };
  // The typed code is trimmed and upper-cased before the comparison, while the key is looked up
  // exactly as sent.
  for (const auto& c : cases) {
    auto r = request("POST", "/login", "act=check_captcha", {{"captcha", c.captcha}, {"captcha_key", c.key}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "check_captcha");
    tv::Value v = replyOf(w);
    EXPECT_EQ(v.get("success"), tv::Value(c.success)) << c.captcha << "/" << c.key;
    EXPECT_EQ(v.get("message").text(), c.message) << c.captcha << "/" << c.key;
  }
  EXPECT_TRUE(stillStored("check-1"));
}

// Follows the order of checks in a form post: the fields first, then the captcha, then the
// database. A post stopped by its fields leaves the captcha alone, and one that gets as far as
// comparing it uses it up, right or wrong.
TEST_F(NoDatabase, FormCaptchaIsUsedUpOnlyOncePostsReachIt) {
  // Sign-in with an empty password: the captcha stays.
  std::string code = issue("login-empty");
  {
    auto r = request("POST", "/login", "",
                     {{"username", "alice"}, {"password", ""}, {"captcha", code}, {"captcha_key", "login-empty"}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "login");
    EXPECT_EQ(messageOf(w), "Username and password cannot be empty.");
    EXPECT_EQ(w.header().get("Content-Type"), "application/json");
    EXPECT_TRUE(stillStored("login-empty"));
  }
  // The form's captcha messages; a found captcha goes either way.
  struct Case {
    std::string captcha, key;
    const char* message;
    bool consumed;
  } cases[] = {
      {"", "login-empty", "Please enter the verification code.", false},
      {code, "  ", "Please enter the verification code.", false},
      {code, "gone", "Verification code has expired, please refresh.", false},
      {code == "ZZZZ" ? "YYYY" : "ZZZZ", " login-empty ", "Verification code is incorrect.", true},
  };
  // All rows work on the one captcha issued above, so their order matters. The first three leave
  // it stored and the last one ends it; a row added after that would find it gone. The last key
  // has blanks around it and is still found, so here, unlike in check_captcha, the key is trimmed.
  for (const auto& c : cases) {
    auto r = request("POST", "/login", "",
                     {{"username", "alice"}, {"password", "secret1"}, {"captcha", c.captcha}, {"captcha_key", c.key}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "login");
    EXPECT_EQ(messageOf(w), c.message) << c.captcha << "/" << c.key;
    EXPECT_EQ(stillStored("login-empty"), !c.consumed) << c.message;
  }

  // A right captcha without a database: used up, then the database message.
  code = issue("login-nodb");
  {
    // The lower-cased code must pass as well, which shows that sign-in normalises it as
    // check_captcha does.
    auto r = request("POST", "/login", "",
                     {{"username", " alice "},
                      {"password", "secret1"},
                      {"captcha", tv::str::toLower(code)},
                      {"captcha_key", "login-nodb"}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "login");
    EXPECT_EQ(messageOf(w), "Database connection failed.");
    // The captcha is gone although the sign-in got no further, so another try needs a new picture.
    EXPECT_FALSE(stillStored("login-nodb"));
  }

  // Registration: a field error keeps the captcha for the corrected post.
  code = issue("reg-1");
  {
    // Only the two passwords differ. The captcha is right, so the message shows that the fields
    // are judged before it.
    auto r = request("POST", "/register", "",
                     {{"username", "bob"},
                      {"email", "bob@example.com"},
                      {"password", "secret1"},
                      {"confirm_password", "secret2"},
                      {"captcha", code},
                      {"captcha_key", "reg-1"}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "register");
    EXPECT_EQ(messageOf(w), "Passwords do not match.");
    EXPECT_TRUE(stillStored("reg-1"));
  }
  {
    // The same code and key again, with the passwords now equal. This works only because the first
    // post left the captcha untouched.
    auto r = request("POST", "/register", "",
                     {{"username", "bob"},
                      {"email", "bob@example.com"},
                      {"password", "secret1"},
                      {"confirm_password", "secret1"},
                      {"captcha", code},
                      {"captcha_key", "reg-1"}});
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, "register");
    EXPECT_EQ(messageOf(w), "Database connection failed.");
    EXPECT_FALSE(stillStored("reg-1"));
  }
}

// The fields must be found in a multipart body just as in a URL-encoded one. If either went
// unread, the reply would be the "cannot be empty" message.
TEST_F(NoDatabase, MultipartFormsAreRead) {
  std::string code = issue("multi-1");
  // Built without form fields, so body and Content-Type are still free to be set below. The query
  // names no action either: the handler goes by its third argument.
  auto r = request("POST", "/login");
  std::string b = "XyZb0und";
  // One part is a line of "--" and the boundary, its header, an empty line and the value. The line
  // break after the value belongs to the next delimiter and not to the value.
  auto part = [&](const std::string& name, const std::string& value) {
    return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // The closing delimiter carries two more dashes after the boundary; the header below names the
  // boundary without any.
  r.body = part("captcha", code) + part("captcha_key", "multi-1") + "--" + b + "--\r\n";
  r.header.set("Content-Type", "multipart/form-data; boundary=" + b);
  tv::http::ResponseWriter w;
  acc::AccountHandler(w, r, "check_captcha");
  EXPECT_EQ(messageOf(w), "Verification code is correct.");
}

TEST_F(NoDatabase, UnknownActsGoToTheSignInPage) {
  // "LOGIN" is here because action names are matched with their case: only "login" signs in.
  for (const char* act : {"", "other", "LOGIN"}) {
    auto r = request("GET", "/account");
    tv::http::ResponseWriter w;
    acc::AccountHandler(w, r, act);
    EXPECT_EQ(w.status(), 302) << act;
    EXPECT_EQ(w.header().get("Location"), "/login") << act;
  }
}

// ---- admin activity log ----

TEST(MaskSecretQuery, PasswordValuesNeverReachTheLog) {
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"", ""},
      {"act=login", "act=login"},
      {"password=hunter2", "password=***"},
      {"a=1&PassWord=x%20y&b=2", "a=1&PassWord=***&b=2"},
      {"pwd=1&passwd=2&confirm_password=3&new_pwd=4", "pwd=***&passwd=***&confirm_password=***&new_pwd=***"},
      {"pass%77ord=secret", "pass%77ord=***"},  // the key is decoded before the test
      {"password", "password"},                 // no value to hide
      {"x=password", "x=password"},             // only keys decide
      {"a=1&&password=&b", "a=1&&password=***&b"},
  };
  // Only values are replaced. Key spelling, escapes and empty pairs come back as they were, so
  // "a=1&&password=&b" keeps its double "&". An empty password is masked too, and the log does not
  // tell that it was empty.
  for (const auto& c : cases) EXPECT_EQ(acc::maskSecretQuery(c.raw), c.want) << c.raw;
}

class AdminLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side out of each other's folder. Anything
    // left under the same name by an earlier run is removed first. The folder is not created here,
    // so the first test also shows that writing a record makes it.
    dir_ = fs::temp_directory_path() / ("acct_log_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    acc::detail::setAdminLogDirForTesting(dir_.string());
    tv::db::SetDB(nullptr);
  }
  void TearDown() override {
    acc::detail::setAdminLogDirForTesting("");
    fs::remove_all(dir_);
  }
  // Reads the file itself instead of going through loadAdminLogRecords, so a test sees what is
  // really on disk. A missing file gives an empty list.
  std::vector<std::string> lines() const {
    std::ifstream in(dir_ / "admin.log");
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Every record gets the same time text, so the timestamp alone decides the order unless a test
  // changes Time.
  static acc::AdminLogRecord rec(int64_t ts, const std::string& act) {
    acc::AdminLogRecord r;
    r.Time = "2026-01-01 00:00:00";
    r.Timestamp = ts;
    r.Act = act;
    r.Username = "guest";
    return r;
  }
  fs::path dir_;
};

TEST_F(AdminLogFile, WriteAdminLogRecordsTheRequestWithSecretsMasked) {
  // The query says act=login while the call below passes "login_failed"; the record must carry the
  // latter as its action. The escaped "%2F" must stay escaped in the logged query.
  auto r = request("POST", "/login", "act=login&password=hunter22&x=%2F");
  r.header.set("User-Agent", "probe/1.0");
  r.header.set("X-Forwarded-For", "203.0.113.7");
  acc::writeAdminLog(r, "login_failed");
  auto ls = lines();
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0].find("hunter22"), std::string::npos) << ls[0];
  // Keys in record order.
  std::string l = ls[0];
  std::vector<size_t> pos;
  for (const char* k :
       {"\"time\":", "\"ts\":", "\"username\":\"guest\"", "\"ip\":\"203.0.113.7\"", "\"act\":\"login_failed\"",
        "\"method\":\"POST\"", "\"path\":\"/login\"", "\"user_agent\":\"probe/1.0\"",
        "\"query\":\"act=login\\u0026password=***\\u0026x=%2F\"", "\"is_suspicious\":false"}) {
    // A key that is missing gives npos, the largest size_t. As the last entry it would still pass
    // the sorted check below, so each position is tested on its own as well.
    pos.push_back(l.find(k));
    EXPECT_NE(pos.back(), std::string::npos) << k << " in " << l;
  }
  EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end())) << l;
  acc::AdminLogRecord back;
  ASSERT_TRUE(acc::parseAdminLogLine(l, back));
  EXPECT_EQ(back.Act, "login_failed");
  EXPECT_GT(back.Timestamp, 1700000000);
  // 19 is the length of a time such as "2026-01-01 00:00:00".
  EXPECT_EQ(back.Time.size(), 19u);
  // The mask drops the set-id and sticky bits, leaving just the nine permission bits to compare.
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(AdminLogFile, KeepsTheNewestTenAndMergesStrayLogFiles) {
  fs::create_directories(dir_);
  // A stray .log file and a left-over temporary file.
  {
    // The stray file holds one good record, a line that is not JSON and an empty line; the last
    // two must not stop the merge. Both streams are temporaries, closed at the end of their
    // statement, so the content is on disk before the first append.
    std::ofstream(dir_ / "old.log") << acc::encodeAdminLogRecord(rec(5, "stray")) << "\nnot json\n\n";
    std::ofstream(dir_ / "admin.1.tmp") << "x";
  }
  // Twelve records with timestamps 100 to 111, and the stray one with 5, make thirteen. The ten
  // newest are 102 to 111, which are act2 to act11.
  for (int i = 0; i < 12; ++i) acc::appendAdminLogRecord(rec(100 + i, "act" + std::to_string(i)));
  auto recs = acc::loadAdminLogRecords();
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_EQ(recs.front().Act, "act2");
  EXPECT_EQ(recs.back().Act, "act11");
  // The file itself is cut to ten, not just the list that was loaded.
  EXPECT_EQ(lines().size(), 10u);
  EXPECT_FALSE(fs::exists(dir_ / "old.log"));
  EXPECT_FALSE(fs::exists(dir_ / "admin.1.tmp"));
  // Out-of-order timestamps are kept in time order.
  acc::appendAdminLogRecord(rec(50, "late"));
  recs = acc::loadAdminLogRecords();
  EXPECT_EQ(recs.front().Act, "act2");  // 50 is older than all ten: dropped
  // Equal seconds are ordered by the time text.
  acc::AdminLogRecord middle = rec(103, "middle");
  // Same second as act3 but a later time text, so it sorts right behind act3. With eleven records
  // the oldest, act2, drops out, and act3 moves to the front.
  middle.Time = "2026-01-01 00:00:01";
  acc::appendAdminLogRecord(middle);
  recs = acc::loadAdminLogRecords();
  ASSERT_EQ(recs.size(), 10u);
  EXPECT_EQ(recs.front().Act, "act3");
  EXPECT_EQ(recs[1].Act, "middle");
}

// Keys match in any case, unknown keys are skipped and null is accepted for a field. A value of
// the wrong type refuses the whole line: "5" in quotes and 1.5 are both no timestamp.
TEST(AdminLogLine, ParsesOnlyRecordShapedObjects) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {R"({"time":"2026-01-01 10:00:00","ts":5,"act":"x","is_suspicious":true})", true},
      {R"(  {"TS":7,"Act":"y","extra":[1,2]}  )", true},
      {R"({"ts":null,"act":null})", true},
      {"", false},
      {"   ", false},
      {"[1,2]", false},
      {"\"text\"", false},
      {R"({"ts":"5"})", false},
      {R"({"ts":1.5})", false},
      {R"({"act":5})", false},
      {R"({"is_suspicious":"no"})", false},
      {"{broken", false},
  };
  for (const auto& c : cases) {
    acc::AdminLogRecord r;
    EXPECT_EQ(acc::parseAdminLogLine(c.line, r), c.ok) << c.line;
  }
  acc::AdminLogRecord r;
  // The table above checks only the verdict. This shows that an upper-case key also fills its
  // field.
  ASSERT_TRUE(acc::parseAdminLogLine(R"({"TS":7,"Act":"y"})", r));
  EXPECT_EQ(r.Timestamp, 7);
  EXPECT_EQ(r.Act, "y");
}
