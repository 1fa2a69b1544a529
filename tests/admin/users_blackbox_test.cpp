// The users and groups screens against the running server and the test
// MariaDB, with an admin session seeded through the database: the user list
// with the places of sign-in addresses (an xdb file written by the test),
// the save, fetch and delete of users, and the group editor's rules.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "ipgeo/xdb_writer.h"
#include "support/admin_site_fixture.h"

using tv::ipgeo::testing::XdbWriter;
using tvtest::Browser;
using tvtest::Fields;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;
using tvtest::Session;

namespace {

// The xdb files of the suite, in a folder of its own.
struct XdbFiles {
  std::string dir, v4, v6;
};
// The static local is built on the first call and shared by later ones, so the files are written
// once per test process.
const XdbFiles& xdbFiles() {
  static const XdbFiles files = [] {
    XdbFiles f;
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tolvex-users-xdb-XXXXXX";
    f.dir = ::mkdtemp(tmpl);
    f.v4 = f.dir + "/v4.xdb";
    f.v6 = f.dir + "/v6.xdb";
    // The writer's argument is the address family. Each range includes both of its ends, and the
    // text holds country, province, city, network operator and country code. A 0 marks a part
    // without a value, as in the third range.
    XdbWriter v4(4);
    v4.add("14.17.0.0", "14.17.0.255", "中国|广东省|深圳市|电信|CN")
        .add("123.112.0.0", "123.112.255.255", "中国|北京|北京市|联通|CN")
        .add("8.8.8.0", "8.8.8.255", "美国|0|0|0|US");
    XdbWriter v6(6);
    v6.add("2001:db8::", "2001:db8::ffff", "中国|上海|上海市|电信|CN");
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before the paths are returned. The same holds for the next line.
    std::ofstream(f.v4, std::ios::binary) << v4.build();
    std::ofstream(f.v6, std::ios::binary) << v6.build();
    return f;
  }();
  return files;
}

// The two paths are separate arguments so that a test can hand them over in the wrong order on
// purpose.
tv::Value ipgeoConfig(const std::string& v4, const std::string& v6) {
  return tv::Value::object({{"v4_xdb_path", v4}, {"v6_xdb_path", v6}});
}

// Tests act through the console's HTTP interface with the helpers for posts and lists, then
// compare the JSON reply with what the database holds. Direct SQL is used to seed states that the
// screens would not produce.
class UsersServer : public tvtest::AdminSiteFixture {
 protected:
  // Asking for the paths creates the files when they do not exist yet, so the configuration never
  // names a file that is still to be written.
  tv::Map extraConfig() const override { return {{"ipgeo", ipgeoConfig(xdbFiles().v4, xdbFiles().v6)}}; }

  Reply postForm(const std::string& act, const Fields& f) {
    return admin().post("/admin/" + act, f, {{"X-CSRF-Token", token()}});
  }
  // The body is sent as raw text, which lets a case post broken JSON or a value of the wrong type.
  Reply postJSON(const std::string& act, const std::string& body) {
    return parseReply(admin().request("POST", "/admin/" + act,
                                      {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}}, body));
  }
  Reply getJSON(const std::string& target) { return parseReply(admin().get(target, {{"Accept", "application/json"}})); }
  Reply list(const std::string& query) { return getJSON("/admin/users?format=json&" + query); }

  // The assertion returns from this helper only. A failed statement marks the test as failed, but
  // the calling test goes on with its next line.
  void exec(const std::string& sql, const tv::db::Args& args = {}) {
    auto r = db().UpdatePrepared(sql, args);
    ASSERT_TRUE(r.ok()) << r.err.message();
  }
  int64_t count(const std::string& sql, const tv::db::Args& args = {}) {
    auto v = db().GetOnePrepared(sql, args);
    EXPECT_TRUE(v.ok()) << v.err.message();
    return tv::toInt64(v.value);
  }
  // A missing column, a NULL and an empty string all read as an empty string. A test that has to
  // tell NULL apart looks at the value in the row itself.
  std::string text(const tv::Map& row, const std::string& col) {
    auto it = row.find(col);
    return it == row.end() || it->second.isNull() ? "" : it->second.text();
  }
  // The listed row of a user name, null when not listed.
  static tv::Value listed(const Reply& r, const std::string& username) {
    // The users field is null and not an empty list when nothing matches, so its kind is checked
    // before the loop.
    const tv::Value& users = r.json.get("data").get("users");
    if (!users.isList()) return tv::Value();
    for (const auto& u : users.asList())
      if (u.get("username").text() == username) return u;
    return tv::Value();
  }
  // Names keep the order of the reply, so comparing the result with a vector also checks the
  // sorting.
  std::vector<std::string> listedNames(const Reply& r) {
    std::vector<std::string> out;
    const tv::Value& users = r.json.get("data").get("users");
    if (users.isList())
      for (const auto& u : users.asList()) out.push_back(u.get("username").text());
    return out;
  }
};

// ---- the user list ----

TEST_F(UsersServer, ListShowsThePlaceOfEachLastSignInAddress) {
  admin();
  // An older schema allowed NULL here; the list must still read it.
  exec("ALTER TABLE tv_users MODIFY last_login_ip VARCHAR(64) NULL");
  struct Case {
    std::string name, ip;  // "null" for a NULL column
    std::string shown, label;
  };
  // Between them the cases show how a label is made. It joins at most country, province and city;
  // operator and code are left out. Beijing appears once although province and city both name it,
  // and parts stored as 0 are dropped. Spaces around an address are trimmed, and a bracketed
  // address with a port is still recognised while being shown as stored. An address in no range
  // has an empty label.
  const std::vector<Case> cases = {
      {"geo_public", "14.17.0.9", "14.17.0.9", "China · Guangdong · Shenzhen"},
      {"geo_beijing", " 123.112.5.5 ", "123.112.5.5", "China · Beijing"},
      {"geo_zero_fields", "8.8.8.8", "8.8.8.8", "United States"},
      {"geo_unlisted", "9.9.9.9", "9.9.9.9", ""},
      {"geo_private", "192.168.1.5", "192.168.1.5", "Private network"},
      {"geo_loopback_port", "[::1]:8080", "[::1]:8080", "Local"},
      {"geo_v6", "2001:db8::12", "2001:db8::12", "China · Shanghai"},
      {"geo_empty", "", "-", ""},
      {"geo_null", "null", "-", ""},
  };
  for (const auto& c : cases) {
    int64_t id = addUser(c.name, c.name + "@example.com", bcrypt("Geo#Pass1"));
    // NULL needs a statement of its own, since the bound text null would be stored as a word. The
    // sign-in time is not set in this branch, which is why the row is expected to show a dash for
    // it.
    if (c.ip == "null") exec("UPDATE tv_users SET last_login_ip = NULL WHERE userid = ?", {id});
    else exec("UPDATE tv_users SET last_login_ip = ?, last_login_time = ? WHERE userid = ?", {c.ip, 1700000000, id});
  }
  // The keyword keeps the administrator out of the list, so the total equals the number of cases
  // and all nine fit on one page of 20.
  Reply r = list("keyword=geo_");
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tv::Value u = listed(r, c.name);
    ASSERT_TRUE(u.isMap());
    EXPECT_EQ(u.get("last_login_ip_str").text(), c.shown);
    // The comparison is with a text value, so a place that is not known must come as an empty
    // string and not as null.
    EXPECT_EQ(u.get("last_login_ip_geo"), tv::Value(c.label));
    // The expected text is computed with the local time zone instead of being written out, so the
    // test does not depend on where it runs.
    EXPECT_EQ(u.get("last_login_str").text(), c.ip == "null" ? "-" : tv::formatLocalTime(1700000000, "%Y-%m-%d %H:%M"));
    EXPECT_TRUE(u.get("gid").isInt());
    EXPECT_TRUE(u.get("money").isNumber());
    EXPECT_FALSE(u.get("reg_time_str").text().empty());
    EXPECT_TRUE(u.get("password").isNull()) << "the hash is never listed";
  }
  const tv::Value& p = r.json.get("data").get("pagination");
  EXPECT_EQ(p.get("total_count"), tv::Value(int64_t(cases.size())));
  EXPECT_EQ(p.get("total_records"), p.get("total_count"));
  EXPECT_EQ(p.get("page_size"), tv::Value(int64_t(20)));
  EXPECT_EQ(p.get("total_pages"), tv::Value(int64_t(1)));
}

// Both paths are swapped, so each file holds the wrong address family. The server must start all
// the same, say so in its log and go on without places.
TEST_F(UsersServer, AV6FileConfiguredAsV4OnlyWarns) {
  std::unique_ptr<tvtest::TestServer> other;
  // A second server runs with its own configuration beside the fixture's. It reads the same
  // database, so the users and the session seeded below are valid there too.
  startServer(other, {{"ipgeo", ipgeoConfig(xdbFiles().v6, xdbFiles().v4)}});
  ASSERT_TRUE(other->running());
  // The text is matched letter for letter, spelling included.
  EXPECT_TRUE(other->waitForLog("ip verison not match")) << other->log();
  Session s = adminSession();
  int64_t pub = addUser("v6v4_public", "v6v4a@example.com", bcrypt("Geo#Pass1"));
  int64_t priv = addUser("v6v4_private", "v6v4b@example.com", bcrypt("Geo#Pass1"));
  exec("UPDATE tv_users SET last_login_ip = ? WHERE userid = ?", {"14.17.0.9", pub});
  exec("UPDATE tv_users SET last_login_ip = ? WHERE userid = ?", {"10.1.2.3", priv});
  Browser b(*other);
  b.signInAs(s, true);
  Reply r = parseReply(b.get("/admin/users?format=json&keyword=v6v4_"));
  ASSERT_TRUE(r.success()) << r.http.body;
  // Neither family loaded: no place for a public address, private ones
  // are still known.
  EXPECT_EQ(listed(r, "v6v4_public").get("last_login_ip_geo"), tv::Value(""));
  EXPECT_EQ(listed(r, "v6v4_private").get("last_login_ip_geo"), tv::Value("Private network"));
}

TEST_F(UsersServer, ListFiltersAndPages) {
  admin();
  // This makes pg_100 to pg_120, with only the first in group 5 and the other 20 in group 4.
  // Together with pg_other, also in group 5, 22 users match the keyword: a full page of 20 and a
  // second one with 2.
  for (int i = 0; i < 21; ++i) {
    std::string n = "pg_" + std::to_string(100 + i);
    addUser(n, n + "@example.com", bcrypt("Page#Pass1"), i == 0 ? 5 : 4);
  }
  addUser("pg_other", "pg_other@example.com", bcrypt("Page#Pass1"), 5);
  struct Case {
    std::string query;
    // The total counts all matches, while rows counts only those on the page returned.
    int64_t total, page, pages, rows;
  };
  // A page that is zero, negative or not a number is read as page 1. The role and gid filters must
  // both hold, so role 4 with gid 5 finds nobody. A search without matches still reports one page,
  // so the page number stays within the page count.
  const std::vector<Case> cases = {
      {"keyword=pg_", 22, 1, 2, 20},
      {"keyword=pg_&page=2", 22, 2, 2, 2},
      {"keyword=pg_&page=0", 22, 1, 2, 20},
      {"keyword=pg_&page=-3", 22, 1, 2, 20},
      {"keyword=pg_&page=abc", 22, 1, 2, 20},
      {"keyword=%25", 23, 1, 2, 20},  // "%" matches everyone, the administrator too
      {"keyword=pg_&gid=5", 2, 1, 1, 2},
      {"keyword=pg_&role=5&gid=5", 2, 1, 1, 2},
      {"keyword=pg_&role=4&gid=5", 0, 1, 1, 0},
      {"keyword=nobody_here", 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = list(c.query);
    ASSERT_TRUE(r.success()) << r.http.body;
    const tv::Value& p = r.json.get("data").get("pagination");
    EXPECT_EQ(p.get("total_count"), tv::Value(c.total));
    EXPECT_EQ(p.get("current_page"), tv::Value(c.page));
    EXPECT_EQ(p.get("total_pages"), tv::Value(c.pages));
    EXPECT_EQ(int64_t(listedNames(r).size()), c.rows);
    // An empty result is sent as null, which listed and listedNames allow for.
    if (c.rows == 0) {
      EXPECT_TRUE(r.json.get("data").get("users").isNull());
    }
  }
  // Newest first; the filters come back as sent.
  Reply r = list("keyword=pg_&role=5&gid=5");
  // The user pg_other was added last and so leads; pg_100 was the first one made.
  EXPECT_EQ(listedNames(r), (std::vector<std::string>{"pg_other", "pg_100"}));
  EXPECT_EQ(r.json.get("data").get("role_filter"), tv::Value("5"));
  EXPECT_EQ(r.json.get("data").get("gid_filter"), tv::Value("5"));
  EXPECT_EQ(r.json.get("data").get("keyword"), tv::Value("pg_"));
}

TEST_F(UsersServer, ListPageRendersEscapedRowsAndPaging) {
  admin();
  // The user name is itself markup. It is written straight to the database, so the page has to
  // escape whatever is stored.
  int64_t id = addUser("<b>bold</b>", "x@example.com", bcrypt("Page#Pass1"));
  exec("UPDATE tv_users SET last_login_ip = '14.17.0.1', last_login_time = 1700000000 WHERE userid = ?", {id});
  HttpResponse h = admin().get("/admin/users?keyword=bold", {{"Accept-Language", "zh-CN"}});
  ASSERT_EQ(h.status, 200);
  // Both checks are needed: the escaped form must be present and the raw form absent, since a page
  // could print the name twice, once in each way.
  EXPECT_NE(h.body.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(h.body.find("<b>bold</b>"), std::string::npos);
  // Place labels follow the build's locale, not the reader's language.
  EXPECT_NE(h.body.find("China · Guangdong · Shenzhen"), std::string::npos);
  // The page heading does follow the requested language, in contrast to the place label above.
  EXPECT_NE(h.body.find("用户管理"), std::string::npos);
  EXPECT_NE(h.body.find("name=\"csrf-token\""), std::string::npos);

  // A page past the end links back to the last page that has rows.
  HttpResponse past = admin().get("/admin/users?keyword=bold&page=9");
  ASSERT_EQ(past.status, 200);
  EXPECT_NE(past.body.find("past the end"), std::string::npos);
  // One matching user makes one page, so the link leads to page 1. It keeps the keyword, and the
  // ampersand is escaped because it stands in an HTML attribute.
  EXPECT_NE(past.body.find("href=\"/admin/users?page=1&amp;keyword=bold\""), std::string::npos) << past.body;
}

TEST_F(UsersServer, ListShowsTheSeedGroupNamesInTheReadersLanguage) {
  admin();
  addUser("grouped", "grouped@example.com", bcrypt("Page#Pass1"));
  struct Case {
    const char* lang;
    const char* group;
  } cases[] = {{"en", "Registered users"}, {"zh-CN", "注册用户"}};
  // The same user and group are read twice with only the language header changed, so a difference
  // in the name can come from that header alone.
  for (const auto& c : cases) {
    HttpResponse h = admin().get("/admin/users?keyword=grouped", {{"Accept-Language", c.lang}});
    ASSERT_EQ(h.status, 200);
    // The row's group and the filter's choice.
    EXPECT_NE(h.body.find(std::string("tv-people-group\">") + c.group + "</td>"), std::string::npos) << c.lang;
    EXPECT_NE(h.body.find(std::string("<option value=\"4\">") + c.group + "</option>"), std::string::npos) << c.lang;
  }
}

// ---- save, fetch, delete ----

TEST_F(UsersServer, SaveRefusals) {
  admin();
  addUser("taken_name", "taken@example.com", bcrypt("Taken#Pass1"));
  // The nickname is set apart from the user name so that the two duplicate checks can be triggered
  // one at a time.
  exec("UPDATE tv_users SET nickname = 'TakenNick' WHERE username = 'taken_name'");
  struct Case {
    Fields fields;
    std::string message;
  };
  // These fields would be accepted as they stand. Each case spoils one of them or adds one, so the
  // message belongs to that change.
  const Fields base = {{"username", "fresh_user"}, {"email", "fresh@example.com"}, {"password", "Fresh#Pass1"}};
  // Returns a copy of the base with the extra fields laid over it. A field the base already has is
  // overwritten in place, so the form never carries the same name twice; a new one, such as the
  // nickname, is appended.
  auto with = [&](Fields extra) {
    Fields f = base;
    for (auto& [k, v] : extra) {
      bool replaced = false;
      for (auto& [bk, bv] : f)
        if (bk == k) bv = v, replaced = true;
      if (!replaced) f.emplace_back(k, v);
    }
    return f;
  };
  // A user name of spaces counts as empty. Nicknames are refused at 1 and at 21 characters and
  // when they contain a hyphen or a space. The password 12345 has 5 characters, one short of the
  // minimum. The last two cases collide with the user added above.
  const std::vector<Case> cases = {
      {with({{"username", "  "}}), "Username and email cannot be empty."},
      {with({{"email", ""}}), "Username and email cannot be empty."},
      {with({{"nickname", "a"}}), "Invalid nickname format."},
      {with({{"nickname", std::string(21, 'n')}}), "Invalid nickname format."},
      {with({{"nickname", "has-hyphen"}}), "Invalid nickname format."},
      {with({{"nickname", "has space"}}), "Invalid nickname format."},
      {with({{"password", ""}}), "Password cannot be empty."},
      {with({{"password", "12345"}}), "Failed to add user: The password must be at least 6 characters."},
      {with({{"username", "taken_name"}}), "Username already exists."},
      {with({{"nickname", "TakenNick"}}), "Nickname already exists."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Reply r = postForm("user-save", c.fields);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.message(), c.message);
  }
  // A refusal must not leave a half-saved user behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users WHERE username = 'fresh_user'"), 0);
  // A GET never saves or deletes.
  for (std::string act : {"user-save", "user-delete"}) {
    // The %23 is an escaped number sign; written plainly, it would begin the fragment and cut off
    // the rest of the query.
    Reply r = parseReply(admin().get("/admin/" + act + "?username=x&email=y&password=Fresh%23Pass1&id=1"));
    EXPECT_EQ(r.message(), "Invalid request method.") << act;
  }
}

TEST_F(UsersServer, CreateStoresTheFieldsAndNeverReturnsThePassword) {
  admin();
  // Several values are deliberately odd: the user name has spaces around it, the group is not a
  // number and the status is 0. The checks below show what each is turned into.
  Reply r = postForm("user-save", {{"username", " made_here "},
                                   {"email", "made@example.com"},
                                   {"nickname", "张三"},
                                   {"password", "Made#Pass1"},
                                   {"gid", "letters"},
                                   {"money", "12.5"},
                                   {"status", "0"}});
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Saved successfully.");
  EXPECT_TRUE(r.json.get("data").isNull());
  // The whole body is searched, so the password may not turn up in any field, whatever its name.
  EXPECT_EQ(r.http.body.find("Made#Pass1"), std::string::npos);
  tv::Map row = rowByName("made_here");
  EXPECT_EQ(text(row, "nickname"), "张三");
  // The text letters is no group id, so the user lands in group 4.
  EXPECT_EQ(tv::toInt64(row["gid"]), 4);
  // The status was sent as 0 and is stored as 1.
  EXPECT_EQ(tv::toInt64(row["status"]), 1);
  EXPECT_DOUBLE_EQ(tv::getFloatValue(row["money"]), 12.5);
  EXPECT_TRUE(tv::str::hasPrefix(text(row, "password"), "$2")) << "stored as a bcrypt hash";
  EXPECT_GT(tv::toInt64(row["reg_time"]), 0);

  Reply got = getJSON("/admin/user-get?id=" + text(row, "userid"));
  ASSERT_TRUE(got.success()) << got.http.body;
  EXPECT_EQ(got.json.get("data").get("username"), tv::Value("made_here"));
  EXPECT_TRUE(got.json.get("data").get("password").isNull());
  // A bcrypt hash begins with these two characters, so their absence from the body shows that the
  // hash is not sent under another field either.
  EXPECT_EQ(got.http.body.find("$2"), std::string::npos);
  // Zero, letters and an empty id are bad input. The well-formed id 999999 gets past that check
  // and fails only at the lookup, with a different message.
  for (std::string id : {"0", "abc", ""})
    EXPECT_EQ(getJSON("/admin/user-get?id=" + id).message(), "Invalid parameters.");
  EXPECT_EQ(getJSON("/admin/user-get?id=999999").message(), "User not found.");

  // A status other than 0 is stored as sent.
  ASSERT_TRUE(postForm("user-save", {{"userid", text(row, "userid")},
                                     {"username", "made_here"},
                                     {"email", "made@example.com"},
                                     {"nickname", "张三"},
                                     {"status", "2"}})
                  .success());
  EXPECT_EQ(tv::toInt64(rowByName("made_here")["status"]), 2);
}

TEST_F(UsersServer, UpdateKeepsOrReplacesThePasswordAndItsSessions) {
  admin();
  int64_t id = addUser("changing", "changing@example.com", bcrypt("Old#Pass12"));
  // Bcrypt uses a fresh salt for each hash, so hashing even the same password again would give a
  // different text. An equal text later proves that the column was left alone.
  const std::string oldHash = text(row(id), "password");
  // This session belongs to the edited user, not to the administrator, so it shows whether that
  // user stays signed in.
  Session s = seedSession(id, "changing");
  // The nickname is sent along because an update without one replaces it with a generated name.
  const Fields keep = {{"userid", std::to_string(id)},
                       {"username", "changing"},
                       {"email", "changing@example.com"},
                       {"nickname", "Nick_changing"}};

  // No password: the hash and the session stay.
  ASSERT_TRUE(postForm("user-save", keep).success());
  EXPECT_EQ(text(row(id), "password"), oldHash);
  EXPECT_TRUE(signedIn(s.header()));

  // A refused password writes nothing.
  Fields shortPass = keep;
  shortPass.emplace_back("password", "12345");
  // Five characters fail the length check on an update as on a create. The hash and the session
  // are compared again, since a refusal must leave both untouched.
  Reply refused = postForm("user-save", shortPass);
  EXPECT_EQ(refused.message(), "Failed to update user: The password must be at least 6 characters.");
  EXPECT_EQ(text(row(id), "password"), oldHash);
  EXPECT_TRUE(signedIn(s.header()));

  // A new password: the hash changes and every session of the user ends.
  Fields newPass = keep;
  newPass.emplace_back("password", "New#Pass12");
  ASSERT_TRUE(postForm("user-save", newPass).success());
  tv::Map after = row(id);
  EXPECT_NE(text(after, "password"), oldHash);
  // Clearing the stored token and ending the session are checked apart: this looks at the row, the
  // next line at a real request.
  EXPECT_TRUE(after["login_token"].isNull());
  EXPECT_FALSE(signedIn(s.header()));
  // The administrator's own session is untouched.
  EXPECT_EQ(admin().get("/admin/users").status, 200);
}

TEST_F(UsersServer, UpdateNamesNicknamesAndAuthorNames) {
  admin();
  int64_t id = addUser("author_one", "a1@example.com", bcrypt("Auth#Pass1"));
  addUser("author_two", "a2@example.com", bcrypt("Auth#Pass1"));
  // The document carries its own copy of the author's name, so a change of nickname has to be
  // written there as well.
  exec("INSERT INTO tv_documents (title, slug, author_id, author_name) VALUES ('Doc', 'doc', ?, 'Nick_author_one')",
       {id});
  const std::string sid = std::to_string(id);

  // Another user's name is refused; the user's own name is kept.
  EXPECT_EQ(
      postForm(
          "user-save",
          {{"userid", sid}, {"username", "author_two"}, {"email", "a1@example.com"}, {"nickname", "Nick_author_one"}})
          .message(),
      "Username already exists.");
  // The form gives the user's id as id here and as userid in the call before; both names are
  // accepted for an update.
  EXPECT_EQ(
      postForm("user-save",
               {{"id", sid}, {"username", "author_one"}, {"email", "a1@example.com"}, {"nickname", "Nick_author_two"}})
          .message(),
      "Nickname already exists.");
  // Sending back unchanged names must succeed, so the duplicate checks may not count the user's
  // own row.
  ASSERT_TRUE(
      postForm("user-save",
               {{"id", sid}, {"username", "author_one"}, {"email", "a1@example.com"}, {"nickname", "Nick_author_one"}})
          .success());

  // An empty nickname gets a generated one, and the documents follow.
  ASSERT_TRUE(
      postForm("user-save", {{"userid", sid}, {"username", "author_one"}, {"email", "a1@example.com"}}).success());
  std::string nick = text(row(id), "nickname");
  // Only the prefix is known in advance; the rest is generated, so the document is compared with
  // the nickname read from the row.
  EXPECT_TRUE(tv::str::hasPrefix(nick, "User_")) << nick;
  auto doc = db().GetOnePrepared("SELECT author_name FROM tv_documents WHERE author_id = ?", {id});
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value.text(), nick);

  // An id that matches no row still ends in success, and creates nothing.
  EXPECT_TRUE(
      postForm("user-save",
               {{"userid", "999999"}, {"username", "ghost"}, {"email", "g@example.com"}, {"nickname", "Ghosty"}})
          .success());
  // An update that finds no row must not turn into an insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users WHERE username = 'ghost'"), 0);
}

TEST_F(UsersServer, Delete) {
  admin();
  int64_t id = addUser("leaving", "leaving@example.com", bcrypt("Leave#Pass1"));
  struct Case {
    std::string id, message;
  };
  // The administrator's own account is refused by its id. Zero and letters are invalid, but an id
  // that belongs to nobody reports success just like a real deletion, so the message alone does
  // not prove that a row was removed.
  const std::vector<Case> cases = {
      {std::to_string(consoleSession().userID), "You cannot delete the administrator account."},
      {"0", "Invalid user ID."},
      {"abc", "Invalid user ID."},
      {"999999", "Deleted successfully."},
      {std::to_string(id), "Deleted successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(postForm("user-delete", {{"id", c.id}}).message(), c.message);
  }
  // The database decides: the real user is gone and the administrator is still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users WHERE userid = ?", {id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_users WHERE userid = ?", {consoleSession().userID}), 1);
}

// ---- groups ----

TEST_F(UsersServer, GroupSavePermissions) {
  admin();
  struct Case {
    std::string body;
    bool ok;
    std::string message, stored;
  };
  // Unknown permissions are dropped and repeated ones stored once, so the first case keeps a
  // single document:view. If nothing known remains, the save is refused. The word all replaces
  // whatever stands beside it. A status sent as text, permissions that are not a list and a body
  // cut short all get the same message about required fields. The second Readers case relies on
  // the first one having been saved.
  const std::vector<Case> cases = {
      {R"({"group_name":"Readers","permissions":["document:view","document:view","document:fly"]})", true, "Saved.",
       "document:view"},
      {R"({"group_name":"Ghosts","permissions":["document:fly","nothing"]})", false, "Choose at least one permission.",
       ""},
      {R"({"group_name":"Everyone","permissions":["document:view","all"]})", true, "Saved.", "all"},
      {R"({"group_name":"Alls","permissions_all":true})", true, "Saved.", "all"},
      {R"({"group_name":"   ","permissions":["document:view"]})", false, "Please enter a group name.", ""},
      {R"({"group_name":"Readers","permissions":["document:view"]})", false, "A group with this name already exists.",
       ""},
      {R"({"group_name":"Typed","status":"1","permissions":["document:view"]})", false,
       "Please fill in the required fields.", ""},
      {R"({"group_name":"Typed","permissions":"document:view"})", false, "Please fill in the required fields.", ""},
      {R"({"group_name":"Typed",)", false, "Please fill in the required fields.", ""},
      {R"({"id":999,"group_name":"Nowhere","permissions":["document:view"]})", false, "Group not found.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Reply r = postJSON("group-save", c.body);
    EXPECT_EQ(r.success(), c.ok) << r.http.body;
    EXPECT_EQ(r.message(), c.message);
    // A refused save has no id in its reply, so there is no row to look up.
    if (!c.ok) continue;
    int64_t id = tv::toInt64(r.json.get("data").get("id"));
    auto stored = db().GetRowPrepared("SELECT permissions, status FROM tv_user_groups WHERE id = ?", {id});
    ASSERT_TRUE(stored.ok() && stored.value);
    EXPECT_EQ(text(*stored.value, "permissions"), c.stored);
    EXPECT_EQ(tv::toInt64((*stored.value)["status"]), 1) << "status 0 is stored as 1";
  }
  // Readers is missing from this list because its first case was saved.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_user_groups WHERE group_name IN ('Ghosts', 'Typed', 'Nowhere')"), 0);
  // Only a post saves.
  EXPECT_EQ(getJSON("/admin/group-save").message(), "Permission denied. Only the administrator can do this.");
}

TEST_F(UsersServer, GroupOneKeepsItsNameStatusAndAll) {
  admin();
  // The name is read before the edits so that it can be compared with the name afterwards.
  auto before = db().GetRowPrepared("SELECT group_name FROM tv_user_groups WHERE id = 1", {});
  ASSERT_TRUE(before.ok() && before.value);
  const std::string name = text(*before.value, "group_name");

  // The wanted name belongs to group 4. The duplicate check applies to group 1 too, although its
  // name would not be changed.
  Reply taken = postJSON("group-save", R"({"id":1,"group_name":"注册用户","permissions":["document:view"]})");
  EXPECT_EQ(taken.message(), "A group with this name already exists.");

  // The save reports success but takes over only part of what was sent: the description, trimmed,
  // and the sort order. The new name, status 2 and the shorter permissions are ignored without an
  // error.
  Reply r = postJSON("group-save",
                     R"({"id":1,"group_name":"Renamed","description":" Runs the site ","sort_order":7,"status":2,)"
                     R"("permissions_all":false,"permissions":["document:view"]})");
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.json.get("data").get("id"), tv::Value(int64_t(1)));
  // The reply is kept in a variable because g refers to data inside it.
  Reply got = getJSON("/admin/group-get?id=1");
  ASSERT_TRUE(got.success());
  const tv::Value& g = got.json.get("data");
  EXPECT_EQ(g.get("group_name"), tv::Value(name));
  EXPECT_EQ(g.get("status"), tv::Value(int64_t(1)));
  EXPECT_EQ(g.get("permissions"), tv::Value("all"));
  EXPECT_EQ(g.get("permissions_all"), tv::Value(true));
  EXPECT_EQ(g.get("description"), tv::Value("Runs the site"));
  EXPECT_EQ(g.get("sort_order"), tv::Value(int64_t(7)));
  EXPECT_EQ(g.get("is_system"), tv::Value(true));
  EXPECT_EQ(g.get("user_count"), tv::Value(int64_t(1))) << "the administrator";
  EXPECT_FALSE(g.get("updated_at_str").text().empty());

  // A stored " all" is not the word all.
  exec("UPDATE tv_user_groups SET permissions = ' all' WHERE id = 4");
  Reply fourReply = getJSON("/admin/group-get?id=4");
  const tv::Value& four = fourReply.json.get("data");
  EXPECT_EQ(four.get("permissions_all"), tv::Value(false));
  // The list is built from trimmed parts and so contains all, while permissions_all compares the
  // stored text as it is and stays false because of the leading space.
  EXPECT_EQ(four.get("permissions_list"), tv::Value::list({"all"}));
  EXPECT_TRUE(four.get("created_at_str").isNull()) << "no time, no text";
  // Unlike user-get, this has one message for malformed and unknown ids alike.
  for (std::string id : {"0", "abc", "-1", "777"}) {
    EXPECT_EQ(getJSON("/admin/group-get?id=" + id).message(), "Group not found.") << id;
  }
}

TEST_F(UsersServer, GroupDelete) {
  admin();
  // The user is placed in group 4, so that group has a member and cannot be deleted yet.
  int64_t id = addUser("member", "member@example.com", bcrypt("Memb#Pass1"), 4);
  struct Case {
    std::string body, message;
  };
  // Group 1 is protected by its id and group 4 by its member. The id must be a positive number
  // within an object: zero, the text 4 and a bare list are turned away before a group is looked
  // up.
  const std::vector<Case> cases = {
      {R"({"id":1})", "The administrators' group cannot be deleted."},
      {R"({"id":4})", "This group still has members. Move them to another group first."},
      {R"({"id":0})", "Please fill in the required fields."},
      {R"({"id":"4"})", "Please fill in the required fields."},
      {R"([4])", "Please fill in the required fields."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(postJSON("group-delete", c.body).message(), c.message);
  }
  // Both groups must have outlived all the refusals above.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_user_groups WHERE id IN (1, 4)"), 2);
  // Empty once its member has gone: group 4 may go too.
  exec("DELETE FROM tv_users WHERE userid = ?", {id});
  // The member was removed by SQL, and the same request that was refused before now succeeds, so
  // the number of members is counted anew for each request.
  Reply r = postJSON("group-delete", R"({"id":4})");
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Deleted.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_user_groups WHERE id = 4"), 0);
}

TEST_F(UsersServer, GroupsPageListsGroupsAndTheCatalogue) {
  admin();
  // The group name contains markup, so the page has to escape it like the user names in the user
  // list.
  exec(
      "INSERT INTO tv_user_groups (group_name, description, permissions, sort_order, status) VALUES "
      "('<i>Editors</i>', 'Edit things', 'document:edit,document:view', 9, 1)");
  // The seed groups' stored Chinese texts read in the console's language; a
  // seed group the administrator renamed reads as stored.
  exec("UPDATE tv_user_groups SET description = 'Our writers' WHERE id = 4");
  // Group 4 has a changed description but still its seed name. The name is therefore translated
  // while the description reads the same in both languages, so each text is judged by itself.
  struct Case {
    std::string lang, label, admins, adminsDesc, registered;
  } cases[] = {
      {"en", "Edit any document", "Administrators", "System administrators, with every permission", "Registered users"},
      {"zh-CN", "编辑所有文档", "管理员", "系统管理员，拥有全部权限", "注册用户"},
  };
  for (const auto& c : cases) {
    HttpResponse h = admin().get("/admin/groups", {{"Accept-Language", c.lang}});
    ASSERT_EQ(h.status, 200) << c.lang;
    EXPECT_NE(h.body.find("&lt;i&gt;Editors&lt;/i&gt;"), std::string::npos);
    EXPECT_NE(h.body.find(c.label), std::string::npos) << c.lang;
    // This permission is held by none of the groups added here; the page offers it because it
    // lists the whole catalogue.
    EXPECT_NE(h.body.find("value=\"document:skip_audit\""), std::string::npos);
    EXPECT_NE(h.body.find("id=\"tv-group-1\">" + c.admins + "</h3>"), std::string::npos) << c.lang;
    EXPECT_NE(h.body.find("id=\"tv-group-4\">" + c.registered + "</h3>"), std::string::npos) << c.lang;
    EXPECT_NE(h.body.find(c.adminsDesc + "</p>"), std::string::npos) << c.lang;
    EXPECT_NE(h.body.find("Our writers</p>"), std::string::npos) << c.lang;
  }
  exec("UPDATE tv_user_groups SET group_name = 'Members' WHERE id = 4");
  // Once renamed, the group shows its stored name even to a reader who asks for Chinese.
  EXPECT_NE(admin().get("/admin/groups", {{"Accept-Language", "zh-CN"}}).body.find("id=\"tv-group-4\">Members</h3>"),
            std::string::npos);
  // Showing the English names must not write them back, so the database still holds the Chinese
  // text after the pages were rendered.
  auto stored = db().GetOnePrepared("SELECT group_name FROM tv_user_groups WHERE id = 1", {});
  EXPECT_EQ(stored.value.text(), "管理员") << "the stored name stays";
}

}  // namespace
