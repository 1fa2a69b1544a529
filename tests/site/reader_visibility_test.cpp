// The one rule of what readers may see: the predicate and the SQL
// condition agree on every case, on a real SQLite database.
#include <set>
#include <string>
#include <vector>

#include "data/reader_sql.h"
#include "db/row.h"
#include "site/reader_visibility.h"
#include "site/site_fixture.h"

namespace {

using tv::site::testing::SiteTest;

// Builds directories, projects and documents in SQLite and asks twice which documents a reader may
// see: once by calling the predicate on each row, once by selecting with the generated SQL
// condition. bothFaces refreshes the directory cache, builds one rule and returns the two sets of
// ids, so a test can compare them with each other and with its expectation. Rows are written
// straight to the tables, so the refresh has to come before the rule is built.
class ReaderRuleTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    openDB();
    // The shared schema has no slug on documents, and the rule needs it, as it judges a document
    // by its path.
    exec("ALTER TABLE tv_documents ADD COLUMN slug TEXT DEFAULT ''");
  }
  // The defaults describe a published and approved document, so a case states only the value that
  // should hide it.
  int64_t doc(int64_t project, const std::string& slug, int status = 1, int audit = 1) {
    return insert("INSERT INTO tv_documents (project_id, slug, status, audit_status) VALUES (?, ?, ?, ?)",
                  {project, slug, status, audit});
  }
  // The visible ids as the predicate sees them and as the SQL selects them.
  std::pair<std::set<int64_t>, std::set<int64_t>> bothFaces() {
    (void)tv::site::RefreshDirectoryCache();
    tv::data::ReaderRule rule = tv::site::readerRule(db_);
    std::set<int64_t> byPredicate, bySQL;
    // The LEFT JOIN keeps documents whose project does not exist, so the predicate is asked about
    // them too. The aliases pid and pstatus keep the project's columns apart from the document's
    // columns of the same name.
    auto rows = db_->GetAllPrepared(
        "SELECT d.id, d.slug, d.status, d.audit_status, d.project_id, p.id AS pid, p.status AS pstatus, "
        "p.directory_id FROM tv_documents d LEFT JOIN tv_projects p ON p.id = d.project_id");
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    for (const tv::Map& row : rows.value) {
      const tv::data::ReaderDocument doc = tv::data::ReaderDocument::fromRow(tv::db::Row(row));
      // The project columns get their plain names back here, because the row reader is handed a
      // project row and not the joined one.
      const tv::data::ReaderProject project = tv::data::ReaderProject::fromRow(tv::db::Row(
          tv::Map{{"id", row.at("pid")}, {"status", row.at("pstatus")}, {"directory_id", row.at("directory_id")}}));
      // A null project id means that the join found no project. The predicate is then given a null
      // pointer rather than a project made of nulls.
      bool hasProject = !row.at("pid").isNull();
      if (tv::data::readerCanSee(rule, doc, hasProject ? &project : nullptr))
        byPredicate.insert(tv::toInt64(row.at("id")));
    }
    tv::data::SQLCondition c = tv::data::readerVisibleSQL(rule);
    // The condition is placed in a query with the aliases d and p. The inner join already leaves
    // out documents without a project.
    auto sql = db_->GetAllPrepared(
        "SELECT d.id FROM tv_documents d JOIN tv_projects p ON p.id = d.project_id WHERE " + c.sql, c.args);
    EXPECT_TRUE(sql.ok()) << sql.err.message() << " " << c.sql;
    for (const tv::Map& row : sql.value) bySQL.insert(tv::toInt64(row.at("id")));
    return {byPredicate, bySQL};
  }
};

TEST_F(ReaderRuleTest, PredicateAndSQLAgreeOnEveryCase) {
  int64_t guide = addDirectory(0, "guide", "guide", "Guide", 1, 1);
  // Hidden through the last argument; the 0 before it only says that it is not the default
  // directory.
  int64_t secret = addDirectory(guide, "guide", "secret", "Secret", 1, 0, 0);
  int64_t a = addDirectory(guide, "guide", "a", "A");
  addDirectory(a, "guide", "b", "B");
  addDirectory(secret, "guide", "inner", "Inner");  // visible below a hidden one: still hidden
  int64_t vault = addDirectory(0, "vault", "vault", "Vault", 2, 0, 0);
  // In an SQL LIKE pattern an underscore matches any one character, so an unescaped "w_x" would
  // also match "wax". The next root is there to catch that.
  int64_t wx = addDirectory(0, "w_x", "w_x", "Underscore", 3, 0, 0);
  int64_t wax = addDirectory(0, "wax", "wax", "Wax", 4);
  int64_t g = addProject("guide", 0, guide), v = addProject("vault", 0, vault);
  int64_t w1 = addProject("w_x", 0, wx), w2 = addProject("wax", 0, wax);
  // Directory and project refer to each other, and a project's id exists only after its insert, so
  // this half of the link is set afterwards.
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {g, guide});
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {v, vault});
  int64_t vaultCategory = addProject("cat", 1, vault);
  int64_t closed = addProject("closed", 1, guide, 0);

  // Each document is inserted while the table is being built, so the ids are ready before the rule
  // is. The near misses matter: "guide/secretive/z" and the document "guide/secret" stay visible,
  // as only a path below the hidden folder counts.
  struct Case {
    const char* why;
    int64_t id;
    bool visible;
  } cases[] = {
      {"published in a visible root", doc(g, "guide/ok"), true},
      {"in a visible sub-directory two levels down", doc(g, "guide/a/b/c"), true},
      {"in a hidden sub-directory", doc(g, "guide/secret/s"), false},
      {"two folders below the hidden one", doc(g, "guide/secret/deeper/x"), false},
      {"below a visible directory under a hidden one", doc(g, "guide/secret/inner/y"), false},
      {"the hidden folder in other letter case", doc(g, "guide/Secret/y"), false},
      {"a folder that only begins like the hidden one", doc(g, "guide/secretive/z"), true},
      {"a document named like the hidden folder", doc(g, "guide/secret"), true},
      {"in a hidden root", doc(v, "vault/v"), false},
      {"of a hidden root's project, whatever its path", doc(v, "elsewhere/v"), false},
      {"of a user category of a hidden root", doc(vaultCategory, "vault/cat/c"), false},
      {"in a hidden root whose prefix holds an underscore", doc(w1, "w_x/d"), false},
      {"in a visible root the underscore would match", doc(w2, "wax/d"), true},
      {"a draft", doc(g, "guide/draft", 0), false},
      {"recycled", doc(g, "guide/recycled", -1), false},
      {"awaiting approval", doc(g, "guide/pending", 1, 0), false},
      {"of an inactive project", doc(closed, "guide/closed/c"), false},
      {"without a project", doc(99999, "guide/orphan"), false},
  };
  auto [predicate, sql] = bothFaces();
  for (const Case& c : cases) {
    // Both results are checked against the expectation and not just against each other, since two
    // faces that are wrong in the same way would still agree.
    EXPECT_EQ(predicate.count(c.id) == 1, c.visible) << "predicate: " << c.why;
    EXPECT_EQ(sql.count(c.id) == 1, c.visible) << "SQL: " << c.why;
  }
}

TEST_F(ReaderRuleTest, AHiddenDefaultDirectoryHidesDocumentsNoRootClaims) {
  int64_t guide = addDirectory(0, "guide", "guide", "Guide", 1, 0);
  // The default directory here is the hidden one. It decides for documents whose project belongs
  // to no root.
  int64_t doc_ = addDirectory(0, "doc", "doc", "Docs", 2, 1, 0);
  int64_t g = addProject("guide", 0, guide);
  int64_t own = addProject("mine", 1, 0);  // a user's own project: no root
  int64_t claimed = doc(g, "guide/x"), unclaimed = doc(own, "mine/x"), inDefault = doc(own, "doc/y");
  auto [predicate, sql] = bothFaces();
  EXPECT_EQ(predicate, (std::set<int64_t>{claimed}));
  EXPECT_EQ(sql, predicate);
  (void)unclaimed;
  (void)inDefault;
  // Shown again, the default directory shows them all.
  exec("UPDATE tv_directories SET visible = 1 WHERE id = ?", {doc_});
  // The second call refreshes the cache again, which is how the update made straight in the table
  // reaches the rule.
  auto [after, afterSQL] = bothFaces();
  EXPECT_EQ(after, (std::set<int64_t>{claimed, unclaimed, inDefault}));
  EXPECT_EQ(afterSQL, after);
}

}  // namespace
