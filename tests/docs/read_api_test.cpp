// The read-only JSON API in process, against the SQLite test schema: a read
// the database fails is answered with the plain failure text while its
// cause goes to the log; and the API's rules, case by case.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "db/database.h"
#include "docs/publicid.h"
#include "docs/read_api.h"
#include "docs/read_api_rules.h"
#include "http/request.h"
#include "http/response.h"
#include "i18n/i18n.h"
#include "support/db_fixture.h"

namespace tv::docs {
namespace {

// The handlers take no database argument, so each test installs its own through SetDB and removes
// it afterwards.
class ReadAPIFailedReads : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_) << tv::testsupport::lastFixtureError();
    db::SetDB(db_);
    // The tests compare English wording, so the language state is reset and loaded with English
    // alone. The path is relative: the tests must run from the directory that holds language.
    i18n::ResetI18nForTesting();
    i18n::InitI18n("./language", "en", {"en"});
    ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (name, slug, status) VALUES ('Guide', 'guide', 1)").ok());
  }
  void TearDown() override {
    // Clears the global pointer while db_ is still alive, so the next test does not start with
    // this one's database.
    db::SetDB(nullptr);
    i18n::ResetI18nForTesting();
  }

  struct Answer {
    tv::Value reply;
    std::string log;
  };
  // Calls the handler directly, with no router before it, so the handler has only the method and
  // the path to go by. What it writes to stderr meanwhile becomes the log.
  Answer get(http::Handler handler, const std::string& path) {
    http::Request r;
    r.method = "GET";
    r.path = path;
    http::ResponseWriter w;
    ::testing::internal::CaptureStderr();
    handler(w, r);
    Answer a;
    a.log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(tv::json::parse(w.body(), a.reply)) << w.body();
    return a;
  }

  db::DatabasePtr db_;
};

TEST_F(ReadAPIFailedReads, TheDatabasesWordsGoToTheLogNotToTheReader) {
  struct Case {
    const char* dropped;
    http::Handler handler;
    const char* path;
  };
  // The slug path stands here twice, once for each dropped table, so its answer is checked
  // whichever of the two is gone.
  const Case cases[] = {
      {"tv_documents", APIDocumentsLatestHandler, "/api/documents/latest"},
      {"tv_documents", APIProjectDocumentsHandler, "/api/projects/slug/guide/documents"},
      {"tv_documents", APIProjectDocumentsHandler, "/api/projects/1/documents"},
      {"tv_documents", APIDocumentHandler, "/api/documents/1"},
      {"tv_projects", APIProjectsHandler, "/api/projects"},
      {"tv_projects", APIProjectDocumentsHandler, "/api/projects/slug/guide/documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " without " + c.dropped);
    // A dropped table stays dropped, so each case starts from a fresh database in place of the one
    // SetUp opened.
    db_ = tv::testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_);
    db::SetDB(db_);
    // The project must exist, or its paths could be refused as unknown rather than fail in the
    // database. It goes in before the drop because some cases drop tv_projects itself.
    ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_projects (name, slug, status) VALUES ('Guide', 'guide', 1)").ok());
    ASSERT_TRUE(db_->UpdatePrepared(std::string("DROP TABLE ") + c.dropped).ok());

    Answer a = get(c.handler, c.path);
    EXPECT_EQ(a.reply.get("success"), tv::Value(false));
    EXPECT_EQ(a.reply.get("message").text(), "Something went wrong. Please try again.");
    EXPECT_EQ(a.reply.text().find(c.dropped), std::string::npos) << a.reply.text();
    // SQLite names the missing table in its error, so the table's name shows that the cause itself
    // reached the log; the path ties it to the request.
    EXPECT_NE(a.log.find(c.dropped), std::string::npos) << a.log;
    EXPECT_NE(a.log.find(c.path), std::string::npos) << a.log;
  }
}

TEST_F(ReadAPIFailedReads, RefusalsThatAreNoFailedReadKeepTheirWords) {
  // A published document readers may see nowhere (its project is gone) and
  // a missing one are told apart as before.
  ASSERT_TRUE(db_->InsertPrepared("INSERT INTO tv_documents (project_id, title, slug, status, audit_status) "
                                  "VALUES (99, 'Orphan', 'guide/orphan.md', 1, 1)")
                  .ok());
  // The orphan is the first row of a fresh table and so has ID 1; no row has ID 2.
  EXPECT_EQ(get(APIDocumentHandler, "/api/documents/1").reply.get("message").text(),
            "Failed to fetch document: document not found");
  EXPECT_EQ(get(APIDocumentHandler, "/api/documents/2").reply.get("message").text(), "Document not found");
}

TEST(ReadAPIRules, ProjectDocumentsTargets) {
  struct Case {
    const char* path;
    bool bySlug;
    const char* slug;
    int64_t id;
    // Empty when the path is accepted, otherwise the exact words of the refusal.
    const char* refusal;
  };
  // A signed number passes as an ID, even -3, but the whole segment must be a number, so 7x is
  // refused. Slugs are percent-decoded: my%20guide becomes "my guide", while the broken escape %zz
  // leaves an empty slug.
  const Case cases[] = {
      {"/api/projects/7/documents", false, "", 7, ""},
      {"/api/projects/+7/documents", false, "", 7, ""},
      {"/api/projects/-3/documents", false, "", -3, ""},
      {"/api/projects/slug/my%20guide/documents", true, "my guide", 0, ""},
      {"/api/projects/slug/%zz/documents", true, "", 0, "Project slug cannot be empty"},
      {"/api/projects/7x/documents", false, "", 0, "Invalid project ID: 7x"},
      {"/api/projects/7", false, "", 0, "Invalid request path: /api/projects/7"},
      // "slug" with nothing after the slug is read as an id.
      {"/api/projects/slug/guide", false, "", 0, "Invalid project ID: slug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProjectDocumentsTarget t = projectDocumentsTarget(apiPathSegments(c.path), c.path);
    EXPECT_EQ(t.refusal, c.refusal);
    // A refused target is judged by its words alone; the other columns of such a row, like the
    // true beside %zz, are not compared.
    if (!t.refusal.empty()) continue;
    EXPECT_EQ(t.bySlug, c.bySlug);
    EXPECT_EQ(t.slug, c.slug);
    EXPECT_EQ(t.id, c.id);
  }
}

TEST(ReadAPIRules, ListedRowsAndTreeItems) {
  // The slug is cut only as a whole first folder: guidebook/a.md merely begins with the same
  // letters and stays whole, as does any path when the slug is empty.
  EXPECT_EQ(stripProjectSlug("guide/a/b.md", "guide"), "a/b.md");
  EXPECT_EQ(stripProjectSlug("guidebook/a.md", "guide"), "guidebook/a.md");
  EXPECT_EQ(stripProjectSlug("guide/a.md", ""), "guide/a.md");
  // Nothing, a bare sign or a trailing space gives no value at all, rather than 0 or the digits
  // read so far.
  EXPECT_FALSE(parseSignedInt(""));
  EXPECT_FALSE(parseSignedInt("+"));
  EXPECT_FALSE(parseSignedInt("1 "));
  EXPECT_EQ(parseSignedInt("+12"), 12);

  data::HiddenDirectories hidden;
  hidden.projectIDs = {2};
  hidden.rootIDs = {30};
  auto project = [](int64_t id, int64_t directoryID) {
    data::projects::ListedProject p;
    p.id = id;
    p.directoryID = directoryID;
    return p;
  };
  // Project 2 is hidden by its own ID and project 3 through its directory 30, which leaves project
  // 1. Its directory ID of 0 is shown as null.
  std::vector<data::projects::ListedProject> rows = {project(1, 0), project(2, 0), project(3, 30)};
  tv::Value shown = shownProjects(rows, hidden);
  ASSERT_TRUE(shown.isList());
  ASSERT_EQ(shown.asList().size(), 1u);
  EXPECT_EQ(shown.asList()[0].get("id"), tv::Value(int64_t(1)));
  EXPECT_TRUE(shown.asList()[0].get("directory_id").isNull());
  // Project 3 is still hidden by its directory, so no row is left, and the result is null, not an
  // empty list.
  hidden.projectIDs = {1, 2};
  EXPECT_TRUE(shownProjects(rows, hidden).isNull());

  data::documents::ListedDocument five;
  five.id = 5;
  five.slug = "guide/a.md";
  tv::List listed = listedDocuments({five}, "guide");
  ASSERT_EQ(listed.size(), 1u);
  // The listing drops the project's slug from the path and adds the public ID beside it.
  EXPECT_EQ(listed[0].get("slug").text(), "a.md");
  EXPECT_EQ(listed[0].get("short_id").text(), EncodeID(5));

  tv::Value doc = treeDocumentItem({5, "A", "guide/a.md"}, "guide");
  EXPECT_EQ(doc.get("name").text(), "A");
  EXPECT_EQ(doc.get("slug").text(), "a.md");
  EXPECT_EQ(doc.get("project_slug").text(), "guide");
  EXPECT_EQ(doc.get("type").text(), "document");
  // A category row without a name still becomes an item: the name is null and the type is filled
  // in.
  tv::Value cat = treeCategoryItem({{"id", int64_t(4)}});
  EXPECT_TRUE(cat.get("name").isNull());
  EXPECT_EQ(cat.get("type").text(), "category");
}

}  // namespace
}  // namespace tv::docs
