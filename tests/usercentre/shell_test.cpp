// The user centre's URL builders, the project slug, the permission
// predicates over a SQLite database, and the gate in front of rows that
// other subsystems add to the user-action table.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "db/database.h"
#include "http/values.h"
#include "pages/pages_fixture.h"
#include "usercentre/permissions.h"
#include "usercentre/shell.h"

namespace {

using tv::http::Values;
using tv::pages::testing::makeRequest;
namespace uc = tv::usercentre;

// Adds pair by pair, so a repeated key keeps both of its values; the "q" row below depends on
// that.
Values vals(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Values v;
  for (const auto& [k, x] : pairs) v.add(k, x);
  return v;
}

TEST(UserURLs, PathsAndSortedQueries) {
  struct Case {
    const char* action;
    Values values;
    const char* want;
  } cases[] = {
      {"/dashboard/", {}, "/user"},
      {"", {}, "/user"},
      {"dashboard", vals({{"a", "1"}}), "/user?a=1"},
      {"documents", vals({{"b", "2"}, {"a", "1"}}), "/user/documents?a=1&b=2"},
      {"projects", Values{}, "/user/projects"},
      {"/document_edit/", vals({{"q", "x y"}, {"q", "&z"}}), "/user/document_edit?q=x+y&q=%26z"},
  };
  // Slashes around the action are dropped, and both an empty action and "dashboard" become plain
  // /user. Keys are sorted, while values under one key keep their order: "x y" then "&z" gives
  // q=x+y&q=%26z.
  for (const auto& c : cases) EXPECT_EQ(uc::UserURL(c.action, c.values), c.want) << c.action;
}

TEST(ProjectSlug, LowerTrimmedDashed) {
  EXPECT_EQ(uc::slugifyProjectName("  My Docs  "), "my-docs");
  EXPECT_EQ(uc::slugifyProjectName("Ärger Über Alles"), "ärger-über-alles");
  // Each inner space becomes its own dash; runs are not collapsed.
  EXPECT_EQ(uc::slugifyProjectName("a  b"), "a--b");
  // A blank name takes its slug from the clock, so time is frozen to make the result predictable.
  tv::clock::setForTest(1700000000);
  EXPECT_EQ(uc::slugifyProjectName("   "), "project-1700000000");
  EXPECT_EQ(uc::slugifyProjectName(""), "project-1700000000");
  // Gives the real clock back, so the frozen time does not leak into later tests of the same
  // process.
  tv::clock::resetForTest();
}

class Predicates : public tv::pages::testing::PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // The database has to be open before the inserts below can run.
    openDB();
    // Groups beside the shipped ones (1 administrators, 4 "create, own edits and deletes").
    exec(
        "INSERT INTO tv_user_groups (id, group_name, permissions, status) VALUES (5, 'editors', "
        "'document:edit,document:delete,document:skip_audit', 1)");
    exec("INSERT INTO tv_user_groups (id, group_name, permissions, status) VALUES (6, 'readers', 'document:view', 1)");
    // Holds every permission but has status 0, so a refusal for its user shows that the status
    // outweighs the list.
    exec("INSERT INTO tv_user_groups (id, group_name, permissions, status) VALUES (7, 'off', 'all', 0)");
  }
  tv::db::Database* db() { return db_.get(); }
  // Fills in just the id and the group. No user row is stored, so the predicates have to decide
  // from these two values and the database's group rows.
  static tv::session::UserInfo user(int64_t id, int gid) {
    tv::session::UserInfo u;
    u.UserID = id;
    u.GID = gid;
    return u;
  }
};

TEST_F(Predicates, DocumentRightsByGroupAndAuthor) {
  auto admin = user(1, 1), writer = user(20, 4), editor = user(30, 5), reader = user(40, 6), off = user(50, 7);
  tv::Map byWriter{{"author_id", tv::Value(int64_t{20})}};
  // The same author as above but stored as text, which must match user 20 just as the integer
  // does.
  tv::Map byWriterText{{"author_id", tv::Value(std::string("20"))}};
  tv::Map byNobody{{"author_id", tv::Value(int64_t{0})}};
  tv::Map noAuthor{};
  struct Case {
    const char* name;
    const tv::session::UserInfo* who;
    const tv::Map* doc;
    bool edit, del;
  } cases[] = {
      {"admin on anything", &admin, &noAuthor, true, true},
      {"own document", &writer, &byWriter, true, true},
      {"own document, id as text", &writer, &byWriterText, true, true},
      {"author 0 is nobody's", &writer, &byNobody, false, false},
      {"no author column", &writer, &noAuthor, false, false},
      {"editor on another's", &editor, &byWriter, true, true},
      {"reader on another's", &reader, &byWriter, false, false},
      {"inactive group holds nothing", &off, &byWriter, false, false},
      {"no user", nullptr, &byWriter, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uc::userCanEditDocument(db(), c.who, *c.doc), c.edit) << c.name;
    EXPECT_EQ(uc::userCanDeleteDocument(db(), c.who, *c.doc), c.del) << c.name;
  }
  // Own rights count only for the author's own id.
  auto twin = user(21, 4);
  // Same group as the writer, so the differing id, 21 against author 20, is the sole reason for
  // the refusal.
  EXPECT_FALSE(uc::userCanEditDocument(db(), &twin, byWriter));
}

TEST_F(Predicates, CreateAndReview) {
  auto admin = user(1, 1), writer = user(20, 4), editor = user(30, 5), reader = user(40, 6);
  EXPECT_TRUE(uc::isAdminUser(&admin));
  EXPECT_FALSE(uc::isAdminUser(&editor));
  EXPECT_FALSE(uc::isAdminUser(nullptr));
  EXPECT_TRUE(uc::userCanCreateDocument(db(), &admin));
  EXPECT_TRUE(uc::userCanCreateDocument(db(), &writer));
  EXPECT_FALSE(uc::userCanCreateDocument(db(), &reader));
  // Group 5 may edit and delete but its list has no create right, and the one does not imply the
  // other.
  EXPECT_FALSE(uc::userCanCreateDocument(db(), &editor));
  EXPECT_TRUE(uc::userCanSkipDocumentAudit(db(), &editor));
  EXPECT_FALSE(uc::userCanSkipDocumentAudit(db(), &writer));

  // Review is on by default; only "1" switches it on.
  struct Case {
    const char* setting;  // nullptr: no row
    bool writerNeedsReview;
  } cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"true", false}, {" 1", false}};
  for (const auto& c : cases) {
    // Clears the previous round's row, so each round sees one setting or, for nullptr, none at
    // all.
    exec("DELETE FROM tv_config WHERE config_key = 'enable_content_audit'");
    if (c.setting) {
      exec("INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', ?)", {c.setting});
    }
    // The setting was changed by direct SQL, so the cached configuration must be dropped or the
    // predicate could still answer from the round before.
    tv::db::InvalidateSystemConfigCache();
    SCOPED_TRACE(c.setting ? c.setting : "(none)");
    EXPECT_EQ(uc::userRequiresDocumentAudit(db(), &writer), c.writerNeedsReview);
    // The editor is exempt through document:skip_audit and the administrator by group, whatever
    // the setting says.
    EXPECT_FALSE(uc::userRequiresDocumentAudit(db(), &editor));
    EXPECT_FALSE(uc::userRequiresDocumentAudit(db(), &admin));
  }
}

TEST_F(Predicates, ProjectAccess) {
  auto admin = user(1, 1), owner = user(20, 4), member = user(21, 4), stranger = user(22, 4), reader = user(40, 6);
  // Uses the slug as the name too and returns the new row's id. A type of 1 marks a user's project
  // and 0 a site project.
  auto project = [&](int64_t uid, const char* slug, int status, int type) {
    return insert("INSERT INTO tv_projects (user_id, name, slug, status, category_type) VALUES (?, ?, ?, ?, ?)",
                  {uid, slug, slug, status, type});
  };
  int64_t own = project(20, "own-notes", 1, 1);
  int64_t closed = project(20, "closed", 0, 1);
  int64_t site = project(0, "site-proj", 1, 0);
  int64_t blank = project(20, "", 1, 1);
  exec("INSERT INTO tv_directories (path_prefix, slug, name, status) VALUES ('guides', 'guides', 'Guides', 1)");
  // Shares its slug with the directory above. Access must still follow category_type, so a
  // stranger is refused.
  int64_t namedLikeDir = project(20, "guides", 1, 1);
  // The membership row is all that sets user 21 apart from user 22, who is in the same group and
  // is refused.
  insert("INSERT INTO tv_project_members (project_id, user_id) VALUES (?, ?)", {own, int64_t{21}});
  struct Case {
    const char* name;
    const tv::session::UserInfo* who;
    int64_t project;
    bool want;
  } cases[] = {
      {"owner", &owner, own, true},
      {"member", &member, own, true},
      {"stranger", &stranger, own, false},
      {"admin anywhere", &admin, own, true},
      {"inactive: owner refused", &owner, closed, false},
      {"inactive: admin allowed", &admin, closed, true},
      {"site project, may create", &stranger, site, true},
      {"site project, may not create", &reader, site, false},
      {"blank slug is still a user category", &stranger, blank, false},
      {"slug of a directory is still a user category", &stranger, namedLikeDir, false},
      {"no such project", &owner, 99999, false},
      {"id 0", &admin, 0, false},
      {"negative id", &admin, -3, false},
      {"no user", nullptr, own, false},
  };
  // A site project is open to those who may create documents: group 4 passes, group 6 does not.
  // Ids of zero or below are refused even for the administrator, who otherwise gets into inactive
  // projects as well.
  for (const auto& c : cases) EXPECT_EQ(uc::userCanAccessProject(db(), c.who, c.project), c.want) << c.name;
}

// The gate runs before any row, whichever subsystem added it.
class Gate : public tv::pages::testing::PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    openDB();
    // The row counts its calls and records whom the gate admitted. It stores -1 if it ran without
    // a user, which differs from the initial 0 that means it never ran.
    rows_ = {{"documents", [this](tv::http::ResponseWriter& w, tv::http::Request& r) {
                ++calls_;
                auto u = uc::gatedUser(r);
                seenUser_ = u ? u->UserID : -1;
                w.write("row");
              }}};
  }
  // Hands the handler the path after "/user/", so "/user/documents" arrives as "documents". The
  // target must begin with that prefix; for a bare "/user" substr would start past the end and
  // throw.
  tv::http::ResponseWriter run(const std::string& target, const std::string& cookie) {
    auto r = makeRequest("GET", target, {{"Cookie", cookie}});
    tv::http::ResponseWriter w;
    std::string path = r.path;
    uc::UserHandler(w, r, path.substr(std::string("/user/").size()), rows_);
    return w;
  }
  // Both cookies must name the same user, so the token and the id are built from one uid.
  std::string cookieOf(int64_t uid) { return "qm_token=" + signIn(uid) + "; qm_uid=" + std::to_string(uid); }

  std::vector<tv::pages::UserAction> rows_;
  int calls_ = 0;
  int64_t seenUser_ = 0;
};

TEST_F(Gate, RowsRunOnlyForAnEnabledSignedInUser) {
  int64_t ok = addUser("enabled", 4), off = addUser("off", 0);
  auto visitor = run("/user/documents?project_id=3", "");
  EXPECT_EQ(visitor.status(), 302);
  EXPECT_EQ(visitor.header().get("Location"), "/login?redirect=%2Fuser%2Fdocuments%3Fproject_id%3D3");
  auto disabled = run("/user/documents", cookieOf(off));
  EXPECT_EQ(disabled.status(), 403);
  EXPECT_EQ(disabled.body(), "Account disabled.\n");
  // Neither the redirected visitor nor the disabled account reached the row, so the gate stops a
  // request before dispatch instead of just replacing the answer.
  EXPECT_EQ(calls_, 0);

  auto admitted = run("/user/documents", cookieOf(ok));
  EXPECT_EQ(admitted.body(), "row");
  EXPECT_EQ(calls_, 1);
  // The row must see the same user the cookies named, not merely some admitted user.
  EXPECT_EQ(seenUser_, ok);

  auto unknown = run("/user/Documents", cookieOf(ok));
  EXPECT_EQ(unknown.status(), 302);
  EXPECT_EQ(unknown.header().get("Location"), "/user");
  // The capital D matches no row, so the request is redirected and the count stays at 1 from the
  // admitted call.
  EXPECT_EQ(calls_, 1);
}

}  // namespace
