// Lookups over the cached roots, the default directory and site projects.
#include "site_fixture.h"

namespace tv::site::testing {
namespace {

using DirectoryLookupTest = SiteTest;

// Slashes are trimmed from both ends, then the rest must equal path_prefix exactly. So //guide
// finds id 1, while Guide differs in case, " guide" keeps its space, and guides is a slug rather
// than a prefix.
TEST_F(DirectoryLookupTest, PathPrefixLookup) {
  cacheRoots({root(1, "guide", "guides"), root(2, "Ref", "ref")});
  struct Case {
    const char* input;
    int64_t id;  // 0: none
  };
  const Case cases[] = {
      {"guide", 1}, {"/guide/", 1}, {"//guide", 1}, {"Guide", 0}, {"", 0},
      {"/", 0},     {"guides", 0},  {"Ref", 2},     {"ref", 0},   {" guide", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto row = getDirectoryByPathPrefix(c.input);
    // A miss is turned into 0, which cannot be confused with a hit because the two cached roots
    // have ids 1 and 2.
    EXPECT_EQ(row ? rowInt(*row, "id") : 0, c.id);
  }
}

// Slashes at the ends and letter case are ignored, but the whole segment has to match: /User/ is
// reserved, while users is not. Spaces are kept, so " api" is free.
TEST_F(DirectoryLookupTest, ReservedSegments) {
  for (const char* s : {"user", "admin", "install", "api", "login", "register", "logout", "static", "template",
                        "/User/", "ADMIN", "Static/"}) {
    EXPECT_TRUE(isReservedURLPrefix(s)) << s;
  }
  for (const char* s : {"", "/", "users", "apis", "templates", "doc", " api", "locale"}) {
    EXPECT_FALSE(isReservedURLPrefix(s)) << s;
  }
}

TEST_F(DirectoryLookupTest, KnownDirectoryFromTheCacheAlone) {
  // No database: every answer comes from the cached roots.
  cacheRoots({root(1, "guide", "Guides"), root(2, "api", "api-docs"), root(3, "hidden", "hidden", 0, 0, 0),
              root(4, "kb", "login")});
  struct Case {
    const char* segment;
    bool known;
  };
  // The order of the checks decides: a root's prefix first, then the reserved set, then a root's
  // slug, then site projects. That is why api is known through root 2, while login, the slug of
  // root 4, is refused.
  const Case cases[] = {
      {"guide", true},     // prefix
      {"Guides", true},    // slug differing from the prefix
      {"api", true},       // a root's prefix beats the reserved set
      {"api-docs", true},  //
      {"hidden", true},    // hidden roots stay known
      {"login", false},    // a root slug does not beat the reserved set
      {"admin", false},   {"Admin", false}, {"user", false},
      {"", false},        {"GUIDE", false}, {"guides", false},  // slug compared exactly
      {"unknown", false},                                       // no database: false
  };
  for (const auto& c : cases) EXPECT_EQ(isKnownDirectory(c.segment), c.known) << c.segment;
}

TEST_F(DirectoryLookupTest, KnownDirectoryAsksForSiteProjectsOnlyOnAMiss) {
  openDB();
  addDirectory(0, "guide", "guide", "Guide");
  addProject("handbook", 0);
  addProject("mine", 1);        // a user category is no directory
  addProject("gone", 0, 0, 0);  // deleted
  // The project is live and in the right category, so the refusal below can come only from the
  // reserved set being checked before projects.
  addProject("register", 0);    // reserved wins
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  EXPECT_TRUE(isKnownDirectory("guide"));
  EXPECT_TRUE(isKnownDirectory("handbook"));
  EXPECT_FALSE(isKnownDirectory("mine"));
  EXPECT_FALSE(isKnownDirectory("gone"));
  EXPECT_FALSE(isKnownDirectory("register"));
  EXPECT_FALSE(isKnownDirectory("nothing"));

  // The cached root still answers once the database is gone.
  tv::db::SetDB(nullptr);
  EXPECT_TRUE(isKnownDirectory("guide"));
  // A project hit is not remembered. The name was known a moment ago, but without a database the
  // question cannot be asked again and the answer is false.
  EXPECT_FALSE(isKnownDirectory("handbook"));
}

TEST_F(DirectoryLookupTest, DefaultDirectoryPrefix) {
  // The mark is passed as a Value rather than a number, so a case can supply it as the text "1",
  // the form a column may have when read back as text.
  auto r = [](int64_t id, const char* prefix, tv::Value isDefault) {
    tv::Map m = root(id, prefix, prefix);
    m["is_default"] = std::move(isDefault);
    return m;
  };
  struct Case {
    const char* name;
    std::vector<tv::Map> rows;
    const char* want;
  };
  // The first marked row with a non-empty prefix wins; otherwise the row with the greatest id
  // does. That fallback does not skip empty prefixes: with a at id 1 and a marked empty prefix at
  // id 2, the result is the empty string.
  const std::vector<Case> cases = {
      {"first marked wins", {r(1, "a", 0), r(2, "b", 1), r(3, "c", 1)}, "b"},
      {"marked with empty prefix passed over", {r(1, "a", 0), r(5, "", 1), r(2, "b", 1)}, "b"},
      {"marked as text", {r(1, "a", 0), r(2, "b", "1")}, "b"},
      {"none marked: greatest id", {r(9, "late", 0), r(3, "early", 0), r(4, "mid", 0)}, "late"},
      {"only empty marked: greatest id", {r(1, "a", 0), r(2, "", 1)}, ""},
      {"equal ids: the earlier row", {r(4, "x", 0), r(4, "y", 0)}, "x"},
      {"no rows", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveDefaultDirectoryPrefix(c.rows), c.want) << c.name;
  }
  // This variant ignores the mark altogether: a is marked, but z has the greater id, 7 against 1.
  EXPECT_EQ(resolveLatestDirectoryPrefix({r(1, "a", 1), r(7, "z", 0)}), "z");
}

TEST_F(DirectoryLookupTest, DefaultFollowsSortOrderOfTheRootQuery) {
  // The insertion order differs from the sort order on purpose. Sorting by 10, 20, 30 puts second
  // ahead of third, so of the two marked roots second becomes the default although third was
  // inserted first.
  openDB();
  addDirectory(0, "third", "third", "Third", 30, 1);
  addDirectory(0, "first", "first", "First", 10, 0);
  addDirectory(0, "second", "second", "Second", 20, 1);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  auto snap = getCachedDirectories();
  ASSERT_EQ(snap->rows.size(), 3u);
  EXPECT_EQ(rowText(snap->rows[0], "path_prefix"), "first");
  EXPECT_EQ(snap->defaultPrefix, "second");
}

TEST_F(DirectoryLookupTest, HiddenRootStaysInTheCache) {
  cacheRoots({root(1, "shown", "shown"), root(2, "secret", "secret", 0, 1, 0)});
  EXPECT_TRUE(getDirectoryByPathPrefix("secret"));
  EXPECT_TRUE(getDirectoryByID(2));
  EXPECT_TRUE(isKnownDirectory("secret"));
  EXPECT_EQ(getCachedDirectories()->defaultPrefix, "secret");
  // The visible column filters the navigation list alone. The default prefix is taken from all
  // cached roots, so it can name a root that the list does not contain, as it does here.
  auto nav = getConfiguredDirectories();
  ASSERT_EQ(nav.directories.size(), 1u);
  EXPECT_EQ(nav.directories[0].at("path_prefix"), tv::Value("shown"));
  EXPECT_EQ(nav.defaultPrefix, "secret");
}

// The cache holds roots only, so the id of a sub-level misses it and is looked up in the table.
// That lookup leaves out rows with status 0, and ids of 0 or below find nothing.
TEST_F(DirectoryLookupTest, DirectoryByIDReachesSubLevelsInTheDatabase) {
  openDB();
  int64_t guide = addDirectory(0, "guide", "guide", "Guide");
  int64_t setup = addDirectory(guide, "guide", "setup", "Setup");
  int64_t gone = addDirectory(guide, "guide", "old", "Old", 99, 0, 1, 0, 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  auto sub = getDirectoryByID(setup);
  ASSERT_TRUE(sub);
  EXPECT_EQ(rowText(*sub, "slug"), "setup");
  // A row fetched from the table has the same twelve columns as a cached one, so callers need not
  // know where it came from.
  EXPECT_EQ(sub->size(), 12u);
  EXPECT_FALSE(getDirectoryByID(gone));
  EXPECT_FALSE(getDirectoryByID(0));
  EXPECT_FALSE(getDirectoryByID(-1));
  EXPECT_FALSE(getDirectoryByPathPrefix("setup"));  // sub-levels are never found by prefix
}

TEST_F(DirectoryLookupTest, ResolveDirectoryID) {
  openDB();
  int64_t guide = addDirectory(0, "guide", "guides", "Guide");
  int64_t ref = addDirectory(0, "ref", "reference", "Reference");
  int64_t sub = addDirectory(ref, "ref", "api", "API");
  addProject("handbook", 0, ref);
  addProject("orphan", 0, 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  struct Case {
    const char* name;
    int64_t id;
    int64_t want;
  };
  // The steps are tried in turn: an existing id, a root's prefix, a root's slug, a site project's
  // directory, and at last 0. With id 999 and the name guide, the id finds nothing and the prefix
  // decides.
  const Case cases[] = {
      {"ref", guide, guide},  // an existing id wins over the name
      {"", sub, sub},         // sub-levels by id
      {"guide", 999, guide},  // missing id: the name decides
      {"/guide/", 0, guide},  // prefix lookup trims "/"
      {"guides", 0, guide},   // root slug
      {"reference", -3, ref},
      {"handbook", 0, ref},  // the site project's directory
      {"orphan", 0, 0},      // project without a directory
      {"/guides/", 0, 0},    // the slug is compared untrimmed
      {"", 0, 0},
      {"nothing", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveDirectoryID(c.name, c.id), c.want) << c.name << " " << c.id;
  }
}

TEST_F(DirectoryLookupTest, ProjectDirectoryPrefix) {
  openDB();
  // Guide is the marked default, which is what the project with the missing directory falls back
  // to below.
  int64_t guide = addDirectory(0, "guide", "guides", "Guide", 1, 1);
  int64_t setup = addDirectory(guide, "guide", "setup", "Setup");
  addProject("handbook", 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  struct Case {
    const char* name;
    tv::Map project;
    const char* want;
  };
  // A directory that exists gives its path_prefix. Otherwise a slug that is a known directory is
  // returned as it stands, so guides stays guides and does not become guide. Other slugs get the
  // default prefix, and a blank slug gets an empty one.
  const std::vector<Case> cases = {
      {"sub-level directory", {{"directory_id", setup}, {"slug", "x"}}, "guide"},
      {"root by slug", {{"slug", "guide"}}, "guide"},
      {"root slug gives the slug", {{"slug", "guides"}}, "guides"},
      {"site project slug", {{"slug", "handbook"}}, "handbook"},
      {"missing directory, own project", {{"directory_id", 999}, {"slug", "mine"}}, "guide"},
      {"blank slug", {{"slug", ""}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveProjectDirectoryPrefix(&c.project), c.want) << c.name;
  }
  EXPECT_EQ(resolveProjectDirectoryPrefix(nullptr), "");
}

// The slug is no known directory and there is no default root to fall back to, so the fixed prefix
// doc is used.
TEST_F(DirectoryLookupTest, ProjectPrefixFallsBackToDocWithoutRoots) {
  openDB();
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  tv::Map own{{"slug", "my-notes"}};
  EXPECT_EQ(resolveProjectDirectoryPrefix(&own), "doc");
}

// ---- site projects ----

class SiteProjectTest : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    openDB();
  }
  // This reads the table directly and bypasses the cache, so a test can tell a changed link from a
  // refreshed cache row.
  int64_t linkOf(int64_t dirID) { return queryInt("SELECT project_id FROM tv_directories WHERE id = ?", {dirID}); }
  // The row is copied, so tests can pass its address on and keep it across a refresh. A miss
  // records a failure and gives an empty map instead of dereferencing a null pointer.
  tv::Map dirRow(int64_t id) {
    auto row = getDirectoryByID(id);
    EXPECT_TRUE(row);
    return row ? *row : tv::Map{};
  }
};

TEST_F(SiteProjectTest, LiveLinkIsReturnedUnchanged) {
  // The project comes first because the directory row stores its id as the link.
  int64_t p = addProject("guide-project", 0);
  int64_t d = addDirectory(0, "guide", "guide", "Guide", 1, 0, 1, p);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  auto res = getSiteProjectIDByDirectoryID(d);
  ASSERT_TRUE(res.err.ok()) << res.err.message();
  EXPECT_EQ(res.value, p);
  auto byPrefix = getSiteProjectIDByPathPrefix("/guide/");
  EXPECT_EQ(byPrefix.value, p);
}

TEST_F(SiteProjectTest, BrokenLinkFindsAProjectBySlugPrefixOrDirectory) {
  struct Case {
    const char* name;
    const char* projectSlug;
    bool byDirectoryID;
  };
  const Case cases[] = {
      {"by slug", "kb", false},
      {"by prefix", "guide", false},
      {"by directory_id", "unrelated", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied for each case. Otherwise the project kb from the first case would
    // still match the directory's slug and win over the target of the later ones.
    exec("DELETE FROM tv_projects");
    exec("DELETE FROM tv_directories");
    // These two are the links that do not count: a project with status 0, and one in a user
    // category. Each is set as the directory's link in turn, and in both rounds the search must go
    // on to the target.
    int64_t deleted = addProject("deleted", 0, 0, 0);
    int64_t userCat = addProject("usercat", 1);
    int64_t d = addDirectory(0, "guide", "kb", "Guide", 1, 0, 1, deleted);
    int64_t target = addProject(c.projectSlug, 0, c.byDirectoryID ? d : 0);
    // The link is read from the directory row, so the cache has to be refreshed after each change
    // before the row is fetched.
    ASSERT_TRUE(RefreshDirectoryCache().ok());
    tv::Map row = dirRow(d);
    auto res = resolveSiteProjectIDFromDirectory(&row);
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    EXPECT_EQ(res.value, target);
    EXPECT_EQ(linkOf(d), deleted);  // lookups change no link

    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {userCat, d});
    ASSERT_TRUE(RefreshDirectoryCache().ok());
    row = dirRow(d);
    EXPECT_EQ(resolveSiteProjectIDFromDirectory(&row).value, target);
  }
}

TEST_F(SiteProjectTest, DatabaseLinkNewerThanTheCachedRow) {
  // The project's slug matches neither the directory's slug nor its prefix, and the project names
  // no directory. Only the link in the table can lead to it, so the stale 0 in the cached row must
  // not be the last word.
  int64_t d = addDirectory(0, "guide", "guide-slug", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  int64_t p = addProject("elsewhere", 0);
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {p, d});
  tv::Map cached = dirRow(d);  // still project_id 0
  EXPECT_EQ(rowInt(cached, "project_id"), 0);
  EXPECT_EQ(resolveSiteProjectIDFromDirectory(&cached).value, p);
}

TEST_F(SiteProjectTest, MissingProjectIsCreatedLinkedAndCached) {
  // The greater user id is inserted first, so the owner expected below, 3, has to be the smallest
  // id and not the first row.
  insert("INSERT INTO tv_users (userid, username) VALUES (7, 'b')");
  insert("INSERT INTO tv_users (userid, username) VALUES (3, 'a')");
  int64_t gone = addProject("old-one", 0, 0, 0);
  // The padded values check the trimming: the new project gets the slug kb, and Knowledge as both
  // name and description. The link points at a deleted project, so it cannot be used as it is.
  int64_t d = addDirectory(0, " guide ", " kb ", " Knowledge ", 1, 0, 1, gone);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  tv::Map row = dirRow(d);

  auto res = resolveSiteProjectIDFromDirectory(&row);
  ASSERT_TRUE(res.err.ok()) << res.err.message();
  ASSERT_GT(res.value, 0);
  tv::Map p = queryRow(
      "SELECT user_id, name, slug, description, category_type, visibility, status, audit_status, "
      "created_at, updated_at FROM tv_projects WHERE id = ?",
      {res.value});
  EXPECT_EQ(rowInt(p, "user_id"), 3);
  EXPECT_EQ(rowText(p, "name"), "Knowledge");
  EXPECT_EQ(rowText(p, "slug"), "kb");
  EXPECT_EQ(rowText(p, "description"), "Knowledge");
  EXPECT_EQ(rowInt(p, "category_type"), 0);
  EXPECT_EQ(rowText(p, "visibility"), "public");
  EXPECT_EQ(rowInt(p, "status"), 1);
  EXPECT_EQ(rowInt(p, "audit_status"), 1);
  EXPECT_GT(rowInt(p, "created_at"), 0);
  EXPECT_EQ(rowInt(p, "created_at"), rowInt(p, "updated_at"));

  // Creating a project also writes the link and refreshes the cache, so the table and the cached
  // row agree without a refresh by the test.
  EXPECT_EQ(linkOf(d), res.value);
  EXPECT_EQ(rowInt(*getDirectoryByID(d), "project_id"), res.value);  // cache refreshed
  // Asking again finds the same project.
  row = dirRow(d);
  EXPECT_EQ(resolveSiteProjectIDFromDirectory(&row).value, res.value);
  // The count is the deleted project plus the one created; a second creation would make it 3.
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tv_projects"), 2);
}

TEST_F(SiteProjectTest, EnsureDetails) {
  struct Case {
    const char* name;
    tv::Map row;
    const char* slug;   // slug of the created project ("" when none)
    const char* pname;  // its name
    const char* err;
  };
  // The key is the trimmed slug, or the prefix when the slug is blank or not text. A missing or
  // empty name falls back to the key, so slug s3 without a name gives s3 twice. Id 0 means that
  // there is no directory row to link.
  const std::vector<Case> cases = {
      {"slug empty: prefix is the key",
       {{"id", 0}, {"path_prefix", "docs"}, {"slug", " "}, {"name", ""}},
       "docs",
       "docs",
       ""},
      {"slug not text: prefix", {{"id", 0}, {"path_prefix", "p2"}, {"slug", 5}, {"name", "N"}}, "p2", "N", ""},
      {"name not text: slug", {{"id", 0}, {"path_prefix", "p3"}, {"slug", "s3"}}, "s3", "s3", ""},
      {"no key", {{"id", 0}, {"path_prefix", "  "}, {"slug", ""}}, "", "", "project not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = ensureSiteProjectForDirectory(&c.row);
    // A case with an error text expects no project, so the created row is looked up only for the
    // others.
    if (*c.err) {
      EXPECT_EQ(res.err.message(), c.err);
      EXPECT_EQ(res.value, 0);
      continue;
    }
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    tv::Map p = queryRow("SELECT user_id, name, slug FROM tv_projects WHERE id = ?", {res.value});
    EXPECT_EQ(rowText(p, "slug"), c.slug);
    EXPECT_EQ(rowText(p, "name"), c.pname);
    EXPECT_EQ(rowInt(p, "user_id"), 1);  // no users: user 1
  }
}

TEST_F(SiteProjectTest, EnsureReusesAnExistingProjectAndLinksIt) {
  int64_t p = addProject("guide", 0);
  int64_t d = addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  tv::Map row = dirRow(d);
  // The project is found by the directory's slug, so nothing is inserted. Unlike the resolving
  // lookup, which leaves the link alone when it finds a project, this call also stores it.
  auto res = ensureSiteProjectForDirectory(&row);
  EXPECT_EQ(res.value, p);
  EXPECT_EQ(linkOf(d), p);
  EXPECT_EQ(queryInt("SELECT COUNT(*) FROM tv_projects"), 1);
}

TEST_F(SiteProjectTest, RepairNeverReplacesALiveSiteProjectLink) {
  int64_t live = addProject("live", 0);
  int64_t other = addProject("other", 0);
  int64_t userCat = addProject("cat", 1);
  // The three directories cover the states of a link: one to a live site project, one to a user
  // category, and none. Only a link that leads to no live site project may be replaced, so d1
  // keeps its own and d2 takes the new one.
  int64_t d1 = addDirectory(0, "a", "a", "A", 1, 0, 1, live);
  int64_t d2 = addDirectory(0, "b", "b", "B", 2, 0, 1, userCat);
  int64_t d3 = addDirectory(0, "c", "c", "C", 3, 0, 1, 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  repairDirectoryProjectLink(d1, other);
  EXPECT_EQ(linkOf(d1), live);
  repairDirectoryProjectLink(d2, other);
  EXPECT_EQ(linkOf(d2), other);
  EXPECT_EQ(rowInt(*getDirectoryByID(d2), "project_id"), other);  // cache refreshed
  // A project id of 0, a directory id of 0 and a directory that does not exist are quietly
  // ignored; d3 shows that no link was written.
  for (auto [dir, proj] : std::vector<std::pair<int64_t, int64_t>>{{d3, 0}, {0, other}, {999, other}}) {
    repairDirectoryProjectLink(dir, proj);
  }
  EXPECT_EQ(linkOf(d3), 0);
}

TEST_F(SiteProjectTest, ASlugHeldByADeletedProjectOrAUserCategoryIsNoObstacle) {
  struct Case {
    const char* slug;
    int64_t categoryType;
    int64_t status;
  } cases[] = {{"old-guide", 0, 0}, {"team-notes", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slug);
    // The holder has the directory's slug and is also its linked project, so both the link and the
    // slug search meet a project that does not count, once for its status and once for its
    // category.
    int64_t holder = addProject(c.slug, c.categoryType, 0, c.status);
    int64_t d = addDirectory(0, c.slug, c.slug, c.slug, 99, 0, 1, holder);
    ASSERT_TRUE(RefreshDirectoryCache().ok());
    auto res = getSiteProjectIDByDirectoryID(d);
    ASSERT_TRUE(res.err.ok()) << res.err.message();
    EXPECT_NE(res.value, holder);
    EXPECT_EQ(linkOf(d), res.value);
    // The holder keeps its row and its slug. The count is limited to live site projects, and there
    // is exactly one of those: the project just created.
    EXPECT_EQ(
        queryInt("SELECT COUNT(*) FROM tv_projects WHERE slug = ? AND category_type = 0 AND status = 1", {c.slug}), 1);
  }
}

TEST_F(SiteProjectTest, Errors) {
  EXPECT_EQ(resolveSiteProjectIDFromDirectory(nullptr).err.message(), "directory not found");
  EXPECT_EQ(ensureSiteProjectForDirectory(nullptr).err.message(), "directory not found");
  auto res = getSiteProjectIDByPathPrefix("nowhere");
  EXPECT_EQ(res.err.message(), "directory not found");
  EXPECT_EQ(res.value, 0);
  EXPECT_EQ(getSiteProjectIDByDirectoryID(42).err.message(), "directory not found");

  int64_t d = addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  // The directory stays in the memory cache after the database is gone, so the calls below get
  // past the directory lookup and fail at the project step. The message is therefore about the
  // database, not about a missing directory.
  tv::db::SetDB(nullptr);
  tv::Map row = *getDirectoryByID(d);  // from the cache
  EXPECT_EQ(resolveSiteProjectIDFromDirectory(&row).err.message(), "database not initialized");
  EXPECT_EQ(ensureSiteProjectForDirectory(&row).err.message(), "database not initialized");
  auto byID = getSiteProjectIDByDirectoryID(d);
  EXPECT_EQ(byID.err.message(), "database not initialized");
  EXPECT_EQ(byID.value, 0);
}

TEST_F(SiteProjectTest, InsertErrorIsReturnedAndMasksAsProjectNotFound) {
  exec("DROP TABLE tv_projects");
  // The table keeps the columns the project searches use, so they run and find nothing, and the
  // failure comes at the insert.
  exec(
      "CREATE TABLE tv_projects (id INTEGER PRIMARY KEY, slug TEXT, category_type INTEGER, "
      "status INTEGER, directory_id INTEGER)");  // no columns for the insert
  int64_t d = addDirectory(0, "guide", "guide", "Guide");
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  tv::Map row = dirRow(d);
  // The two calls report the same failure differently: the creating call passes on the database's
  // error, while the resolving call replaces it with the general "project not found".
  auto ensured = ensureSiteProjectForDirectory(&row);
  EXPECT_FALSE(ensured.err.ok());
  EXPECT_NE(ensured.err.message(), "project not found");
  EXPECT_EQ(resolveSiteProjectIDFromDirectory(&row).err.message(), "project not found");
}

}  // namespace
}  // namespace tv::site::testing
