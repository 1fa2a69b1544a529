#include <gtest/gtest.h>

#include "base/json.h"
#include "base/json_comments.h"

namespace {

// The comment rules themselves are tested with the stripper in base/; here
// a commented core file, read the way the store reads it.
TEST(RemoveJSONComments, CommentedFileParses) {
  const char* text = R"(// core configuration
{
  /* listen address */
  "server": {"host": "0.0.0.0", "port": 7778}, // default port
  "database": {"password": "p/*w*/d//x"}
}
)";
  tv::json::ordered j;
  ASSERT_TRUE(tv::json::parseOrdered(tv::json::removeComments(text), j));
  EXPECT_EQ(j["database"]["password"], "p/*w*/d//x");
  EXPECT_EQ(j["server"]["port"], 7778);
}

}  // namespace
