/*
 * Pins down what tv::json::removeComments cuts from JSON text and what it leaves. Comments go
 * while the same markers inside a string stay, so the table has rows for quotes and backslashes
 * that open, hold or close a string. Results are compared as text and never parsed, so a row need
 * not be valid JSON.
 */
#include "base/json_comments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

struct CommentCase {
  const char* name;
  const char* in;
  const char* want;
};

TEST(JSONComments, Table) {
  const CommentCase cases[] = {
      {"empty text", "", ""},
      {"line comment", "{\"a\": 1} // note", "{\"a\": 1} "},
      {"whole-line comment", "// head\n{\"a\": 1}", "\n{\"a\": 1}"},
      {"line comment ends before CR LF's line feed", "1 // c\r\n2", "1 \n2"},
      {"slashes in a URL value", "{\"u\": \"http://x.test//y\"}", "{\"u\": \"http://x.test//y\"}"},
      {"URL value then comment", "{\"u\": \"https://x.test\"} // c", "{\"u\": \"https://x.test\"} "},
      {"block comment", "{\"a\": 1 /* inline */, \"b\": 2}", "{\"a\": 1 , \"b\": 2}"},
      {"block comment across lines", "/* one\n two */{\"a\": 1}", "{\"a\": 1}"},
      {"block comment opened by /*/", "1/*/ x */2", "12"},
      {"line marker inside a block comment", "1/* // */2", "12"},
      {"block close outside a comment is kept", "1 */ 2", "1 */ 2"},
      // Comment markers inside a string belong to the value.
      {"block markers inside a value", "{\"p\": \"a/*b*/c\"}", "{\"p\": \"a/*b*/c\"}"},
      {"escaped quote keeps the string open", "{\"a\": \"say \\\"//hi\\\"\"}", "{\"a\": \"say \\\"//hi\\\"\"}"},
      {"escaped backslash closes the string", "{\"a\": \"x\\\\\"} // c", "{\"a\": \"x\\\\\"} "},
      {"string state restarts on each line", "\"open\n// gone\n1", "\"open\n\n1"},
      {"unterminated block comment is kept", "{\"a\": 1} /* open", "{\"a\": 1} /* open"},
      {"single slash is kept", "{\"a\": 1}/", "{\"a\": 1}/"},
      {"invalid UTF-8 becomes U+FFFD", "{\"a\": \"\xff\"}", "{\"a\": \"\xEF\xBF\xBD\"}"},
      {"invalid byte after a backslash becomes U+FFFD", "\"\\\xff\"", "\"\\\xEF\xBF\xBD\""},
      {"valid UTF-8 untouched", "{\"a\": \"文档\"} // 注释", "{\"a\": \"文档\"} "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::json::removeComments(c.in), c.want) << c.name;
  }
}

// Line comments keep every line feed, so a parser's line numbers still point
// at the lines of the file as written.
TEST(JSONComments, LineCommentsKeepTheLineCount) {
  // The line holding only "// three" keeps its two spaces of indentation, and the "//" value on
  // the next line must survive although a real comment follows it.
  const std::string text = "// one\n{\n  \"a\": 1, // two\n  // three\n  \"b\": \"//\" // four\n}\n";
  std::string out = tv::json::removeComments(text);
  // Equal counts (six here) would also hold for text returned unchanged, so the exact result is
  // checked as well.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(out, "\n{\n  \"a\": 1, \n  \n  \"b\": \"//\" \n}\n");
}

}  // namespace
