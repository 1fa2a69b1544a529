#include "base/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

TEST(Fd, ClosesOnceAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    tv::Fd a(raw);
    tv::Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    tv::Fd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), raw);
    c = std::move(c);  // self-move keeps it
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  // reset() closes the old one and takes the new; release() hands over.
  int x = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int y = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  tv::Fd f(x);
  f.reset(y);
  EXPECT_FALSE(isOpen(x));
  int back = f.release();
  EXPECT_EQ(back, y);
  EXPECT_FALSE(f.valid());
  EXPECT_TRUE(isOpen(y));
  ::close(y);
  EXPECT_EQ(tv::Fd().close(), 0);  // nothing held: nothing closed
}

// A moved-into vector of descriptors (reallocation moves them) closes each once.
TEST(Fd, SurvivesContainerMoves) {
  std::vector<int> raws;
  {
    std::vector<tv::Fd> v;
    for (int i = 0; i < 20; ++i) {
      v.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      raws.push_back(v.back().get());
    }
    for (int r : raws) EXPECT_TRUE(isOpen(r));
  }
  for (int r : raws) EXPECT_FALSE(isOpen(r));
}

TEST(Fd, CloseOnExecHelpers) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);  // without O_CLOEXEC
  tv::Fd r(p[0]), w(p[1]);
  EXPECT_FALSE(tv::isCloexec(r.get()));
  EXPECT_TRUE(tv::setCloexec(r.get()));
  EXPECT_TRUE(tv::isCloexec(r.get()));
  EXPECT_FALSE(tv::setCloexec(-1));
}

}  // namespace
