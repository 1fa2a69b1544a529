// The rules of a document move: where it lands, whether it stays in its user
// category, and whether it goes back to review.
#include <gtest/gtest.h>

#include "author/move_rules.h"

namespace tv::author {
namespace {

TEST(MoveRules, Destinations) {
  // Spaces and slashes at both ends are removed, and a blank target becomes the empty path.
  EXPECT_EQ(moveTargetDirectory("  /guide/setup/ "), "guide/setup");
  EXPECT_EQ(moveTargetDirectory("   "), "");
  // The document keeps its last segment without the .md: guide/intro.md moved to guide/setup lands
  // at guide/setup/intro. Refused are its present directory, a document without a path, and a
  // target eleven levels deep.
  struct Case {
    const char* directory;
    const char* current;
    const char* path;
    const char* refusal;
  } cases[] = {
      {"guide/setup", "guide/intro.md", "guide/setup/intro", ""},
      {"guide", "guide/intro.md", "", "user_move_already_in_target"},
      {"guide", "", "", "user_doc_slug_invalid"},
      {"a/b/c/d/e/f/g/h/i/j/k", "guide/intro.md", "", "user_upload_err_depth_exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.directory);
    MoveDestination d = moveDestination(c.directory, c.current);
    EXPECT_EQ(d.refusal, c.refusal);
    // A refused move has no destination to compare, so the path is checked only for accepted ones.
    if (d.refusal.empty()) {
      EXPECT_EQ(d.path, c.path);
    }
  }
  // The destination carries no extension, so the .md of the old slug is put back on.
  EXPECT_EQ(movedSlug("guide/setup/intro", "guide/intro.md"), "guide/setup/intro.md");
}

TEST(MoveRules, CategoryAndReview) {
  // The second path must equal the first or lie below it, and an empty category path holds
  // nothing.
  EXPECT_TRUE(staysInOwnCategory("notes", "notes"));
  EXPECT_TRUE(staysInOwnCategory("notes", "notes/2024"));
  EXPECT_FALSE(staysInOwnCategory("notes", "notebook"));
  EXPECT_FALSE(staysInOwnCategory("", "notes"));

  // Only a published, approved document goes back, and only where review is required; drafts and
  // documents already waiting or rejected keep their state.
  struct Case {
    int64_t status, audit;
    bool requiresAudit, back;
  } cases[] = {
      {1, 1, true, true}, {1, 1, false, false}, {1, 0, true, false}, {0, 1, true, false}, {1, 2, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(movedBackToReview(c.status, c.audit, c.requiresAudit), c.back)
        << c.status << "/" << c.audit << "/" << c.requiresAudit;
}

}  // namespace
}  // namespace tv::author
