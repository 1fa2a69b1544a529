// The directory screens' rules: the checks of a directory-map entry and of a
// new folder, the first segment's lookup slugs, and the child directories of
// a path.
#include <gtest/gtest.h>

#include "admin/directories_rules.h"

namespace tv::admin {
namespace {

TEST(DirectoryRules, MapEntries) {
  core::DirectoriesConfig map = {{"guide", "Guide"}, {"api", "API"}};
  struct Case {
    const char* prefix;
    const char* name;
    const char* key;
    const char* arg;
    const char* heldBy;  // nullptr: none
  } cases[] = {
      {"", "Guide", "admin_directories_empty_fields", "", nullptr},
      {"guide", "", "admin_directories_empty_fields", "", nullptr},
      {"guide", "Guide", "", "", nullptr},  // saving an entry unchanged
      {"news", "News", "", "", nullptr},
      {"guide", "Handbook", "admin_directories_prefix_exists", "guide", nullptr},
      {"handbook", "Guide", "admin_directories_name_used", "Guide", "guide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " -> " + c.name);
    DirectoryRefusal no = directoryMapFieldsProblem(c.prefix, c.name);
    if (no.ok()) no = directoryMapEntryProblem(map, c.prefix, c.name);
    EXPECT_EQ(no.key, c.key);
    EXPECT_EQ(no.arg, c.arg);
    EXPECT_EQ(no.heldBy, c.heldBy ? std::optional<std::string>(c.heldBy) : std::nullopt);
  }
  EXPECT_EQ(newFolderProblem("", "a").key, "admin_directories_parent_empty");
  EXPECT_EQ(newFolderProblem("guide", "").key, "admin_directories_folder_empty");
  EXPECT_TRUE(newFolderProblem("guide", "setup").ok());
}

TEST(DirectoryRules, PathsAndSegments) {
  using List = std::vector<std::string>;
  EXPECT_EQ(segmentSlugCandidates("guide"), (List{"guide", "guide"}));
  EXPECT_EQ(segmentSlugCandidates("my%20guide"), (List{"my%20guide", "my guide"}));
  EXPECT_EQ(segmentSlugCandidates("my guide"), (List{"my guide", "my+guide"}));
  // A "%" that decodes to nothing new is not encoded again.
  EXPECT_EQ(segmentSlugCandidates("100%"), (List{"100%"}));

  std::set<std::string> paths = {"guide", "guide/a", "guide/a/b", "guide/c", "guidebook/x", "other/guide/d"};
  EXPECT_EQ(childDirectoryCount(paths, "guide"), 2);
  EXPECT_EQ(childDirectoryCount(paths, "guide/a"), 1);
  EXPECT_EQ(childDirectoryCount(paths, "guide/c"), 0);
}

}  // namespace
}  // namespace tv::admin
