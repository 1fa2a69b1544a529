#include "http/response.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using tv::http::ResponseWriter;

TEST(ResponseWriter, SharedBodyIsSentAsIsAndCopiedOnlyWhenChanged) {
  auto kept = std::make_shared<const std::string>("<html>kept</html>");
  {
    ResponseWriter w;
    w.writeShared(kept);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.sharedBody(), kept);  // no copy
    EXPECT_EQ(w.body(), "<html>kept</html>");
    w.write("<!-- more -->");  // appends to a private copy
    EXPECT_EQ(w.sharedBody(), nullptr);
    EXPECT_EQ(w.body(), "<html>kept</html><!-- more -->");
    EXPECT_EQ(*kept, "<html>kept</html>");
  }
  {
    ResponseWriter w;
    w.write("head;");
    w.writeShared(kept);  // after a buffered body it appends
    EXPECT_EQ(w.body(), "head;<html>kept</html>");
    EXPECT_EQ(w.sharedBody(), nullptr);
  }
  {
    ResponseWriter w;
    w.write("built page");
    auto shared = w.shareBody();  // the buffer moves into the shared one
    EXPECT_EQ(*shared, "built page");
    EXPECT_EQ(w.sharedBody(), shared);
    EXPECT_EQ(w.shareBody(), shared);
    w.sendFile("/x", 0, 3);  // a file body replaces it
    EXPECT_EQ(w.sharedBody(), nullptr);
    EXPECT_EQ(w.body(), "");
    EXPECT_EQ(*shared, "built page");
  }
}

}  // namespace
