// The document page for a signed-in reader against the running server: what
// the page keeps between views (the session for a moment, the reader's
// group, the document's parts) never outlives the change that ends it. The
// reader's own writes, the administrator's changes to the account and its
// group, and a change of the document all show on the very next view.
#include <gtest/gtest.h>

#include <string>

#include "docs/publicid.h"
#include "support/admin_site_fixture.h"

using tvtest::Browser;
using tvtest::HttpResponse;
using tvtest::Reply;
using tvtest::Session;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

class SignedInPage : public tvtest::AdminSiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    int64_t project = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', 'guide', "
        "0, ?, 1)",
        {dir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    doc_ = insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, 'Intro', 'guide/intro', '# Intro\n\nFirst words.\n', 1, 1, 1714552200, "
        "1714552200, 1714552200)",
        {project});
    // The directory cache is read at start-up: restart on the seeded rows.
    startServer(server_, extraConfig());
  }

  std::string url() const { return "/guide/" + tv::docs::EncodeID(doc_) + "/intro"; }

  // Views the page twice with the cookie header (the second one from what
  // the first kept) and returns the second.
  HttpResponse warmView(const std::string& cookie) {
    HttpResponse first = srv().get(url(), {{"Cookie", cookie}});
    EXPECT_EQ(first.status, 200);
    return srv().get(url(), {{"Cookie", cookie}});
  }
  // The page carries the user menu of a signed-in reader.
  static bool signedInPage(const HttpResponse& h) { return has(h.body, "tv-usermenu__name"); }

  // The console's form and JSON posts.
  Reply adminPost(const std::string& act, const tvtest::Fields& f) {
    return admin().post("/admin/" + act, f, {{"X-CSRF-Token", token()}});
  }
  Reply adminJSON(const std::string& act, const std::string& body) {
    return tvtest::parseReply(admin().request("POST", "/admin/" + act,
                                              {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}}, body));
  }

  int64_t doc_ = 0;
};

TEST_F(SignedInPage, TheReadersOwnPartsFollowEveryChangeAtOnce) {
  Reply group = adminJSON("group-save", R"({"group_name":"Night Readers","permissions":["document:view"]})");
  ASSERT_TRUE(group.success()) << group.http.body;
  int64_t gid = tv::toInt64(group.json.get("data").get("id"));
  int64_t id = addUser("reader", "reader@example.com", bcrypt("Read#Pass1"), static_cast<int>(gid));
  Session s = seedSession(id, "reader");

  HttpResponse page = warmView(s.header());
  ASSERT_TRUE(signedInPage(page)) << page.body.substr(0, 300);
  EXPECT_TRUE(has(page.body, "Nick_reader"));
  EXPECT_TRUE(has(page.body, "Night Readers"));

  // The group renamed in the console: the badge follows on the next view.
  Reply renamed = adminJSON("group-save", R"({"id":)" + std::to_string(gid) +
                                              R"(,"group_name":"Day Readers","permissions":["document:view"]})");
  ASSERT_TRUE(renamed.success()) << renamed.http.body;
  page = srv().get(url(), {{"Cookie", s.header()}});
  EXPECT_TRUE(has(page.body, "Day Readers"));
  EXPECT_FALSE(has(page.body, "Night Readers"));

  // The nickname changed in the console: the menu follows.
  const tvtest::Fields account = {{"userid", std::to_string(id)},
                                  {"username", "reader"},
                                  {"email", "reader@example.com"},
                                  {"gid", std::to_string(gid)}};
  tvtest::Fields renamedUser = account;
  renamedUser.emplace_back("nickname", "Evening_Reader");
  Reply saved = adminPost("user-save", renamedUser);
  ASSERT_TRUE(saved.success()) << saved.http.body;
  page = srv().get(url(), {{"Cookie", s.header()}});
  EXPECT_TRUE(has(page.body, "Evening_Reader"));
  EXPECT_TRUE(signedInPage(page));

  // The account disabled: the same cookies no longer sign the page in.
  tvtest::Fields disabled = account;
  disabled.emplace_back("nickname", "Evening_Reader");
  disabled.emplace_back("status", "2");
  saved = adminPost("user-save", disabled);
  ASSERT_TRUE(saved.success()) << saved.http.body;
  page = srv().get(url(), {{"Cookie", s.header()}});
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(signedInPage(page));
  EXPECT_FALSE(has(page.body, "Evening_Reader"));
}

// A reader moved to group 0 in the console (a disabled account): from the
// very next view the document page, whose session is kept for a moment,
// shows the visitor's page; the user centre refuses the account.
TEST_F(SignedInPage, AReaderMovedToGroupZeroReadsDocumentsAsAVisitor) {
  Reply group = adminJSON("group-save", R"({"group_name":"Night Readers","permissions":["document:view"]})");
  ASSERT_TRUE(group.success()) << group.http.body;
  int64_t gid = tv::toInt64(group.json.get("data").get("id"));
  int64_t id = addUser("mover", "mover@example.com", bcrypt("Move#Pass1"), static_cast<int>(gid));
  Session s = seedSession(id, "mover");
  HttpResponse page = warmView(s.header());
  ASSERT_TRUE(signedInPage(page));
  ASSERT_TRUE(has(page.body, "Night Readers"));

  Reply saved = adminPost("user-save", {{"userid", std::to_string(id)},
                                        {"username", "mover"},
                                        {"email", "mover@example.com"},
                                        {"nickname", "Nick_mover"},
                                        {"gid", "0"}});
  ASSERT_TRUE(saved.success()) << saved.http.body;
  for (int view = 0; view < 2; view++) {
    page = srv().get(url(), {{"Cookie", s.header()}});
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(signedInPage(page)) << "view " << view;
    EXPECT_FALSE(has(page.body, "Nick_mover")) << "view " << view;
    EXPECT_FALSE(has(page.body, "Night Readers")) << "view " << view;
  }
  HttpResponse centre = srv().get("/user/profile", {{"Cookie", s.header()}});
  EXPECT_EQ(centre.status, 403);
  EXPECT_TRUE(has(centre.body, "Account disabled."));
}

TEST_F(SignedInPage, SignOutEndsTheKeptSessionAtOnce) {
  int64_t id = addUser("leaver", "leaver@example.com", bcrypt("Leav#Pass1"));
  Session s = seedSession(id, "leaver");
  ASSERT_TRUE(signedInPage(warmView(s.header())));
  Browser b(srv());
  b.signInAs(s);
  EXPECT_EQ(b.get("/logout").status, 302);
  // The cookies the browser had, sent again right after the sign-out.
  HttpResponse after = srv().get(url(), {{"Cookie", s.header()}});
  EXPECT_EQ(after.status, 200);
  EXPECT_FALSE(signedInPage(after));
  EXPECT_FALSE(has(after.body, "Nick_leaver"));
}

TEST_F(SignedInPage, ADocumentChangeShowsOnTheNextSignedInView) {
  admin();
  int64_t id = addUser("watcher", "watcher@example.com", bcrypt("Watc#Pass1"));
  Session s = seedSession(id, "watcher");
  ASSERT_TRUE(has(warmView(s.header()).body, "tv-doc__article"));
  // The console takes the document off the site; the very next view of the
  // reader no longer shows it.
  Reply off = adminJSON("document-toggle-status", R"({"id":)" + std::to_string(doc_) + "}");
  ASSERT_TRUE(off.success()) << off.http.body;
  HttpResponse after = srv().get(url(), {{"Cookie", s.header()}});
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(signedInPage(after));
  EXPECT_FALSE(has(after.body, "tv-doc__article"));
}

}  // namespace
