// The page window of paged lists: page numbers from the query, however
// large, give an offset that fits, and a page past the last lists nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "pages/paging.h"

namespace {

using tv::pages::listPage;
using tv::pages::pageCount;

TEST(Paging, PagesPastTheEndAreTheEmptyPageAfterTheLast) {
  struct Case {
    int64_t asked, size, total;
    int64_t page, offset, totalPages;
    bool empty;
  } cases[] = {
      {1, 20, 0, 1, 0, 1, true},
      {1, 20, 45, 1, 0, 3, false},
      {3, 20, 45, 3, 40, 3, false},
      {4, 20, 45, 4, 60, 3, true},
      {0, 20, 45, 1, 0, 3, false},
      {-7, 20, 45, 1, 0, 3, false},
      {INT64_MIN, 20, 45, 1, 0, 3, false},
      // (page - 1) * size of these would not fit in 64 bits.
      {922337203685477582, 20, 45, 4, 60, 3, true},
      {INT64_MAX, 100, 45, 2, 100, 1, true},
      {INT64_MAX, INT64_MAX, 5, 2, INT64_MAX, 1, true},
      // A size below 1 counts as 1, a negative total as none.
      {2, 0, 3, 2, 1, 3, false},
      {5, 10, -4, 2, 10, 1, true},
  };
  for (const auto& c : cases) {
    auto p = listPage(c.asked, c.size, c.total);
    SCOPED_TRACE(testing::Message() << c.asked << " of " << c.total << " by " << c.size);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.offset(), c.offset);
    EXPECT_EQ(p.totalPages, c.totalPages);
    EXPECT_EQ(p.empty(), c.empty);
    EXPECT_EQ(p.hasPrev(), c.page > 1);
    EXPECT_EQ(p.hasNext(), c.page < c.totalPages);
  }
  EXPECT_EQ(pageCount(INT64_MAX, 1), INT64_MAX);
  EXPECT_EQ(pageCount(INT64_MAX, 2), INT64_MAX / 2 + 1);
  EXPECT_EQ(listPage(INT64_MAX, 1, INT64_MAX).page, INT64_MAX);
}

}  // namespace
