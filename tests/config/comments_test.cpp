#include <gtest/gtest.h>

#include "base/json.h"
#include "config/config.h"

namespace {

struct CommentCase {
  const char* name;
  const char* in;
  const char* want;
};

TEST(RemoveJSONComments, Table) {
  const CommentCase cases[] = {
      {"line comment", "{\"a\": 1} // note", "{\"a\": 1} "},
      {"whole-line comment", "// head\n{\"a\": 1}", "\n{\"a\": 1}"},
      {"slashes in a URL value", "{\"u\": \"http://x.test//y\"}", "{\"u\": \"http://x.test//y\"}"},
      {"URL value then comment", "{\"u\": \"https://x.test\"} // c", "{\"u\": \"https://x.test\"} "},
      {"block comment", "{\"a\": 1 /* inline */, \"b\": 2}", "{\"a\": 1 , \"b\": 2}"},
      {"block comment across lines", "/* one\n two */{\"a\": 1}", "{\"a\": 1}"},
      // Comment markers inside a string belong to the value.
      {"block markers inside a value", "{\"p\": \"a/*b*/c\"}", "{\"p\": \"a/*b*/c\"}"},
      {"escaped quote keeps the string open", "{\"a\": \"say \\\"//hi\\\"\"}", "{\"a\": \"say \\\"//hi\\\"\"}"},
      {"escaped backslash closes the string", "{\"a\": \"x\\\\\"} // c", "{\"a\": \"x\\\\\"} "},
      {"string state restarts on each line", "\"open\n// gone\n1", "\"open\n\n1"},
      {"unterminated block comment is kept", "{\"a\": 1} /* open", "{\"a\": 1} /* open"},
      {"single slash is kept", "{\"a\": 1}/", "{\"a\": 1}/"},
      {"invalid UTF-8 becomes U+FFFD", "{\"a\": \"\xff\"}", "{\"a\": \"\xEF\xBF\xBD\"}"},
      {"valid UTF-8 untouched", "{\"a\": \"文档\"} // 注释", "{\"a\": \"文档\"} "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::core::RemoveJSONComments(c.in), c.want) << c.name;
  }
}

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
