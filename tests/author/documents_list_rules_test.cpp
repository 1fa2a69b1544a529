// The documents list's own rules: the counts of its status tabs and the
// query values its links keep.
#include "author/documents_list_rules.h"

#include <gtest/gtest.h>

namespace tv::author {
namespace {

TEST(DocumentsListRules, EachDocumentCountsUnderTheStateItsRowShows) {
  // (status, audit_status, n) groups as the count statement gives them.
  struct Group {
    int64_t status, audit, n;
  } groups[] = {{0, 0, 3}, {1, 0, 5}, {1, 1, 7}, {1, 2, 2}, {0, 2, 1}, {-1, 0, 100}};
  struct Case {
    bool reviewOn;
    int64_t all, published, review, rejected, draft;
  } cases[] = {
      // Review on: published and approved, waiting, refused; a refused
      // draft is a draft; a status below 0 is no published one.
      {true, 118, 7, 5, 2, 104},
      // Review off: every published document is public.
      {false, 118, 14, 0, 0, 104},
  };
  for (const Case& c : cases) {
    StatusCounts counts;
    for (const Group& g : groups) counts.add(g.status, g.audit, g.n, c.reviewOn);
    EXPECT_EQ(counts.all, c.all) << c.reviewOn;
    EXPECT_EQ(counts.published, c.published) << c.reviewOn;
    EXPECT_EQ(counts.review, c.review) << c.reviewOn;
    EXPECT_EQ(counts.rejected, c.rejected) << c.reviewOn;
    EXPECT_EQ(counts.draft, c.draft) << c.reviewOn;
    EXPECT_EQ(counts.of(std::nullopt), c.all);
    EXPECT_EQ(counts.of(DocumentListState::Published), c.published);
    EXPECT_EQ(counts.of(DocumentListState::InReview), c.review);
    EXPECT_EQ(counts.of(DocumentListState::Rejected), c.rejected);
    EXPECT_EQ(counts.of(DocumentListState::Draft), c.draft);
  }
}

TEST(DocumentsListRules, LinksKeepTheFiltersAndTheTitleSort) {
  struct Case {
    const char* name;
    QueryMap asked;
    ListSort sort;
    QueryMap want;
  } cases[] = {
      {"nothing asked", {}, {"updated_at", "desc"}, {}},
      {"filters trimmed, blanks dropped",
       {{"status", " draft "}, {"q", "  "}, {"project_id", "7"}, {"directory_id", ""}},
       {"updated_at", "desc"},
       {{"status", "draft"}, {"project_id", "7"}}},
      {"other keys are not kept", {{"page", "3"}, {"flash", "no_access"}}, {"updated_at", "desc"}, {}},
      {"the title sort with its order",
       {{"q", "x"}},
       {"title", "asc"},
       {{"q", "x"}, {"sort", "title"}, {"order", "asc"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(keptListQuery(c.asked, c.sort), c.want) << c.name;
}

}  // namespace
}  // namespace tv::author
