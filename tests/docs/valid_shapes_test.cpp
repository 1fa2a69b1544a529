// Small valid documents whose lines look like deep nesting to a careless
// scan (long runs of blanks, tabs, list marker characters) render through
// the whole document pipeline instead of being refused as too complex.
#include <gtest/gtest.h>

#include <string>

#include "docs/render.h"
#include "support/text.h"

namespace tv::docs {
namespace {

using tvtest::repeat;

TEST(ValidShapes, RenderInsteadOfBeingRefused) {
  const std::string spaces(600, ' '), tabs(130, '\t');
  struct Case {
    const char* name;
    std::string md;
    const char* expect;  // a part of the HTML
  } cases[] = {
      {"a line of 600 blanks between two paragraphs", "first\n" + spaces + "\nsecond", "<p>second</p>"},
      {"a line of 130 tabs between two paragraphs", "first\n" + tabs + "\nsecond", "<p>second</p>"},
      {"a fenced code line indented 600 columns", "```\n" + spaces + "x\n```", "<pre><code>"},
      {"a fenced code line of 130 tabs", "```\n" + tabs + "\n```", "<pre><code>"},
      {"a fenced code line of 130 tabs and text", "```\n" + tabs + "x\n```", "<pre><code>"},
      {"a thematic break of 300 \"- \"", "a\n\n" + repeat("- ", 300), "<hr />"},
      {"a thematic break of 520 \"* \"", "a\n\n" + repeat("* ", 520), "<hr />"},
      {"a thematic break of 300 \"- \" with tabs", "a\n\n" + repeat("-\t", 300), "<hr />"},
      {"a thematic break in a list item", "- " + repeat("* ", 400), "<li>"},
      {"a thematic break in a block quote", "> " + repeat("- ", 400), "<blockquote>"},
      {"indented code of 600 columns", "a\n\n" + spaces + "code", "<pre><code>"},
      {"blank lines of 600 blanks inside a list", "- a\n" + spaces + "\n" + spaces + "\n  b", "<li>"},
      {"fenced code in a list item, indented 600 columns", "- a\n\n  ```\n" + spaces + "x\n  ```", "<pre><code>"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = RenderMarkdownToHTML(c.md);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.message();
    EXPECT_NE(r.value.find(c.expect), std::string::npos) << c.name << ": " << r.value.substr(0, 400);
  }
}

// Real nesting past the limit is still refused, however it is written.
TEST(ValidShapes, DeepNestingIsStillRefused) {
  std::string indented;
  for (size_t i = 0; i < 300; i++) indented += std::string(2 * i, ' ') + "- a\n";
  const std::string cases[] = {repeat("- ", 300) + "a", repeat("> ", 300) + "a", indented,
                               "```\n```\n" + repeat("> ", 300) + "a"};
  for (const std::string& md : cases) {
    Result<std::string> r = RenderMarkdownToHTML(md);
    EXPECT_TRUE(IsDocTooComplexToRender(r.err)) << md.substr(0, 80) << ": " << r.err.message();
  }
}

}  // namespace
}  // namespace tv::docs
