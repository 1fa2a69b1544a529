// An index rebuilt on the announced document changes: it hears the reaches
// it asks for, its action runs before the rebuild is asked for, and a build
// follows the changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/rebuilder.h"
#include "docs/document_changes.h"

namespace tv::docs {
namespace {

// The listeners stay for the process: what they touch is static.
struct RebuildHeard {
  static inline std::atomic<int> builds{0}, actions{0};
  static inline std::atomic<uint64_t> markAtAction{0};
  static inline Rebuilder* named = nullptr;
};

void announceForRebuild(DocumentChange reach) {
  if (reach == DocumentChange::Seen) invalidateDocumentTrees();
  else noteHiddenDocumentChange(reach);
}

TEST(RebuildOnDocumentChange, HearsTheReachesItAsksFor) {
  Rebuilder& every = rebuildOnDocumentChange("every change", [] {});
  RebuildHeard::named = &rebuildOnDocumentChange(
      "names", [] { RebuildHeard::builds.fetch_add(1); },
      [](DocumentChange reach) { return reach != DocumentChange::Unseen; },
      [] {
        RebuildHeard::actions.fetch_add(1);
        RebuildHeard::markAtAction = RebuildHeard::named->changes();
      });
  struct Case {
    DocumentChange reach;
    bool named;
  } cases[] = {{DocumentChange::Unseen, false}, {DocumentChange::Named, true}, {DocumentChange::Seen, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reach));
    const uint64_t everyBefore = every.changes(), namedBefore = RebuildHeard::named->changes();
    const int actions = RebuildHeard::actions.load();
    announceForRebuild(c.reach);
    EXPECT_EQ(every.changes(), everyBefore + 1);
    EXPECT_EQ(RebuildHeard::named->changes(), namedBefore + (c.named ? 1 : 0));
    EXPECT_EQ(RebuildHeard::actions.load(), actions + (c.named ? 1 : 0));
    // The action ran while the change was not yet announced to the builder.
    if (c.named) {
      EXPECT_EQ(RebuildHeard::markAtAction.load(), namedBefore);
    }
  }
  ASSERT_TRUE(RebuildHeard::named->awaitCurrent(std::chrono::seconds(30)));
  EXPECT_GE(RebuildHeard::builds.load(), 1);
}

}  // namespace
}  // namespace tv::docs
