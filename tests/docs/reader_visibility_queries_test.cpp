// Every public query of the site against one small site holding a document
// in each state: published, draft, in the recycle bin, pending review,
// rejected, below a hidden directory and in a deleted project. Readers get
// the published, visible document alone, whichever query asks; the few
// queries that check the directories elsewhere (view counting, the known
// names) are held to their own, named part of the rule. On SQLite, and on
// the test MariaDB when it runs (where search is asked too).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "data/documents.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/known_names.h"
#include "docs/markdown_links.h"
#include "docs/publicid.h"
#include "docs/reader_store.h"
#include "docs/reader_views.h"
#include "docs/resolve.h"
#include "docs/search_index.h"
#include "docs/tree.h"
#include "site/category_nav.h"
#include "site/directories.h"
#include "site/directory_cache_internal.h"
#include "site/home_page.h"
#include "site/reader_visibility.h"
#include "support/db_fixture.h"

namespace tv::docs::reader_queries {
namespace {

// The states of the fixture, one document each. The file names differ in
// their first letters so the known names tell them apart.
enum class State { Published, Draft, Recycled, Pending, Rejected, UnderHiddenDirectory, InDeletedProject };

struct StateRow {
  State state;
  const char* name;
  const char* slug;  // logical path
  int status, audit;
  bool deletedProject;
  // The rule's parts: readers see it; it is published (and approved); its
  // status says published, whatever the review says.
  bool visible, published, publishedStatus;
};

const StateRow kStates[] = {
    {State::Published, "published", "guide/alpha.md", 1, 1, false, true, true, true},
    {State::Draft, "draft", "guide/bravo.md", 0, 1, false, false, false, false},
    {State::Recycled, "recycled", "guide/charlie.md", -1, 1, false, false, false, false},
    {State::Pending, "pending review", "guide/delta.md", 1, 0, false, false, false, true},
    {State::Rejected, "rejected", "guide/echo.md", 1, 2, false, false, false, true},
    {State::UnderHiddenDirectory, "under a hidden directory", "guide/secret/foxtrot.md", 1, 1, false, false, true,
     true},
    {State::InDeletedProject, "in a deleted project", "guide/golf.md", 1, 1, true, false, true, true},
};

std::string fileName(const std::string& slug) { return slug.substr(slug.rfind('/') + 1); }

class ReaderQueries : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      TOLVEX_REQUIRE_MYSQL();
      mysql_ = testsupport::MySQLTestDatabase::Create("readerqueries");
      ASSERT_TRUE(mysql_) << testsupport::lastFixtureError();
      db_ = mysql_->db();
    } else {
      db_ = testsupport::OpenSQLiteTestDatabase();
    }
    ASSERT_TRUE(db_) << testsupport::lastFixtureError();
    oldCwd_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/tv-reader-queries-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    site::detail::clearMemoryDirectoryCache();
    db::SetDB(db_);
    seed();
  }
  void TearDown() override {
    db::SetDB(nullptr);
    site::detail::clearMemoryDirectoryCache();
    if (!oldCwd_.empty()) std::filesystem::current_path(oldCwd_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  int64_t insert(const std::string& sql, const db::Args& args) {
    auto id = db_->InsertPrepared(sql, args);
    EXPECT_TRUE(id.ok()) << sql << ": " << id.err.message();
    return id.value;
  }
  void exec(const std::string& sql, const db::Args& args) {
    auto r = db_->UpdatePrepared(sql, args);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.err.message();
  }

  // The root "guide" with its site project, its hidden sub-directory
  // "secret", a deleted project linked to the root, and one document per
  // state.
  void seed() {
    root_ = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1)",
        {});
    insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, status) "
        "VALUES (?, 'guide', 'secret', 'Secret', 0, 1)",
        {root_});
    project_ = insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status, audit_status) "
        "VALUES (1, 'Guide', 'guide', 0, ?, 1, 1)",
        {root_});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project_, root_});
    deleted_ = insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status, audit_status) "
        "VALUES (1, 'Gone', 'gone', 1, ?, 0, 1)",
        {root_});
    for (const StateRow& s : kStates) {
      ids_[s.state] = insert(
          "INSERT INTO tv_documents (project_id, slug, title, content, content_md, description, status, "
          "audit_status, file_hash, created_at, updated_at) VALUES (?, ?, ?, ?, ?, '', ?, ?, 'h', 1, 1)",
          {s.deletedProject ? deleted_ : project_, std::string(s.slug), std::string(s.name),
           std::string("lantern ") + s.name, std::string("lantern ") + s.name, s.status, s.audit});
    }
    ASSERT_TRUE(site::RefreshDirectoryCache().ok());
    invalidateDocumentTrees();
  }

  // Checks one query: for each state, whether the query reaches its
  // document, against the part of the rule it is held to.
  template <typename Reaches, typename Want>
  void expectPerState(const char* query, Reaches reaches, Want want) {
    for (const StateRow& s : kStates)
      EXPECT_EQ(reaches(s, ids_.at(s.state)), want(s)) << query << ": the document " << s.name;
  }
  static bool visible(const StateRow& s) { return s.visible; }

  std::set<int64_t> allIDs() const {
    std::set<int64_t> out;
    for (const auto& [state, id] : ids_) out.insert(id);
    return out;
  }

  std::unique_ptr<testsupport::MySQLTestDatabase> mysql_;
  db::DatabasePtr db_;
  std::filesystem::path oldCwd_;
  std::string dir_;
  int64_t root_ = 0, project_ = 0, deleted_ = 0;
  std::map<State, int64_t> ids_;
};

TEST_P(ReaderQueries, EachQueryReachesThePublishedVisibleDocumentAlone) {
  // Resolution by logical path and by public ID, as the document page does.
  expectPerState(
      "path",
      [&](const StateRow& s, int64_t) {
        std::string rel = std::string(s.slug).substr(std::string("guide/").size());
        return resolveDocumentByPublicPath(db_, "guide", rel).ok();
      },
      visible);
  expectPerState(
      "public ID",
      [&](const StateRow&, int64_t id) { return resolveDocumentByPublicPath(db_, "guide", EncodeID(id)).ok(); },
      visible);

  // The reader's tree of the directory.
  std::set<int64_t> walked;
  for (const TreeItem& item : TreeBuilder(db_).walk("guide")) walked.insert(item.id.value_or(0));
  expectPerState(
      "tree", [&](const StateRow&, int64_t id) { return walked.count(id) > 0; }, visible);

  // The rows search shows (the candidates read afresh under the rule).
  const data::ReaderRule rule = site::readerRule(db_);
  std::set<int64_t> readable;
  std::set<int64_t> all = allIDs();
  auto rows = tv::data::documents::visibleByIDs(*db_, std::vector<int64_t>(all.begin(), all.end()), rule);
  ASSERT_TRUE(rows.ok()) << rows.err.message();
  for (const auto& row : rows.value) readable.insert(row.id);
  expectPerState(
      "search rows", [&](const StateRow&, int64_t id) { return readable.count(id) > 0; }, visible);

  // Links between Markdown files on a public page.
  expectPerState(
      "Markdown link",
      [&](const StateRow& s, int64_t id) {
        std::string rel = std::string(s.slug).substr(std::string("guide/").size());
        std::string md = "[x](" + rel + ")";
        return RewriteMarkdownLinks(db_, project_, "guide", "guide/index.md", md).find(EncodeID(id)) !=
               std::string::npos;
      },
      visible);

  // The home page's count of the directory.
  int64_t shown = 0;
  for (const tv::Value& card : site::listHomepagePortalDirectories())
    if (site::rowInt(card.asMap(), "id") == root_) shown = site::rowInt(card.asMap(), "document_count");
  EXPECT_EQ(shown, 1) << "home page count";

  // The known names turn away only what no published document can be: the
  // review is not asked (an administrator previews a document in review).
  expectPerState(
      "known names", [&](const StateRow& s, int64_t) { return documentNameMayExist(db_, fileName(s.slug)); },
      [](const StateRow& s) { return s.publishedStatus; });

  // Views count on published documents; the directories were checked when
  // the page was served.
  for (const StateRow& s : kStates) ASSERT_TRUE(reader::recordView(db_, {ids_.at(s.state), 0, "127.0.0.1", 1}).ok());
  expectPerState(
      "view count",
      [&](const StateRow&, int64_t id) {
        auto n = db_->GetOnePrepared("SELECT view_count FROM " + db_->table("documents") + " WHERE id = ?", {id});
        EXPECT_TRUE(n.ok()) << n.err.message();
        return tv::toInt64(n.value) == 1;
      },
      [](const StateRow& s) { return s.published; });
}

// Search takes its candidates from its own index (on both databases),
// which applies the rule inside its match, then keeps the rows readers may
// see.
TEST_P(ReaderQueries, SearchFindsThePublishedVisibleDocumentAlone) {
  ASSERT_TRUE(docs::awaitSearchIndex(db_, std::chrono::minutes(1)));
  const data::ReaderRule rule = site::readerRule(db_);
  auto candidates = docs::searchIndexMatch(db_, "lantern", rule, 0, 100);
  ASSERT_TRUE(candidates.ok()) << candidates.err.message();
  std::set<int64_t> matched(candidates.value.begin(), candidates.value.end());
  expectPerState(
      "search index", [&](const StateRow&, int64_t id) { return matched.count(id) > 0; }, visible);
  auto found = tv::data::documents::visibleByIDs(*db_, candidates.value, rule);
  ASSERT_TRUE(found.ok()) << found.err.message();
  std::set<int64_t> hits;
  for (const auto& row : found.value) hits.insert(row.id);
  expectPerState(
      "search", [&](const StateRow&, int64_t id) { return hits.count(id) > 0; }, visible);
}

// The user categories readers may list are the approved, active ones.
TEST_P(ReaderQueries, UserCategoriesListedAreTheApprovedActiveOnes) {
  struct Category {
    const char* slug;
    int status, audit;
    bool listed;
  } categories[] = {
      {"approved", 1, 1, true}, {"pending", 1, 0, false}, {"rejected", 1, 2, false}, {"deleted", 0, 1, false}};
  for (const Category& c : categories)
    insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status, audit_status) "
        "VALUES (1, ?, ?, 1, ?, ?, ?)",
        {std::string(c.slug), std::string(c.slug), root_, c.status, c.audit});
  std::set<std::string> listed;
  for (const tv::Map& row : site::listApprovedUserCategories(db_, "guide")) listed.insert(site::rowText(row, "slug"));
  for (const Category& c : categories) {
    EXPECT_EQ(listed.count(c.slug) > 0, c.listed) << c.slug;
    EXPECT_EQ(site::findUserCategoryProject(db_, "guide", c.slug).has_value(), c.listed) << c.slug;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ReaderQueries, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "MariaDB" : "SQLite"; });

}  // namespace
}  // namespace tv::docs::reader_queries
