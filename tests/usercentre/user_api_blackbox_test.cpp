// The self-service user API (/api?mod=user) against the running server and
// the test MariaDB: dispatch and method refusals, the password change with
// its new session, the profile rules with the nickname window, and the
// favourites list.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/crypto.h"
#include "db/row.h"
#include "docs/publicid.h"
#include "security/password.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::Fields;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Sends real HTTP requests to the server and checks both the JSON replies and the rows left in the
// database. Tests get their accounts from account(), which adds a user whose password is kPassword
// and seeds a session for it, so no login request is made; the administrator test takes its
// session from adminSession() instead. Rows that need a certain age or nickname are written
// straight into the database before the request that depends on them. Tables of cases run in order
// against one account, so a case that saved something by mistake would change the starting point
// of those after it.
constexpr const char* kPassword = "Start#Pass1";
constexpr const char* kPasswordURL = "/api?mod=user&act=password";
constexpr const char* kProfileURL = "/api?mod=user&act=profile";
constexpr const char* kFavoritesURL = "/api?mod=user&act=favorites";

// Whole seconds from the clock of the test process. Times the server stored are compared with it
// with 60 seconds of slack, because the request runs between the two readings.
int64_t nowSeconds() { return static_cast<int64_t>(::time(nullptr)); }

class UserAPI : public tvtest::SiteFixture {
 protected:
  // Holds the user's id, for reading the row back, beside a browser that carries the user's
  // session from one request to the next.
  struct Account {
    int64_t id;
    Browser browser;
  };
  Account account(const std::string& name, int gid = 4) {
    int64_t id = addUser(name, name + "@example.com", bcrypt(kPassword), gid);
    Browser b(srv());
    // The session must be in place before the browser is copied into the returned Account, or the
    // caller would get a visitor.
    b.signInAs(seedSession(id, name));
    return {id, b};
  }
  // A failed statement marks the test as failed but does not stop it, so later mismatches in the
  // same test may only be a consequence. The SQL in the message tells which setup step it was.
  void update(const std::string& sql, const tv::db::Args& args) {
    auto r = db().UpdatePrepared(sql, args);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.err.message();
  }
  // The keys are the form field names the profile action reads. The multipart test walks the same
  // pairs to build its parts by hand.
  static Fields profile(const std::string& user, const std::string& email, const std::string& nick) {
    return {{"username", user}, {"email", email}, {"nickname", nick}};
  }
  // The date a window starting at t ends on, as the server (TZ=UTC) writes it.
  static std::string windowEnd(int64_t t) {
    // 2592000 is 30 * 86400, thirty days in seconds. For a change made 29 days ago the sum lies
    // 86400 seconds ahead of now, which is tomorrow's date.
    std::time_t end = static_cast<std::time_t>(t + 2592000);
    std::tm tm{};
    // Broken down in UTC whatever zone the test process runs in; local time could give a
    // neighbouring date near midnight and not match the server's text.
    gmtime_r(&end, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
  }
};

// The three callers separate the checks: a signed-in user reaches the action and method checks, a
// visitor stops at sign-in, and a disabled account stops after it. The visitor's GET on the
// password action shows the order, since it gets 405 and not 401.
TEST_F(UserAPI, DispatchAndMethodRefusals) {
  Account a = account("dispatcher");
  Browser visitor(srv());
  // The account is disabled but still has a seeded session, so the server knows who is asking and
  // answers 403 instead of 401.
  Account off = account("switchedoff", 0);
  // The who pointers refer to the browsers declared above, which must outlive the table.
  struct Case {
    const char* name;
    Browser* who;
    const char* method;
    const char* target;
    int status;
    const char* message;
  } cases[] = {
      {"unknown action", &a.browser, "GET", "/api?mod=user&act=unknown", 400, "Unknown API action."},
      {"no action", &a.browser, "GET", "/api?mod=user", 400, "Unknown API action."},
      {"action case matters", &a.browser, "GET", "/api?mod=user&act=Favorites", 400, "Unknown API action."},
      {"unknown module", &a.browser, "GET", "/api?mod=other", 400, "Unknown API module."},
      {"module on the query route", &a.browser, "GET", "/?mod=api&act=favorites", 400, "Unknown API module."},
      {"password by GET", &a.browser, "GET", kPasswordURL, 405, "Invalid request method."},
      {"profile by GET", &a.browser, "GET", kProfileURL, 405, "Invalid request method."},
      {"favorites by POST", &a.browser, "POST", kFavoritesURL, 405, "Invalid request method."},
      {"visitor, password", &visitor, "POST", kPasswordURL, 401, "Please sign in first."},
      {"visitor, profile", &visitor, "POST", kProfileURL, 401, "Please sign in first."},
      {"visitor, favorites", &visitor, "GET", kFavoritesURL, 401, "Please sign in first."},
      {"method before sign-in", &visitor, "GET", kPasswordURL, 405, "Invalid request method."},
      {"disabled, password", &off.browser, "POST", kPasswordURL, 403, "Account disabled."},
      {"disabled, profile", &off.browser, "POST", kProfileURL, 403, "Account disabled."},
      {"disabled, favorites", &off.browser, "GET", kFavoritesURL, 403, "Account disabled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No form fields are sent. The 401 and 403 answers for the password and profile actions
    // therefore also show that these checks come before field validation, which would answer 400.
    HttpResponse h = c.who->request(c.method, c.target);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.header("Content-Type"), "application/json");
    // Stops here on an empty body, because calling back() on an empty string is undefined.
    ASSERT_FALSE(h.body.empty());
    EXPECT_EQ(h.body.back(), '\n');
    Reply r = parseReply(h);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
  }
  // Chinese texts come from the language pack; the favourites action keeps English.
  Reply zh = parseReply(visitor.request("POST", kPasswordURL, {{"Accept-Language", "zh-CN"}}));
  EXPECT_EQ(zh.message(), "请先登录。");
  Reply zhFav = parseReply(visitor.request("GET", kFavoritesURL, {{"Accept-Language", "zh-CN"}}));
  EXPECT_EQ(zhFav.message(), "Please sign in first.");
}

// The table follows the order of the checks: missing fields, byte length, new equal to old, then
// the old password against the stored hash. One account serves the whole table, and its hash is
// compared only once, at the end.
TEST_F(UserAPI, PasswordChangeRefusalsInTheirOrder) {
  Account a = account("pwrules");
  tv::Map beforeRow = row(a.id);
  // Taken before the first request, so that the comparison after the loop covers the whole table
  // at once.
  std::string before = tv::db::Row(beforeRow).text("password");
  // Both passwords are sent exactly as written here. "Wrong#Pass9" given twice gets the "must
  // differ" text, so the two typed values are compared before the old one is verified. "éèà" is
  // six bytes in UTF-8 and passes the byte minimum, but it is three characters and fails the later
  // character rule.
  struct Case {
    const char* name;
    const char* oldPw;
    const char* newPw;
    int status;
    const char* message;
  } cases[] = {
      {"old missing", "", "Fresh#Pass2", 400, "Please enter your current password."},
      {"new missing", kPassword, "", 400, "Please enter a new password."},
      {"new of 5 bytes", kPassword, "Ab#12", 400, "The new password needs at least 6 characters."},
      {"new of 33 bytes", kPassword, "Abcdefghij#1234567890123456789012", 400,
       "The new password may have at most 32 characters."},
      {"same, even when wrong", "Wrong#Pass9", "Wrong#Pass9", 400,
       "The new password must differ from the current one."},
      {"old wrong", "Wrong#Pass9", "Fresh#Pass2", 400, "The current password is wrong."},
      {"old not trimmed", " Start#Pass1", "Fresh#Pass2", 400, "The current password is wrong."},
      // The hashing rules refuse what the byte count lets through, with their own texts.
      {"weak", kPassword, "123456", 400, "This password is too easy to guess, please choose a safer one."},
      {"three characters in six bytes", kPassword, "éèà", 400, "The password must be at least 6 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = a.browser.post(kPasswordURL, {{"old_password", c.oldPw}, {"new_password", c.newPw}});
    EXPECT_EQ(r.http.status, c.status);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
    // A refusal must not hand out a new session token.
    EXPECT_EQ(tvtest::cookieValue(r.http, "qm_token"), "");
  }
  tv::Map afterRow = row(a.id);
  // The hash is the same text as before the loop, so no refused request wrote a new one.
  EXPECT_EQ(tv::db::Row(afterRow).text("password"), before);
}

// Two browsers share one session. One of them changes the password and must go on working with its
// new cookies, while the other, still holding the old token, must be sent to the login page.
TEST_F(UserAPI, PasswordChangeIssuesANewSessionAndEndsTheOldOne) {
  Account a = account("pwchanger");
  tvtest::Session old = seedSession(a.id, "pwchanger");
  Browser elsewhere(srv());
  elsewhere.signInAs(old);
  // account() had already signed this browser in with an earlier session. Signing in again puts it
  // on the same token as the other browser, so the later difference between them comes from the
  // password change alone.
  a.browser.signInAs(old);
  // Shows that the second browser is really signed in beforehand; without this the redirect at the
  // end would prove nothing.
  ASSERT_EQ(elsewhere.get("/user").status, 200);

  // The fields may come in the query too; the body wins.
  Reply r = a.browser.post(std::string(kPasswordURL) + "&new_password=ignored",
                           {{"old_password", kPassword}, {"new_password", "Fresh#Pass2"}});
  // The reply body is printed on failure, as it holds the server's reason for the refusal.
  ASSERT_EQ(r.http.status, 200) << r.http.body;
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.json.get("data").text(), "Password changed. Other browsers have been signed out.");
  tv::Map stored = row(a.id);
  // The column holds a hash, so the new password is verified against it and not compared as text.
  // Had the query value won, "ignored" would be the password that matches.
  EXPECT_TRUE(tv::security::VerifyPassword("Fresh#Pass2", tv::db::Row(stored).text("password")));

  std::string token = tvtest::cookieValue(r.http, "qm_token");
  // An empty token would still differ from the old one, so the check below could pass without any
  // cookie having been set.
  ASSERT_FALSE(token.empty());
  EXPECT_NE(token, old.token);
  // The cookie carries the token itself, while the row keeps only its SHA-256 in hex. Comparing
  // the two directly would fail.
  EXPECT_EQ(tv::db::Row(stored).text("login_token"), tv::crypto::sha256Hex(token));
  EXPECT_EQ(tvtest::cookieValue(r.http, "qm_uid"), std::to_string(a.id));

  // This browser keeps working on the new cookies; the old session is over.
  EXPECT_EQ(a.browser.get("/user").status, 200);
  // The redirect carries the page that was asked for, with its slash percent-encoded, so /user
  // becomes %2Fuser.
  HttpResponse ended = elsewhere.get("/user");
  EXPECT_EQ(ended.status, 302);
  EXPECT_EQ(ended.header("Location"), "/login?redirect=%2Fuser");
  // The old password no longer matches.
  Reply again = a.browser.post(kPasswordURL, {{"old_password", kPassword}, {"new_password", "Other#Pass3"}});
  // Here kPassword is the old value again, and the message shows it is refused as the current
  // password after the change.
  EXPECT_EQ(again.message(), "The current password is wrong.");
}

// The administrator's browser holds a second cookie for the console. The password change has to
// renew both, or the console cookie would be left with the token of the session that just ended.
TEST_F(UserAPI, TheAdministratorKeepsTheConsoleSessionAfterAPasswordChange) {
  tvtest::Session s = adminSession();
  Browser b(srv());
  b.signInAs(s, true);
  // The old password must be the one adminSession() gives its account; otherwise the change is
  // refused and the test stops at the next line.
  Reply r = b.post(kPasswordURL, {{"old_password", "Admin#Pass1"}, {"new_password", "Admin#Pass2"}});
  ASSERT_TRUE(r.success()) << r.http.body;
  std::string token = tvtest::cookieValue(r.http, "qm_token");
  // Both cookies carry the same new token, and the request to /admin below shows that the console
  // accepts it.
  EXPECT_EQ(tvtest::cookieValue(r.http, "qm_admin_token"), token);
  EXPECT_EQ(b.get("/admin").status, 200);
}

TEST_F(UserAPI, ProfileFieldsMayComeAsMultipart) {
  Account a = account("multiparter");
  // The boundary appears in three forms: bare in the Content-Type header, with "--" in front
  // before a part, and with "--" on both sides at the end of the body.
  const std::string boundary = "----tvboundary7";
  std::string body;
  for (const auto& [k, v] : profile("multiparter", "mp@example.com", "MultiNick")) {
    // The empty line between the part header and the value is required, and so is the CRLF after
    // the value: it belongs to the next delimiter and is not part of the field.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  // The query names another nickname on purpose. "MultiNick" in the row shows that the body was
  // parsed and that it wins over the query.
  Reply r = parseReply(a.browser.request("POST", kProfileURL + std::string("&nickname=FromQuery"),
                                         {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body));
  ASSERT_TRUE(r.success()) << r.http.body;
  tv::Map saved = row(a.id);
  EXPECT_EQ(tv::db::Row(saved).text("nickname"), "MultiNick");
  EXPECT_EQ(tv::db::Row(saved).text("email"), "mp@example.com");
}

// Refusals run first and the one accepted request comes last, so the refused values are tried
// against an account that has not changed. The row is read back only after the loop, to check what
// that last request stored.
TEST_F(UserAPI, ProfileFieldRules) {
  Account a = account("shaper");
  // This second user owns the user name, e-mail address and nickname that the "taken" cases
  // collide with.
  addUser("takenname", "taken@example.com", bcrypt(kPassword));
  update("UPDATE tv_users SET nickname = 'TakenNick' WHERE username = 'takenname'", {});
  // Twenty ideographs are 60 bytes in UTF-8. The accepted case at the end of the table therefore
  // shows that the nickname limit of 20 counts characters, not bytes.
  std::string cjk20;
  for (int i = 0; i < 20; ++i) cjk20 += "文";
  struct Case {
    const char* name;
    Fields fields;
    int status;
    const char* message;  // "" for success
  } cases[] = {
      {"user name empty", profile(" ", "s@example.com", "Shaper"), 400, "Please enter a user name."},
      {"user name of one byte", profile("s", "s@example.com", "Shaper"), 400,
       "The user name needs 2 to 20 characters."},
      {"user name of 21 letters", profile(std::string(21, 'a'), "s@example.com", "Shaper"), 400,
       "The user name needs 2 to 20 characters."},
      {"user name with a hyphen", profile("sha-per", "s@example.com", "Shaper"), 400,
       "The user name may hold only letters, digits and _."},
      {"user name in Chinese", profile("用户", "s@example.com", "Shaper"), 400,
       "The user name may hold only letters, digits and _."},
      {"e-mail empty", profile("shaper", "  ", "Shaper"), 400, "Please enter an e-mail address."},
      {"e-mail invalid", profile("shaper", "no-at-sign", "Shaper"), 400, "The e-mail address is not valid."},
      {"nickname empty", profile("shaper", "s@example.com", ""), 400, "Please enter a nickname."},
      {"nickname of one character", profile("shaper", "s@example.com", "文"), 400,
       "The nickname needs 2 to 20 characters: letters, digits, _ or Chinese characters."},
      {"nickname of 21 characters", profile("shaper", "s@example.com", std::string(21, 'n')), 400,
       "The nickname needs 2 to 20 characters: letters, digits, _ or Chinese characters."},
      {"nickname with a space", profile("shaper", "s@example.com", "Sha per"), 400,
       "The nickname needs 2 to 20 characters: letters, digits, _ or Chinese characters."},
      {"nickname with a hyphen", profile("shaper", "s@example.com", "Sha-per"), 400,
       "The nickname needs 2 to 20 characters: letters, digits, _ or Chinese characters."},
      {"user name taken", profile("takenname", "s@example.com", "Shaper"), 400, "This user name is taken."},
      {"e-mail taken", profile("shaper", "taken@example.com", "Shaper"), 400, "This e-mail address is already in use."},
      {"nickname taken", profile("shaper", "s@example.com", "TakenNick"), 400, "This nickname is taken."},
      // Format before uniqueness: a bad user name that is also taken reports the format.
      {"format first", profile("taken-name", "taken@example.com", "TakenNick"), 400,
       "The user name may hold only letters, digits and _."},
      {"20 ideographs, trimmed, own name in other letter case",
       profile(" SHAPER ", " s@example.com ", " " + cjk20 + " "), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = a.browser.post(kProfileURL, c.fields);
    EXPECT_EQ(r.http.status, c.status) << r.http.body;
    // An empty expected message marks the accepted case. Its text sits under data.message, while
    // refusals are read through message().
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(r.success());
      EXPECT_EQ(r.json.get("data").get("message").text(), "Profile saved.");
    } else {
      EXPECT_FALSE(r.success());
      EXPECT_EQ(r.message(), c.message);
    }
  }
  tv::Map savedRow = row(a.id);
  tv::db::Row saved(savedRow);
  // The values are stored without the surrounding spaces and in the letter case that was typed.
  // "SHAPER" differs from the account's own "shaper" only in case, so the user's own row must not
  // count as a name already taken.
  EXPECT_EQ(saved.text("username"), "SHAPER");
  EXPECT_EQ(saved.text("email"), "s@example.com");
  EXPECT_EQ(saved.text("nickname"), cjk20);
}

// A real change of nickname is refused until 30 days after the last one, and starts a new window
// when accepted. Sending the current nickname again is allowed at any time in these cases and
// leaves the window where it was.
TEST_F(UserAPI, NicknameChangesOnceInThirtyDays) {
  Account a = account("renamer");
  // This document carries the old author name as a copy, so the test can see whether a rename
  // reaches it.
  int64_t doc = insert("INSERT INTO tv_documents (project_id, title, author_id, author_name) VALUES (0, 't', ?, ?)",
                       {a.id, "Nick_renamer"});
  const int64_t day = 86400;

  // A first change is never refused, and is written into the author names.
  Reply first = a.browser.post(kProfileURL, profile("renamer", "renamer@example.com", "FirstNick"));
  ASSERT_TRUE(first.success()) << first.http.body;
  tv::Map firstRow = row(a.id);
  int64_t changedAt = tv::db::Row(firstRow).int64("nickname_updated_at");
  EXPECT_GE(changedAt, nowSeconds() - 60);
  auto author = db().GetOnePrepared("SELECT author_name FROM tv_documents WHERE id = ?", {doc});
  EXPECT_EQ(author.value.text(), "FirstNick");

  // lastChangeAgo is in seconds. windowMoves tells whether nickname_updated_at must be renewed to
  // the present or stay exactly as the test wrote it.
  struct Case {
    const char* name;
    int64_t lastChangeAgo;
    const char* nickname;
    bool accepted;
    bool windowMoves;
  } cases[] = {
      {"same nickname inside the window", 1 * day, "Kept", true, false},
      {"29 days after the last change", 29 * day, "NewNick", false, false},
      {"30 days after the last change", 30 * day, "NewNick", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 29 days are 2505600 seconds, which is 86400 short of the window, so the change is refused.
    // 30 days are exactly 2592000 seconds and the change is accepted, so the limit itself already
    // counts as expired.
    int64_t last = nowSeconds() - c.lastChangeAgo;
    // The "Kept" case starts from the nickname it is going to send, so nothing changes. The other
    // two start from "OldNick", which makes "NewNick" a real change.
    std::string current = std::string(c.nickname) == "Kept" ? "Kept" : "OldNick";
    // Rewrites nickname and time for this case, so that the result does not depend on what the
    // previous one saved.
    update("UPDATE tv_users SET nickname = ?, nickname_updated_at = ? WHERE userid = ?", {current, last, a.id});
    Reply r = a.browser.post(kProfileURL, profile("renamer", "renamer@example.com", c.nickname));
    tv::Map afterRow = row(a.id);
    tv::db::Row after(afterRow);
    if (c.accepted) {
      EXPECT_EQ(r.http.status, 200) << r.http.body;
      EXPECT_EQ(after.text("nickname"), c.nickname);
    } else {
      EXPECT_EQ(r.http.status, 400);
      EXPECT_EQ(r.message(),
                "The nickname can change once every 30 days; the next change is possible on " + windowEnd(last) + ".");
      EXPECT_EQ(after.text("nickname"), current);
    }
    if (c.windowMoves) {
      EXPECT_GE(after.int64("nickname_updated_at"), nowSeconds() - 60);
    } else {
      // Covers two cases: the refused change and the accepted save with the same nickname. If the
      // latter renewed the time, saving only an e-mail address would lock the nickname for another
      // 30 days.
      EXPECT_EQ(after.int64("nickname_updated_at"), last);
    }
  }
  // The date is one day ahead for a change 29 days back.
  int64_t last = nowSeconds() - 29 * day;
  // The last case of the loop renewed the time, so it is set back again to get a refusal.
  // "AnotherNick" differs from the stored "NewNick", as an unchanged nickname would be accepted.
  update("UPDATE tv_users SET nickname_updated_at = ? WHERE userid = ?", {last, a.id});
  Reply zh = a.browser.post(kProfileURL, profile("renamer", "renamer@example.com", "AnotherNick"),
                            {{"Accept-Language", "zh-CN"}});
  EXPECT_EQ(zh.message(), "昵称每 30 天只能修改一次，下次可修改日期：" + windowEnd(last) + "。");
}

// Five favourites are inserted and three must come back: another user's row and the one whose
// document does not exist are left out. Of the three, one is shown in full and two are listed as
// unavailable.
TEST_F(UserAPI, FavouritesEmptyAndListed) {
  Account a = account("collector");
  Reply none = parseReply(a.browser.get(kFavoritesURL));
  ASSERT_TRUE(none.success()) << none.http.body;
  // With no favourites the data key is present and null; it is not an empty list.
  EXPECT_TRUE(none.json.contains("data"));
  EXPECT_TRUE(none.json.get("data").isNull());

  int64_t dir = insert(
      "INSERT INTO tv_directories (path_prefix, slug, name, status) VALUES ('manual', 'manual', "
      "'The Manual', 1)",
      {});
  // The spaces around the project name are deliberate: the reply must show it as "Site Manual".
  int64_t project = insert(
      "INSERT INTO tv_projects (user_id, name, slug, status, category_type, directory_id) "
      "VALUES (0, '  Site Manual ', 'manual', 1, 0, ?)",
      {dir});
  // The values to bind are project, title, slug, description, status, then the view, like and
  // favourite counts. audit_status is fixed at 1, so the rows differ in status and project only as
  // far as visibility goes.
  const std::string doc =
      "INSERT INTO tv_documents (project_id, title, slug, description, status, audit_status, view_count, like_count, "
      "favorite_count) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?)";
  int64_t older = insert(doc, {project, "Getting started", "manual/start.md", "First steps", 1, 10, 2, 1});
  // Has a project, a title and a slug but status 2, so the nulls expected below come from
  // withholding the values and not from empty columns. Only its description is null in the row.
  int64_t binned = insert(doc, {project, "Old notes", "manual/old.md", tv::Value(), 2, 0, 0, 1});
  int64_t orphan = insert(doc, {int64_t{0}, "Loose page", "guides/loose.md", "x", 1, 0, 0, 0});
  const std::string fav = "INSERT INTO tv_document_favorites (document_id, user_id, created_at) VALUES (?, ?, ?)";
  int64_t t = nowSeconds();
  // Insertion order and age disagree on purpose: the first row is three days old, the second one
  // minute, the third two hours. The expected order of second, third, first can only come from
  // created_at, not from the ids.
  int64_t favOlder = insert(fav, {older, a.id, t - 3 * 86400});
  int64_t favBinned = insert(fav, {binned, a.id, t - 60});
  int64_t favOrphan = insert(fav, {orphan, a.id, t - 7200});
  insert(fav, {int64_t{999999}, a.id, t});  // the document is gone: left out
  insert(fav, {older, a.id + 1000, t});     // someone else's

  Reply r = parseReply(a.browser.get(kFavoritesURL));
  ASSERT_TRUE(r.success()) << r.http.body;
  const tv::Value& list = r.json.get("data");
  ASSERT_TRUE(list.isList());
  // Must stop the test on a wrong size, because the lines below index the list directly.
  ASSERT_EQ(list.asList().size(), 3u);
  // Newest favourite first.
  EXPECT_EQ(tv::toInt64(list.asList()[0].get("id")), favBinned);
  EXPECT_EQ(tv::toInt64(list.asList()[1].get("id")), favOrphan);
  EXPECT_EQ(tv::toInt64(list.asList()[2].get("id")), favOlder);

  // The oldest favourite comes last and is the one whose document is published in a project.
  const tv::Value& e = list.asList()[2];
  // id and favorite_id both name the favourite row, while document_id names the document. Mixing
  // them up would address the wrong record.
  EXPECT_EQ(tv::toInt64(e.get("favorite_id")), favOlder);
  EXPECT_EQ(tv::toInt64(e.get("document_id")), older);
  EXPECT_EQ(e.get("short_id").text(), tv::docs::EncodeID(older));
  EXPECT_EQ(e.get("title").text(), "Getting started");
  EXPECT_EQ(e.get("description").text(), "First steps");
  EXPECT_EQ(e.get("category").text(), "The Manual");
  EXPECT_EQ(e.get("public_category").text(), "manual");
  EXPECT_EQ(e.get("category_url").text(), "/manual");
  EXPECT_EQ(e.get("project_name").text(), "Site Manual");
  EXPECT_EQ(tv::toInt64(e.get("view_count")), 10);
  EXPECT_EQ(tv::toInt64(e.get("like_count")), 2);
  EXPECT_EQ(tv::toInt64(e.get("favorite_count")), 1);
  EXPECT_EQ(tv::toInt64(e.get("created_at")), t - 3 * 86400);
  std::string url = e.get("url").text();
  // rfind with position 0 can only match at the start, so this is a prefix test: the address
  // begins with the directory's path and, by the next check, contains the encoded document id.
  EXPECT_EQ(url.rfind("/manual/", 0), 0u) << url;
  EXPECT_NE(url.find(tv::docs::EncodeID(older)), std::string::npos) << url;
  EXPECT_NE(e.get("created_at_str").text(), "-");

  EXPECT_EQ(e.get("available"), tv::Value(true));

  // A document readers may no longer see (not published, or without a
  // project) is still listed, as unavailable: nothing of it shows.
  for (size_t i : {size_t{0}, size_t{1}}) {
    // Entry 0 is the document with status 2 and entry 1 the one without a project.
    const tv::Value& gone = list.asList()[i];
    EXPECT_EQ(gone.get("available"), tv::Value(false)) << i;
    for (const char* key : {"title", "description", "url", "short_id", "public_category", "project_name"})
      EXPECT_TRUE(gone.get(key).isNull()) << i << " " << key;
  }
  EXPECT_EQ(list.asList()[0].get("created_at_str").text().rfind("Today ", 0), 0u)
      << list.asList()[0].get("created_at_str").text();
}

}  // namespace
