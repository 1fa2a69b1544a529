// The depth and move rules of the category tree, the descendant walk and the
// prefix replacement of logical paths.
#include <gtest/gtest.h>

#include "site/directories.h"
#include "site/tree_rules.h"

namespace tv::site {
namespace {

tv::Map node(int64_t id, int64_t parent, const char* slug) {
  return tv::Map{{"id", id}, {"parent_id", parent}, {"slug", slug}, {"sort_order", 0}};
}

// guide(1) > setup(2) > linux(3) > deep(4); guide > faq(5); kb(6) > k1(7);
// x(8) > x1(9) > x2(10).
DirectoryIDMap tree() {
  return directoryIDMap(enrichDirectoryHierarchyMeta(
      {node(1, 0, "guide"), node(2, 1, "setup"), node(3, 2, "linux"), node(4, 3, "deep"), node(5, 1, "faq"),
       node(6, 0, "kb"), node(7, 6, "k1"), node(8, 0, "x"), node(9, 8, "x1"), node(10, 9, "x2")}));
}

TEST(TreeRules, NewParentAndMove) {
  const DirectoryIDMap m = tree();
  struct Case {
    const char* what;
    int64_t id, parent;
    const char* parentErr;  // validatePublicCategoryParent(parent)
    const char* moveErr;    // validatePublicCategoryMove(id, parent)
  } cases[] = {
      {"to the top level", 2, 0, "", ""},
      {"level 2 parent takes a child", 5, 3, "", ""},
      {"level 3 parent refuses", 5, 4, kErrDepthLimit, kErrDepthLimit},
      {"missing parent", 5, 99, kErrParentMissing, kErrParentMissing},
      {"missing category", 99, 1, "", kErrCategoryMissing},
      {"root with two levels under a root: 1 + 2", 8, 6, "", ""},
      {"root with two levels under level 1: 2 + 2", 8, 7, "", kErrMoveDepthLimit},
      {"subtree of three under a root", 1, 6, "", kErrMoveDepthLimit},
      {"leaf under level 2", 7, 3, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validatePublicCategoryParent(c.parent, m).message(), c.parentErr);
    EXPECT_EQ(validatePublicCategoryMove(c.id, c.parent, m).message(), c.moveErr);
  }
  EXPECT_EQ(maxDirectoryDescendantRelativeDepth(m, 1), 3);
  EXPECT_EQ(maxDirectoryDescendantRelativeDepth(m, 2), 2);
  EXPECT_EQ(maxDirectoryDescendantRelativeDepth(m, 4), 0);
  EXPECT_EQ(maxDirectoryDescendantRelativeDepth(m, 99), 0);
}

TEST(TreeRules, MovesTogether) {
  const DirectoryIDMap m = tree();
  // Each move alone is fine; together they make a loop.
  EXPECT_TRUE(validatePublicCategoryMove(6, 8, m).ok());
  EXPECT_TRUE(validatePublicCategoryMove(8, 7, m).ok() == false);  // 2 + 2 alone is too deep already
  EXPECT_EQ(validateTreeAfterMoves(m, {{5, 7}, {6, 5}}).message(), kErrMoveLoop);
  EXPECT_EQ(validateTreeAfterMoves(m, {{6, 10}, {10, 0}}).message(), "");
  // kb under faq (level 2) passes alone, but moving faq under linux at the
  // same time puts k1 at level 5.
  EXPECT_TRUE(validatePublicCategoryMove(6, 5, m).ok());
  EXPECT_EQ(validateTreeAfterMoves(m, {{6, 5}, {5, 3}}).message(), kErrMoveDepthLimit);
  EXPECT_EQ(validateTreeAfterMoves(m, {}).message(), "");
}

TEST(TreeRules, DescendantTest) {
  const DirectoryIDMap m = tree();
  struct Case {
    int64_t a, b;
    bool want;
  } cases[] = {{1, 1, false}, {1, 4, true},  {2, 4, true},  {4, 1, false}, {1, 7, false},
               {6, 7, true},  {0, 4, false}, {1, 0, false}, {1, 99, false}};
  for (const auto& c : cases) EXPECT_EQ(isDirectoryDescendant(m, c.a, c.b), c.want) << c.a << " " << c.b;
  // A loop of parents ends the walk.
  DirectoryIDMap loop = directoryIDMap({node(1, 2, "a"), node(2, 1, "b")});
  EXPECT_FALSE(isDirectoryDescendant(loop, 3, 1));
}

TEST(TreeRules, DescendantsInPreOrderEachOnce) {
  std::vector<std::pair<int64_t, int64_t>> rows = {{5, 1}, {2, 1}, {3, 2}, {4, 3}, {6, 0}, {1, 4}};
  EXPECT_EQ(collectDescendantIDs(rows, 1), (std::vector<int64_t>{1, 5, 2, 3, 4}));
  EXPECT_EQ(collectDescendantIDs(rows, 6), (std::vector<int64_t>{6}));
  EXPECT_EQ(collectDescendantIDs({}, 9), (std::vector<int64_t>{9}));
}

TEST(TreeRules, PrefixReplacement) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"guide", "manual"},
      {"guide/setup/a.md", "manual/setup/a.md"},
      {"guidex/a.md", "guidex/a.md"},
      {"guide\\setup\\a.md", "manual/setup/a.md"},
      {"/guide/a.md/", "manual/a.md"},
      {"/other/a.md", "other/a.md"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replaceLogicalPathPrefix(c.path, "guide", "manual"), c.want) << c.path;
  EXPECT_EQ(replaceLogicalPathPrefix("guide/setup/linux/x.md", "guide/setup/linux", "guide/setup/debian"),
            "guide/setup/debian/x.md");
  EXPECT_EQ(replaceLogicalPathPrefix("guide/setup/other.md", "guide/setup/linux", "guide/setup/debian"),
            "guide/setup/other.md");
}

}  // namespace
}  // namespace tv::site
