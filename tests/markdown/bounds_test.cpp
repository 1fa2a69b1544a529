#include "markdown/bounds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "markdown/render.h"
#include "support/text.h"

namespace tv::markdown {
namespace {

using tvtest::repeat;

// A table whose delimiter row has `columns` columns, then `rows` body rows.
std::string table(size_t columns, std::string_view row, size_t rows, std::string_view prefix = "") {
  std::string md(prefix);
  md += repeat("|a", columns) + "|\n" + std::string(prefix) + repeat("|-", columns) + "|\n";
  for (size_t i = 0; i < rows; i++) md += std::string(prefix) + std::string(row) + "\n";
  return md;
}

// Shapes whose parse or HTML grows faster than their text are refused,
// each with the HTML it would have needed far past its size; documents of
// the same kinds within the limits render.
TEST(Bounds, CostlyShapesAreRefusedOrdinaryOnesRender) {
  struct Case {
    const char* name;
    std::string md;
    bool refused;
  } cases[] = {
      {"short rows under a wide header", table(kMaxTableColumns, "||", 2000), true},
      {"short rows without pipes", table(1000, "x", 5000), true},
      {"short rows inside a block quote", table(1000, "||", 2000, "> "), true},
      {"delimiter row that reads as a list item",
       "- |" + repeat(" a |", 999) + "\n- |" + repeat(" - |", 999) + "\n" + repeat("||\n", 3000), true},
      {"pipes after backslashes", table(1000, "\\|", 2000), true},
      {"too many columns", table(kMaxTableColumns + 1, "|x|", 1), true},
      {"nested block quotes", repeat(">", 100000) + " a\n", true},
      {"nested block quotes with spaces", repeat("> ", 300) + "a\n", true},
      {"nested lists", repeat("- ", 50000) + "a\n", true},
      {"nested ordered lists", repeat("1. ", 300) + "a\n", true},
      {"nested emphasis", repeat("*", 2000) + "a" + repeat("*", 2000), true},
      {"nested images", repeat("![", 600) + "a" + repeat("](b)", 600), true},
      // Past the parser's memory allowance (and its ceiling).
      {"emphasis openers", repeat("_a ", 2000000), true},
      // Within the scan's bounds: the parser's memory budget refuses it.
      {"centred cells, written and padded",
       repeat("|a", 1000) + "|\n" + repeat("|:-:", 1000) + "|\n" + repeat(repeat("|", 1001) + "\nx\nx\n", 100), true},
      // Within the limits.
      {"full table", table(200, repeat("| cell ", 200) + "|", 500), false},
      {"short rows, a few", table(20, "|x|", 300), false},
      {"tables ended by blank lines", repeat(table(50, "|x|", 3) + "\n", 200), false},
      {"nesting at the limit", repeat(">", 200) + " a\n", false},
      {"long line", std::string(4 << 20, 'x'), false},
      {"many paragraphs", repeat("Some *text* with a [link](/a) and `code`.\n\n", 20000), false},
  };
  for (const Case& c : cases) {
    Result<std::string> r = toHTML(c.md, Options{});
    EXPECT_EQ(!r.ok(), c.refused) << c.name << ": " << r.err.message();
    if (c.refused) {
      EXPECT_NE(r.err.message().find("too complex"), std::string::npos) << c.name;
    }
    EXPECT_LE(r.value.size(), outputLimit(c.md.size())) << c.name;
  }
}

// Each bound's refusal names that bound alone, and only a TooComplex error
// names one: the same words in an error of another kind name none.
TEST(Bounds, EachRefusalNamesItsBoundAlone) {
  for (int b = 1; b <= static_cast<int>(kLastComplexityBound); b++) {
    const auto bound = static_cast<ComplexityBound>(b);
    Error e = tooComplexError(bound);
    SCOPED_TRACE(e.message());
    EXPECT_TRUE(isTooComplex(e));
    EXPECT_FALSE(complexityReason(bound).empty());
    EXPECT_EQ(complexityBound(e), bound);
    EXPECT_EQ(complexityBound(Error::make(e.message())), ComplexityBound::None);
  }
  EXPECT_EQ(complexityBound(Error{}), ComplexityBound::None);
  EXPECT_EQ(shapeProblem(scanSource("# fine\n"), 7), ComplexityBound::None);
}

// A parse given up half-way (its memory budget spent while inlines are
// parsed) leaves nothing behind that changes the next conversion.
TEST(Bounds, AParseGivenUpLeavesTheNextOneIntact) {
  const std::string md = "~~Hi~~ www.x.org *a*\n\n| a |\n|:-:|\n| 1 |\n";
  const std::string before = toHTML(md, Options{}).value;
  ASSERT_NE(before.find("<del>Hi</del>"), std::string::npos) << before;
  ASSERT_NE(before.find("<td align=\"center\">1</td>"), std::string::npos) << before;
  for (int i = 0; i < 3; i++) {
    Result<std::string> refused = toHTML(repeat("~a *a [a ", 400000), Options{});
    ASSERT_TRUE(isTooComplex(refused.err)) << refused.err.message();
    ASSERT_NE(refused.err.message().find("memory"), std::string::npos) << refused.err.message();
    EXPECT_EQ(toHTML(md, Options{}).value, before);
  }
}

// The scan's count of cells added to short rows matches the parser's
// padding (each table below renders every body row with all its columns).
TEST(Bounds, ScanCountsTheCellsAddedToShortRows) {
  struct Case {
    std::string md;
    size_t padded, bodyCells;
  } cases[] = {
      {table(4, "||", 3), 9, 12},           {table(4, "|a|b|", 2), 4, 8},
      {table(4, "a|b", 2), 4, 8},           {table(4, "|a\\|b|", 1), 3, 4},
      {table(4, "||", 2) + "\n||\n", 6, 8},                          // a blank line ends the table
      {table(4, "||", 2, "> "), 6, 8},      {"a\n---\n||\n", 0, 0},  // a one-column "table" pads nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanSource(c.md).paddedCells, c.padded) << c.md;
    Result<std::string> r = toHTML(c.md, Options{});
    ASSERT_TRUE(r.ok()) << c.md;
    size_t cells = 0;
    for (size_t at = 0; (at = r.value.find("<td", at)) != std::string::npos; at++) cells++;
    EXPECT_EQ(cells, c.bodyCells) << c.md << r.value;
  }
}

// Containers (block quotes, list items) nested in the parser's tree.
size_t containerDepth(std::string_view html) {
  size_t depth = 0, deepest = 0;
  for (size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    std::string_view t = html.substr(i);
    if (t.starts_with("<blockquote") || t.starts_with("<li")) deepest = std::max(deepest, ++depth);
    if ((t.starts_with("</blockquote") || t.starts_with("</li")) && depth > 0) depth--;
  }
  return deepest;
}

// Lines that open no container count nothing: blank lines of any length,
// indented code and fenced code lines at the top level, thematic breaks
// made of list marker characters.
TEST(Bounds, LinesThatOpenNoContainerCountNothing) {
  struct Case {
    const char* name;
    std::string md;
    size_t deepest;
  } cases[] = {
      {"blank line of spaces", "a\n" + std::string(600, ' ') + "\nb\n", 0},
      {"blank line of tabs", "a\n" + std::string(130, '\t') + "\nb\n", 0},
      {"fenced code line indented", "```\n" + std::string(600, ' ') + "x\n```\n", 0},
      {"fenced code line of tabs", "```\n" + std::string(130, '\t') + "x\n```\n", 0},
      {"indented code", "a\n\n" + std::string(600, ' ') + "x\n", 0},
      {"thematic break of dashes", repeat("- ", 300) + "\n", 0},
      {"thematic break of stars", repeat("* ", 520) + "\n", 0},
      {"thematic break in a list item", "- " + repeat("* ", 300) + "\n", 1},
      {"thematic break in a block quote", "> " + repeat("- ", 300) + "\n", 1},
      {"blank lines in a list", "- a\n" + repeat(std::string(600, ' ') + "\n", 3) + "  b\n", 1},
      {"code in a list item", "- a\n\n  ```\n" + std::string(600, ' ') + "x\n  ```\n", 1},
      // Still counted: list items, and a break indented like code is not one.
      {"list markers", repeat("- ", 300) + "a\n", 300},
      {"indented list items", "- a\n  - b\n    - c\n", 3},
      {"list markers then a break", "- - " + repeat("* ", 10) + "\n", 2},
      {"break indented like code after a list", "10.  a\n    * " + repeat("+ ", 10) + "\n", 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanSource(c.md).deepestLine, c.deepest) << c.name;
    EXPECT_GE(c.deepest, containerDepth(referenceHTML(c.md, Options{}))) << c.name;
  }
}

// Columns of the widest table the parser builds.
size_t widestTable(std::string_view html) {
  size_t widest = 0;
  for (size_t at = html.find("<thead>"); at != std::string_view::npos; at = html.find("<thead>", at + 1)) {
    size_t end = html.find("</thead>", at);
    size_t columns = 0;
    for (size_t th = html.find("<th", at + 7); th < end; th = html.find("<th", th + 1)) columns++;
    widest = std::max(widest, columns);
  }
  return widest;
}

// Markers inside code (a fenced or indented code block, <pre>) open no
// container and pipes there make no table, nor does a delimiter row with no
// header row of as many cells; once the code has ended, or wherever the
// scan cannot be sure it is code, markers count again.
TEST(Bounds, CodeHidesMarkersAndRowsThatAreNoTableCountNothing) {
  const std::string quotes = repeat("> ", 300) + "a\n";
  const std::string wide = repeat("|a", 1500) + "|\n" + repeat("|-", 1500) + "|\n";
  struct Case {
    const char* name;
    std::string md;
    size_t deepest, widest;
  } cases[] = {
      {"quotes in a fence", "```\n" + quotes + "```\n", 0, 0},
      {"quotes in a fence with an info string", "``` c++\n" + quotes + "```\n", 0, 0},
      {"quotes in a tilde fence after a shorter closing-like line", "~~~~\n~~~\n" + quotes + "~~~~\n", 0, 0},
      {"quotes in a fence indented three spaces", "   ```\n" + quotes + "  ```\n", 0, 0},
      {"quotes in an unclosed fence", "text\n```\n" + quotes, 0, 0},
      {"quotes in indented code", "a\n\n    " + quotes, 0, 0},
      {"quotes in indented code after a tab", "a\n\n\t" + quotes, 0, 0},
      {"quotes in <pre>", "<pre>\n" + quotes + "</pre>\n", 0, 0},
      {"quotes in <PRE class>", "<PRE class=\"x\">\n" + quotes + "</PRE>\n", 0, 0},
      {"quotes in <script>", "<script>\n" + quotes + "</script>\n", 0, 0},
      {"list markers in a fence in a list", "- a\n\n  ```\n  " + repeat("- ", 300) + "a\n  ```\n", 1, 0},
      {"list markers in a fence opened on the item's line", "- ```\n  " + repeat("- ", 300) + "a\n  ```\n", 1, 0},
      {"list markers in a fence in an ordered list", "10. ```\n    " + repeat("1. ", 300) + "a\n", 1, 0},
      {"stars in a fence in a block quote", "> ```\n> " + repeat("* ", 300) + "a\n>\n> ```\n", 1, 0},
      {"a wide table in a fence", "```\n" + wide + "```\n", 0, 0},
      {"a delimiter row with no header", repeat("|-", 1100) + "\n", 0, 0},
      {"a delimiter row under a line of other cells", "a | b\n" + repeat("|-", 1100) + "\n", 0, 0},
      // Counted again.
      {"quotes after the fence", "```\n```\n" + quotes, 300, 0},
      {"quotes after a longer closing fence", "```\n`````\n" + quotes, 300, 0},
      {"quotes after </pre>", "<pre>\n</pre>\n" + quotes, 300, 0},
      {"quotes after a fence ended with its block quote", "> ```\n\n" + quotes, 301, 0},
      {"quotes after a fence ended with its list item", "- ```\nx\n" + quotes, 300, 0},
      {"a fence in a <div> hides nothing", "<div>\n```\n</div>\n\n" + quotes, 300, 0},
      {"a fence in a comment hides nothing", "<!--\n```\n-->\n" + quotes, 300, 0},
      {"a fence in indented code hides nothing", "    ```\n" + quotes, 300, 0},
      {"a fence after an ordered item that may not interrupt", "a\n2. ```\n" + quotes, 301, 0},
      {"a wide table after the fence", "```\n```\n" + wide, 0, 1500},
      {"a wide table", wide, 0, 1500},
  };
  for (const Case& c : cases) {
    SourceShape shape = scanSource(c.md);
    EXPECT_EQ(shape.deepestLine, c.deepest) << c.name;
    EXPECT_EQ(shape.widestTable, c.widest) << c.name;
    std::string html = referenceHTML(c.md, Options{});
    EXPECT_GE(shape.deepestLine, containerDepth(html)) << c.name;
    EXPECT_GE(shape.widestTable, widestTable(html)) << c.name;
  }
}

// The scan never counts less nesting than the parser builds, for documents
// made of container markers, indentation, blank lines, fences, HTML blocks
// and thematic breaks in any order.
TEST(Bounds, ScanIsAnUpperBoundOfTheNesting) {
  const std::vector<std::string> pieces = {"> ",    ">",     "- ",   "* ",  "+ ",  "1. ",   "2) ",    "10.  ",
                                           " ",     "  ",    "    ", "\t",  "```", "~~~",   "````",   "- - -",
                                           "* * *", "---",   "x",    "a b", "`",   "<pre>", "</pre>", "<!--",
                                           "-->",   "<div>", "# ",   "|",   ": ",  "<?",    "?>"};
  std::mt19937 rng(11);  // fixed: the same documents on every run
  for (int round = 0; round < 3000; round++) {
    std::string md;
    size_t lines = 1 + rng() % 12;
    for (size_t l = 0; l < lines; l++) {
      size_t n = rng() % 7;
      for (size_t k = 0; k < n; k++) md += pieces[rng() % pieces.size()];
      md += "\n";
    }
    size_t real = containerDepth(referenceHTML(md, Options{}));
    ASSERT_GE(scanSource(md).deepestLine, real) << "round " << round << ":\n" << md;
  }
}

// The same for documents of code blocks (fenced, indented, HTML) inside
// containers and around them, with runs of markers and table rows inside
// and outside the code: neither the nesting nor the table width is ever
// counted below the parser's.
TEST(Bounds, ScanIsAnUpperBoundAroundCodeBlocks) {
  const std::vector<std::string> prefixes = {"",  "",   "",    "> ",   ">",  "- ",   "* ",   "1. ", "2) ", "10. ",
                                             " ", "  ", "   ", "    ", "\t", "> > ", "-   ", ">  ", "- > "};
  const std::vector<std::string> bodies = {"```",         "```",       "~~~",       "````",       "```x",
                                           "``` `",       "~~~ a",     "  ```",     "   ```",     "    ```",
                                           "\t```",       "``` ",      "<pre>",     "</pre>",     "<PRE>",
                                           "<pre></pre>", "<script>",  "</script>", "<textarea>", "</textarea>",
                                           "<!--",        "-->",       "<?",        "?>",         "<!X",
                                           ">",           "<![CDATA[", "]]>",       "<div>",      "</div>",
                                           "<a>",         "> > > > a", "- - - - a", "1. 1. 1. a", "* + - a",
                                           "|a|b|c|",     "|-|-|-|",   "|-|-|",     "a|b",        "-|-",
                                           "a",           "a b",       "",          "",           "* * *",
                                           "---",         "===",       "# h",       "[x]: /u",    ": d"};
  std::mt19937 rng(29);  // fixed: the same documents on every run
  for (int round = 0; round < 6000; round++) {
    std::string md;
    size_t lines = 1 + rng() % 14;
    for (size_t l = 0; l < lines; l++) {
      size_t n = rng() % 3;
      for (size_t k = 0; k < n; k++) md += prefixes[rng() % prefixes.size()];
      md += bodies[rng() % bodies.size()];
      md += "\n";
    }
    std::string html = referenceHTML(md, Options{});
    SourceShape shape = scanSource(md);
    ASSERT_GE(shape.deepestLine, containerDepth(html)) << "round " << round << ":\n" << md;
    ASSERT_GE(shape.widestTable, widestTable(html)) << "round " << round << ":\n" << md;
  }
}

}  // namespace
}  // namespace tv::markdown
