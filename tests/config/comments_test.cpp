#include <gtest/gtest.h>

#include "base/json.h"
#include "config/config.h"

namespace {

// The comment rules themselves are tested with the stripper in base/; here
// the store's entry point, on a commented core file.
TEST(RemoveJSONComments, CommentedFileParses) {
  const char* text = R"(// core configuration
{
  /* listen address */
  "server": {"host": "0.0.0.0", "port": 7778}, // default port
  "database": {"password": "p/*w*/d//x"}
}
)";
  tv::json::ordered j;
  ASSERT_TRUE(tv::json::parseOrdered(tv::core::RemoveJSONComments(text), j));
  EXPECT_EQ(j["database"]["password"], "p/*w*/d//x");
  EXPECT_EQ(j["server"]["port"], 7778);
}

}  // namespace
