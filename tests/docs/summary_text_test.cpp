// The plain-text summary of a document's Markdown (the page description).
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "base/strings.h"
#include "docs/seo.h"

namespace tv::docs {
namespace {

TEST(SummaryText, MarksAreDropped) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"# Title\n\nSome **bold** and _it_ text.", "Title Some bold and it text."},
      {"See [the guide](guide.md) and ![pic](p.png) now", "See and now"},
      {"Run `make all` then ~~old~~ new", "Run then old new"},
      {"> quoted\n>> twice", "quoted twice"},
      {"####### seven", "seven"},
      {"a [b] c [d](e", "a [b] c [d](e"},
      {"x [a]b(c) y", "x [a]b(c) y"},
      {"![a](b)(c)", "(c)"},
      {"!!x", "!!x"},
      {"***a*** ___b___ ~c~", "a b ~c~"},
      {"[a\xFF](b) `c\xFF` [\xC3\xA9](x)", "[a](b) `c`"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;
}

// An HTML comment is no text of the document: a licence header opening it
// stays out of the summary whole, its "-->" with it, wherever it stands
// outside a code span; one never closed runs to the end, as in a browser.
TEST(SummaryText, CommentsAreLeftOut) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"<!-- Licensed to the Foundation under the Apache License -->\n# Licensed page\n\nThe real text.",
       "Licensed page The real text."},
      {"<!--\n  Copyright 2024\n  SPDX-License-Identifier: MIT\n-->\nBody > quote", "Body quote"},
      {"Before<!-- inside -->after", "Beforeafter"},
      {"a <!-- one --> b <!-- two --> c", "a b c"},
      {"<!---->x <!-->y <!--->z", "x y z"},
      {"<!-- a -- b --> text", "text"},
      {"text <!-- never closed\n\nmore", "text"},
      {"Code `<!--` here", "Code here"},
      {"a < b and <!x> and <!- y -> end", "a < b and <!xand <!- y -end"},
      {"<!-- only a comment -->", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripMarkdown(c.in), c.want) << c.in;

  // The page's description skips a content made only of a comment.
  DocumentPageModel doc;
  doc.stored.description = "";
  doc.stored.contentMD = "<!-- licence -->";
  doc.stored.content = "Plain text.";
  EXPECT_EQ(extractDocumentDescription(doc), "Plain text.");
  EXPECT_EQ(documentDescription("", "<!-- licence -->", "Plain text."), "Plain text.");
}

// The summary as a regular expression gives it: the pattern taken out,
// white space folded, broken UTF-8 and U+FFFD dropped, ends trimmed.
std::string summaryByPattern(std::string_view text) {
  static const RE2 re(
      "(?s)\\[[^\\]]*\\]\\([^)]*\\)|!\\[[^\\]]*\\]\\([^)]*\\)|`[^`]*`|#{1,6}\\s*|>\\s*|\\*\\*|__|\\*|_|~~");
  std::string s(text);
  RE2::GlobalReplace(&s, re, "");
  std::string folded;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      blank = !folded.empty();
      continue;
    }
    if (blank) folded += ' ';
    blank = false;
    folded += c;
  }
  folded = std::string(str::trimSpace(folded));
  std::string out;
  for (size_t i = 0; i < folded.size();) {
    unsigned char c = static_cast<unsigned char>(folded[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= folded.size();
    for (size_t k = 1; ok && k < n; k++) ok = (static_cast<unsigned char>(folded[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      i++;
      continue;
    }
    if (folded.compare(i, n, "\xEF\xBF\xBD") != 0) out.append(folded, i, n);
    i += n;
  }
  return out;
}

// The summary drops exactly what the regular expression matches, on text
// of marks, brackets, blanks and bytes of broken or unusual UTF-8.
TEST(SummaryText, SameAsTheRegularExpression) {
  const std::vector<std::string> pieces = {"[",
                                           "]",
                                           "(",
                                           ")",
                                           "!",
                                           "`",
                                           "#",
                                           ">",
                                           "*",
                                           "_",
                                           "~",
                                           " ",
                                           "\t",
                                           "\n",
                                           "\f",
                                           "\v",
                                           "\r",
                                           "a",
                                           "bc",
                                           "\xC3\xA9",
                                           "\xFF",
                                           "\xC3",
                                           "\xC0\x80",
                                           "\xE0\x80\x80",
                                           "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80",
                                           "\xF5\x80\x80\x80",
                                           "\xEF\xBF\xBD",
                                           "\xC2\xA0",
                                           "\xE3\x80\x80",
                                           std::string(1, '\0'),
                                           "](",
                                           "[a](b)",
                                           "######"};
  std::mt19937 rng(3);  // fixed: the same texts on every run
  for (int round = 0; round < 20000; round++) {
    std::string text;
    size_t n = rng() % 24;
    for (size_t k = 0; k < n; k++) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(StripMarkdown(text), summaryByPattern(text)) << "round " << round << ": " << text;
  }
}

double threadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The least CPU time of three summaries of the text.
double summaryCPUSeconds(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    double start = threadCPUSeconds();
    std::string out = StripMarkdown(text);
    best = std::min(best, threadCPUSeconds() - start);
    EXPECT_LE(out.size(), text.size());
  }
  return best;
}

// Brackets and code marks that never close cost no more than plain text of
// the same size: a search that rescans the rest of the text for every "["
// would take minutes here.
TEST(SummaryText, UnclosedMarksCostWhatPlainTextCosts) {
  auto repeated = [](std::string_view unit) {
    std::string s;
    while (s.size() < (size_t{400} << 10)) s += unit;
    return s;
  };
  const double plain = summaryCPUSeconds(repeated("ab cd "));
  for (std::string_view unit : {"[*", "[](*", "![x](_", "[a\xC3\xA9*"}) {
    const double hostile = summaryCPUSeconds(repeated(unit));
    EXPECT_LE(hostile, 50 * plain + 0.25) << unit << ": " << hostile << " s against " << plain << " s";
  }
}

}  // namespace
}  // namespace tv::docs
