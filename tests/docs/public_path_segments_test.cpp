// What a public path below a directory reaches when its segments read as
// document IDs: a folder or a document of the directory by that name is
// that folder or document; a short or decimal ID reaches its document only
// where nothing of the directory carries the name; a masked ID (with its
// check) reaches its document. On a SQLite site with the directory's tree
// and the known names built, through the router's segment rule and then
// the resolution of the path, as the document page is reached.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "db/database.h"
#include "docs/document_page.h"
#include "docs/known_names.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "docs/tree_builder.h"
#include "site/directories.h"
#include "support/db_fixture.h"
#include "support/site_workdir.h"

namespace tv::docs::path_segments {
namespace {

class PublicPathSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = testsupport::OpenSQLiteTestDatabase();
    ASSERT_TRUE(db_) << testsupport::lastFixtureError();
    workdir_ = std::make_unique<tvtest::SiteWorkdir>(db_, "tv-path-segments");
    ASSERT_TRUE(workdir_->ok());
    seed();
  }
  void TearDown() override { workdir_.reset(); }

  void exec(const std::string& sql, const db::Args& args = {}) {
    auto r = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.err.message();
  }
  void document(int64_t id, const std::string& slug) {
    exec(
        "INSERT INTO tv_documents (id, project_id, slug, title, content, content_md, description, status, "
        "audit_status, file_hash, created_at, updated_at) VALUES (?, 1, ?, ?, 'text', 'text', '', 1, 1, 'h', 1, 1)",
        {id, slug, slug});
  }

  // The directory "guide" and its site project. "big" is 14920 in base 36
  // and "faq" 19826: a folder and a document of those names, and documents
  // with those ids elsewhere in the directory; a folder named 2024 beside
  // document 2024; document 371 ("ab"), which nothing names.
  void seed() {
    exec(
        "INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, visible, is_default, status) "
        "VALUES (1, 0, 'guide', 'guide', 'Guide', 1, 1, 1)");
    exec(
        "INSERT INTO tv_projects (id, user_id, name, slug, category_type, directory_id, status, audit_status) "
        "VALUES (1, 1, 'Guide', 'guide', 0, 1, 1, 1)");
    exec("UPDATE tv_directories SET project_id = 1 WHERE id = 1");
    document(14920, "guide/elsewhere.md");
    document(100, "guide/big/shelf.md");
    document(19826, "guide/other-answers.md");
    document(101, "guide/faq.md");
    document(2024, "guide/year.md");
    document(102, "guide/2024/notes.md");
    document(371, "guide/reference/target.md");
    ASSERT_TRUE(site::RefreshDirectoryCache().ok());
    invalidateDocumentTrees();
    ASSERT_TRUE(awaitDirectoryTrees(std::chrono::seconds(30)));
    ASSERT_TRUE(awaitKnownNames(db_));
  }

  // The document a reader reaches by the path below the directory: through
  // the ID segment the router finds, else by resolving the path; 0 for
  // none (a folder's address then shows the folder).
  int64_t reached(const std::string& path) {
    std::vector<std::string> segments = str::split(path, "/");
    IDSegment id = findDocumentIDSegment(db_, "guide", segments);
    if (id.found) {
      auto parsed = ParseID(id.segment);
      return parsed.ok() ? parsed.value : -1;
    }
    auto row = resolveDocumentByPublicPath(db_, "guide", path);
    return row.ok() ? row.value.id : 0;
  }
  bool isFolder(const std::string& path) {
    return directoryTree(db_, "guide")->folderTrail.count(str::asciiLower(path)) > 0;
  }

  db::DatabasePtr db_;
  std::unique_ptr<tvtest::SiteWorkdir> workdir_;
};

TEST_F(PublicPathSegments, NamesOfTheDirectoryComeBeforeIDs) {
  const std::string masked = EncodeID(371);
  struct Case {
    std::string path;
    int64_t document;  // 0: none (a folder shows as the folder)
    bool folder;
  } cases[] = {
      // A folder named like a short ID is the folder, alone or with a
      // name below it that is no document.
      {"big", 0, true},
      {"BIG", 0, true},
      {"big/shelf", 100, false},
      {"big/missing", 0, false},
      // A folder named like a decimal ID.
      {"2024", 0, true},
      {"2024/notes", 102, false},
      {"2024/missing", 0, false},
      // A document named like a short ID is that document.
      {"faq", 101, false},
      {"faq.md", 101, false},
      // Short and decimal IDs that nothing of the directory names.
      {"ab", 371, false},
      {"371", 371, false},
      {"14920", 14920, false},
      {"elsewhere", 14920, false},
      // The masked form, alone and before the document's name.
      {masked, 371, false},
      {masked + "/target", 371, false},
      {"reference/" + masked + "/target", 371, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reached(c.path), c.document);
    EXPECT_EQ(isFolder(c.path), c.folder);
  }
}

}  // namespace
}  // namespace tv::docs::path_segments
