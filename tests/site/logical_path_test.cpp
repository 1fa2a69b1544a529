// Logical document paths: the pure operations as tables, the name rules,
// and the database-backed walks and folder lists on SQLite.
#include "site/logical_path.h"

#include "site/category_nav.h"
#include "site_fixture.h"

namespace tv::site::testing {
namespace {

// Backslashes become slashes, outer slashes go, and the last extension is cut from the final
// segment only. So the dot in "release-1.2" stays, "archive.tar.gz" loses just ".gz", and a
// trailing dot counts as an extension of its own.
TEST(LogicalPath, Normalising) {
  struct Case {
    const char* in;
    const char* normalized;
    const char* ext;
  } cases[] = {
      {"guide\\setup\\intro.md", "guide/setup/intro", ".md"},
      {"/guide/setup/intro.md/", "guide/setup/intro", ".md"},
      {"guide/setup/intro", "guide/setup/intro", ""},
      {"guide/release-1.2/notes", "guide/release-1.2/notes", ""},
      {"guide/archive.tar.gz", "guide/archive.tar", ".gz"},
      {"guide/trailing.", "guide/trailing", "."},
      {"", "", ""},
      {"/", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeLogicalPath(c.in), c.normalized) << c.in;
    EXPECT_EQ(logicalPathExtension(c.in), c.ext) << c.in;
  }
  // Two paths that differ only in extension normalise to the same key, so they name the same
  // document.
  EXPECT_EQ(normalizeLogicalPath("guide/a.md"), normalizeLogicalPath("guide/a.markdown"));
  EXPECT_EQ(trimLogicalPath("\\guide\\a/"), "guide/a");
  EXPECT_EQ(trimLogicalPath("//"), "");
  // The public category is the first segment of the path, whatever follows it.
  EXPECT_EQ(documentPublicCategoryPath("/guide/a/b.md"), "guide");
  EXPECT_EQ(documentPublicCategoryPath(""), "");
}

// Two prefixes can be given and either may match; an empty one is ignored. A prefix matches whole
// segments and exact case, so "guidex" and "Guide" keep their paths, while a path equal to the
// prefix becomes empty.
TEST(LogicalPath, PrefixesAndRelativePaths) {
  EXPECT_EQ(trimProjectPathPrefix("guide/a/b.md", "guide", ""), "a/b.md");
  EXPECT_EQ(trimProjectPathPrefix("guide", "guide", ""), "");
  EXPECT_EQ(trimProjectPathPrefix("guidex/a.md", "guide", "kb"), "guidex/a.md");
  EXPECT_EQ(trimProjectPathPrefix("\\kb\\a.md", "guide", "kb"), "a.md");
  EXPECT_EQ(trimProjectPathPrefix("Guide/a.md", "guide", ""), "Guide/a.md");

  // The second path wins when it is present and keeps its extension. The first is the fallback,
  // and its extension is dropped.
  EXPECT_EQ(documentLogicalRelativePath("guide/a/b", "guide/a/b.md", "guide", ""), "a/b.md");
  EXPECT_EQ(documentLogicalRelativePath("guide/a/b.md", "", "guide", ""), "a/b");
  EXPECT_EQ(documentLogicalRelativePath("", "", "guide", ""), "");

  // slug, user category, project slug, public directory.
  EXPECT_EQ(documentNavCategoryPath({"guide/setup/linux/install.md", "", "guide", ""}), "setup/linux");
  // With no project slug, the public directory serves as the prefix to cut. A file directly below
  // it has no folder left, so the result is empty.
  EXPECT_EQ(documentNavCategoryPath({"guide/install.md", "", "", "guide"}), "");
  // A given user category overrides the folders in the path, after its blanks and slashes are
  // trimmed.
  EXPECT_EQ(documentNavCategoryPath({"x", " /team/ ", "", ""}), "team");

  // The fallback is used only when the path has no folder part.
  EXPECT_EQ(documentDirectoryPathFromFilePath("a/b/c.md", "fb"), "a/b");
  EXPECT_EQ(documentDirectoryPathFromFilePath("c.md", "fb"), "fb");
}

TEST(LogicalPath, BuildingAndDepth) {
  core::Config cfg;
  cfg.document.allowed_extensions = {".md", ".markdown"};
  // A slash in a title becomes a dash, so a title cannot open a new folder. Without a config the
  // extension is still .md, as the next check shows.
  EXPECT_EQ(buildLogicalFilePath("guide", "", "Getting Started/Linux", &cfg), "guide/getting-started-linux.md");
  EXPECT_EQ(buildLogicalFilePath("guide", "", "Two  Blanks", nullptr), "guide/two--blanks.md");
  // An explicit path takes precedence over the title and may contain folders.
  EXPECT_EQ(buildLogicalFilePath("guide", "a\\b.md", "ignored", &cfg), "guide/a/b.md");
  // Each blank, control character or reserved sign becomes one dash, and runs are not collapsed:
  // the question mark, blank and quote after "what" give three. Letters are lower-cased beyond
  // ASCII too, and dots stay.
  struct Title {
    const char* title;
    const char* stem;
  } titles[] = {
      {"Ünï Côde?", "ünï-côde-"},
      {"FAQ: what? \"why\" *now* <a|b>", "faq--what---why---now---a-b-"},
      {"Tab\there\x01", "tab-here-"},
      {"v1.2 release", "v1.2-release"},
  };
  for (const Title& t : titles) {
    EXPECT_EQ(titleSlug(t.title), t.stem) << t.title;
    // Ties the two functions together: a slug made from a title must pass the check applied to
    // path segments, or documents with such titles could not be stored under valid paths.
    EXPECT_TRUE(logicalPathSegmentsValid(std::string("guide/") + titleSlug(t.title))) << t.title;
  }

  // Counting the prefix and the file name, a site path may have five segments and a user category
  // path six, one more for the category's own folder. An empty path fails for both.
  struct Case {
    const char* path;
    bool site, userCategory;
  } cases[] = {
      {"guide/a/b/c/intro.md", true, true},
      {"guide/a/b/c/d/intro.md", false, true},
      {"guide/a/b/c/d/e/intro.md", false, false},
      {"", false, false},
      {"/", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validateLogicalFilePathDepth(c.path, false), c.site) << c.path;
    EXPECT_EQ(validateLogicalFilePathDepth(c.path, true), c.userCategory) << c.path;
  }
  // Without a directory id the whole query is empty, even when a folder is given. A bare "/"
  // counts as no folder, and the slash inside a folder is percent-encoded.
  EXPECT_EQ(buildDocumentDirectoryFilterQuery(0, "x"), "");
  EXPECT_EQ(buildDocumentDirectoryFilterQuery(4, "/"), "directory_id=4");
  EXPECT_EQ(buildDocumentDirectoryFilterQuery(4, "setup/linux"), "directory_id=4&subdir=setup%2Flinux");
}

// Slugs are the stricter kind: they start with a letter or digit, hold no inner blank or dot, and
// end at 31 characters, as the two long rows on either side of the limit show. Folder names allow
// all of those but refuse separators, reserved signs, dot names and blank text.
TEST(LogicalPath, NameRules) {
  struct Case {
    const char* s;
    bool slug, folder;
  } cases[] = {
      {"guide", true, true},
      {"Guide ", true, true},
      {"a", true, true},
      {"9", true, true},
      {"/", false, false},
      {".", false, false},
      {"..", false, false},
      {"%", false, true},
      {"-a", false, true},
      {"_a", false, true},
      {"a b", false, true},
      {"abcdefghijklmnopqrstuvwxyz12345", true, true},
      {"abcdefghijklmnopqrstuvwxyz123456", false, true},
      {"", false, false},
      {" ", false, false},
      {"name:", false, false},
      {"v1.2", false, true},
      {"a|b", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidCategorySlug(c.s), c.slug) << '"' << c.s << '"';
    EXPECT_EQ(isValidDirectoryName(c.s), c.folder) << '"' << c.s << '"';
  }
  // The explicit length is needed: built from the bare literal, the string would end at the NUL
  // and be the valid name "a".
  EXPECT_FALSE(isValidDirectoryName(std::string("a\0b", 3)));
  // Every segment is checked, so a parent step or an empty segment in the middle spoils the whole
  // path.
  EXPECT_TRUE(logicalPathSegmentsValid("guide/a/b.md"));
  EXPECT_FALSE(logicalPathSegmentsValid("guide/../b.md"));
  EXPECT_FALSE(logicalPathSegmentsValid("guide//b.md"));
  EXPECT_TRUE(isValidDirectoryMapToken("Docs_1-x"));
  EXPECT_FALSE(isValidDirectoryMapToken("a.b"));
}

using LogicalPathDBTest = SiteTest;

TEST_F(LogicalPathDBTest, UserCategoryPathsAndMoves) {
  openDB();
  int64_t guide = addDirectory(0, "guide", "guide", "Guide");
  addDirectory(0, "kb", "kb", "KB");
  int64_t site = addProject("guide", 0, guide);
  // The directory and its site project point at each other. The project needs the directory's id
  // when it is inserted, so the link back is set afterwards, and the cache is refreshed only once
  // both exist.
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {site, guide});
  int64_t team = addProject("team-notes", 1, guide);
  ASSERT_TRUE(RefreshDirectoryCache().ok());

  struct Case {
    const char* slug;
    const char* want;
  } cases[] = {
      {"guide/team-notes/drafts/ideas.md", "drafts/ideas.md"},
      {"guide/archive/team-notes/x.md", "x.md"},
      {"team-notes/a.md", "a.md"},
      {"guide/team-notes", ""},
      {"kb/misc/y.md", "y.md"},
  };
  // The category's slug is looked for as a segment at any depth, and what follows it is the inner
  // path; ending on it gives an empty one. The last row contains neither name and still comes down
  // to its file name.
  for (const auto& c : cases) EXPECT_EQ(documentRelPathInUserCategory("", c.slug, "guide", "team-notes"), c.want);

  // id, user_id, directory_id, category_type, slug.
  const data::Project teamRow{team, 0, guide, 1, "team-notes"};
  const data::Project siteRow{site, 0, guide, 0, "guide"};
  // The kind decides, not the slug: a category_type 1 project that a
  // directory points to is a site project; type 0 never is a user category.
  EXPECT_TRUE(isUserCategoryProject(teamRow));
  // A default-constructed project, checked next, is no user category either.
  EXPECT_FALSE(isUserCategoryProject(siteRow));
  EXPECT_FALSE(isUserCategoryProject(data::Project{}));
  // The row passed below has directory_id 0, so the answer can only come from the directory whose
  // project_id points at this project, not from the project's own fields.
  int64_t linked = addProject("odd", 1, guide);
  addDirectory(0, "odd", "odd", "Odd", 99, 0, 1, linked);
  EXPECT_FALSE(isUserCategoryProject(data::Project{linked, 0, 0, 1, "odd"}));

  // A user's own project whose slug happens to name a directory still takes
  // the default prefix; a blank slug makes nothing a site project either.
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  // The slug "kb" matches a root's prefix on purpose: if the slug were used, the result would be
  // "kb" instead of the default.
  tv::Map own{{"id", 0}, {"slug", "kb"}, {"category_type", 1}};
  EXPECT_EQ(resolveProjectDirectoryPrefix(&own), "odd");  // no root marked: the newest root is the default
  // The default root is read from the cache, so the direct UPDATE has no effect on the prefix
  // until the refresh that follows.
  exec("UPDATE tv_directories SET is_default = 1 WHERE id = ?", {guide});
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  EXPECT_EQ(resolveProjectDirectoryPrefix(&own), "guide");
  tv::Map ownBlank{{"id", 0}, {"slug", ""}, {"category_type", 1}};
  EXPECT_EQ(resolveProjectDirectoryPrefix(&ownBlank), "guide");
  EXPECT_TRUE(isUserCategoryProject(data::Project{0, 0, 0, 1, ""}));

  core::Config cfg;
  // A user category puts its slug between the directory prefix and the inner path, while a site
  // project puts its documents directly under the prefix.
  EXPECT_EQ(buildLogicalFilePathForProject(teamRow, "drafts\\ideas.md", "", &cfg), "guide/team-notes/drafts/ideas.md");
  EXPECT_EQ(buildLogicalFilePathForProject(siteRow, "", "Intro", &cfg), "guide/intro.md");
  // With only the stored slug, a site project's document keeps its whole path.
  EXPECT_EQ(documentInnerPathForMove("", "guide/setup/intro.md", siteRow), "guide/setup/intro.md");
  // Given as the first argument, the same path does lose its prefix, unlike in the check above.
  EXPECT_EQ(documentInnerPathForMove("guide/setup/intro.md", "", siteRow), "setup/intro.md");
  // For a user category the slug alone is enough, and both the prefix and the category's segment
  // come off. Building the moved path from the result gives the starting path again, so moving
  // within one project changes nothing.
  EXPECT_EQ(documentInnerPathForMove("", "guide/team-notes/setup/intro.md", teamRow), "setup/intro.md");
  EXPECT_EQ(buildMovedDocumentPath(teamRow, "setup/intro.md", &cfg).value, "guide/team-notes/setup/intro.md");
  // A path with nothing in it yields an error rather than a document placed at the bare prefix.
  EXPECT_EQ(buildMovedDocumentPath(siteRow, "/", &cfg).err.message(), "invalid document path");

  // Access to a user category: its owner or a member.
  exec("CREATE TABLE tv_project_members (id INTEGER PRIMARY KEY, project_id INTEGER, user_id INTEGER)");
  exec("INSERT INTO tv_project_members (project_id, user_id) VALUES (?, 7)", {team});
  // The owner is user 1, and user 7 gets in through the member row alone. The category_type here
  // is 0, so this check does not depend on the kind of project. User id 0 is refused.
  const data::Project owned{team, 1, 0, 0, ""};
  EXPECT_TRUE(canAccessUserCategory(db_, owned, 1));
  EXPECT_TRUE(canAccessUserCategory(db_, owned, 7));
  EXPECT_FALSE(canAccessUserCategory(db_, owned, 8));
  EXPECT_FALSE(canAccessUserCategory(db_, owned, 0));
}

TEST_F(LogicalPathDBTest, WalksAndFolderLists) {
  openDB();
  // The folder scan below reads document slugs, a column the fixture's table does not have by
  // itself.
  exec("ALTER TABLE tv_documents ADD COLUMN slug TEXT DEFAULT ''");
  int64_t guide = addDirectory(0, "guide", "guide", "Guide");
  int64_t setup = addDirectory(guide, "guide", "setup", "Setup");
  int64_t hidden = addDirectory(guide, "guide", "drafts", "Drafts", 99, 0, 0);
  ASSERT_TRUE(RefreshDirectoryCache().ok());
  for (const char* slug : {"guide/a/b/c/d/e.md", "guide/a/x.md", "guide/a/y.md", "guide/top.md", "guidex/z/q.md"})
    exec("INSERT INTO tv_documents (project_id, slug) VALUES (1, ?)", {slug});

  // The unmatched folder "missing" sends the whole path back to the root directory, not to
  // "setup", its nearest existing parent.
  EXPECT_EQ(resolveDirectoryIDFromDocumentPath(nullptr, "guide/setup/missing/x.md"), guide);
  EXPECT_EQ(resolveDirectoryIDFromDocumentPath(nullptr, "guide/setup/x.md"), setup);
  // The id is that of the root, and the folders below it go into the text part without the file
  // name, even though "setup" is a directory with its own id. An unknown first segment gives 0 and
  // an empty text.
  EXPECT_EQ(documentFilterParamsFromFilePath("guide/setup/linux/install.md"),
            (std::pair<int64_t, std::string>{guide, "setup/linux"}));
  EXPECT_EQ(documentFilterParamsFromFilePath("other/a.md"), (std::pair<int64_t, std::string>{0, ""}));

  std::vector<tv::Map> list;
  std::set<std::string> seen;
  // Folders are derived from document slugs and stop at the third level, so "guide/a/b/c/d" is
  // missing. The two other files in "a" add no second entry, "top.md" implies no folder, and
  // "guidex" is not taken for "guide".
  scanLogicalSubDirectories(db_, "guide", guide, 1, list, seen);
  std::vector<std::string> paths;
  for (const auto& o : list) paths.push_back(rowText(o, "path"));
  EXPECT_EQ(paths, (std::vector<std::string>{"guide/a", "guide/a/b", "guide/a/b/c"}));
  // The value joins the directory id and the folder path relative to the prefix with a colon, so
  // one option carries both.
  EXPECT_EQ(rowText(list[0], "option_value"), std::to_string(guide) + ":a");
  EXPECT_EQ(rowInt(list[2], "level"), 3);

  // Tree items: the hidden child and everything under it are dropped; a
  // document item stays.
  std::vector<tv::Map> items = {tv::Map{{"type", "category"}, {"path", "drafts"}},
                                tv::Map{{"type", "category"}, {"path", "drafts/old"}},
                                tv::Map{{"type", "category"}, {"path", "setup"}},
                                tv::Map{{"type", "document"}, {"id", 3}, {"path", "drafts/x.md"}}};
  // The third argument is the folder being listed. At the top level two items remain: "setup" and
  // the document, although the document's path lies under the hidden folder.
  auto kept = filterNavItemsExcludedByHiddenDirectories(db_, "guide", "", items);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(rowText(kept[0], "path"), "setup");
  // Listing inside the hidden folder itself drops everything, the document included.
  EXPECT_TRUE(filterNavItemsExcludedByHiddenDirectories(db_, "guide", "drafts", items).empty());
  // The items built from directory rows leave out the hidden child in the same way.
  auto dirs = buildDirectoryCategoryTreeItems(db_, "guide", "");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(rowText(dirs[0], "path"), "setup");
  (void)hidden;
}

// Extensions match regardless of case, and an unknown or empty one gets the blank file icon.
TEST(CategoryNav, IconsKeysAndMerging) {
  struct Case {
    const char* ext;
    const char* icon;
  } cases[] = {{".PY", "bxl-python"},   {".tar", "bx-file-blank"}, {"", "bx-file-blank"}, {".mdx", "bx-file-blank"},
               {".yml", "bx-code-alt"}, {".csv", "bx-table"},      {".log", "bx-file"}};
  for (const auto& c : cases) EXPECT_EQ(getFileTypeIcon(c.ext), c.icon) << c.ext;

  std::vector<tv::Map> a = {tv::Map{{"type", "document"}, {"id", 7}}, tv::Map{{"type", "category"}, {"path", "a"}}};
  std::vector<tv::Map> b = {tv::Map{{"type", "document"}, {"id", 7}}, tv::Map{{"type", "category"}, {"path", "a"}},
                            tv::Map{{"type", "category"}, {"path", "b"}}};
  // Items are matched by key, a category by its path and a document by its id, so the two repeated
  // ones appear once. Categories come before documents even though the document is first in both
  // inputs.
  auto merged = mergeFilesystemTreeItems(a, b);
  std::vector<std::string> keys;
  for (const auto& m : merged) keys.push_back(treeItemKey(m));
  EXPECT_EQ(keys, (std::vector<std::string>{"cat:a", "cat:b", "doc:7"}));
  // Categories without a path share one key and therefore merge into a single item.
  auto nameless = mergeFilesystemTreeItems({tv::Map{{"type", "category"}}}, {tv::Map{{"type", "category"}}});
  EXPECT_EQ(nameless.size(), 1u);

  // Only paths below the category's folder are excluded. The bare name is kept, since it has no
  // folder part and may be a document of the site project.
  EXPECT_TRUE(siteDocumentRelPathExcludedByUserCategory("team-notes/a.md", {"team-notes"}));
  EXPECT_FALSE(siteDocumentRelPathExcludedByUserCategory("team-notes", {"team-notes"}));
  EXPECT_EQ(splitSubpathFirstSegment("/a/b/c/"), (std::pair<std::string, std::string>{"a", "b/c"}));
  // Returns the folder directly below the given base, here the one after "setup". When the path is
  // the base itself there is none, and the result is empty.
  EXPECT_EQ(navCategoryFirstSegment("setup/linux/x", "setup"), "linux");
  EXPECT_EQ(navCategoryFirstSegment("setup", "setup"), "");
}

}  // namespace
}  // namespace tv::site::testing
