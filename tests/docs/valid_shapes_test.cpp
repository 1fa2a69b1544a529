// Valid documents that a careless bound would refuse render through the
// whole document pipeline: small ones whose lines look like deep nesting
// (long runs of blanks, tabs, list marker characters, markers inside code),
// and dense ones that pack many nodes into few bytes, within the render
// workers' CPU budget. The page a document makes is held to the HTML
// allowance.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "docs/render.h"
#include "docs/render_workers.h"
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

// Markers and pipes inside code open no container and make no table.
TEST(ValidShapes, MarkersInsideCodeRender) {
  const std::string quotes = repeat("> ", 300) + "a";
  struct Case {
    const char* name;
    std::string md;
    const char* expect;
  } cases[] = {
      {"300 \"> \" in a fenced code block", "```\n" + quotes + "\n```", "<pre><code>&gt; &gt;"},
      {"300 \"> \" in a tilde fence holding a shorter fence", "~~~~\n~~~\n" + quotes + "\n~~~~", "<pre><code>~~~"},
      {"300 \"> \" in an indented code block", "a\n\n    " + quotes, "<pre><code>&gt; &gt;"},
      {"300 \"> \" in <pre>", "<pre>\n" + quotes + "\n</pre>", "<pre>\n&gt; &gt;"},
      {"300 \"> \" in <PRE class>", "<PRE class=\"x\">\n" + quotes + "\n</PRE>", "&gt; &gt;"},
      {"a list marker run inside a fence within a list", "- a\n\n  ```\n  " + repeat("- ", 300) + "a\n  ```",
       "<pre><code>- - -"},
      {"a list marker run inside a fence within a block quote", "> ```\n> " + repeat("* ", 300) + "a\n> ```",
       "<blockquote>\n<pre><code>* * *"},
      {"a table of 1,500 columns inside a code fence",
       "```\n" + repeat("|a", 1500) + "|\n" + repeat("|-", 1500) + "|\n" + repeat("|x", 1500) + "|\n```",
       "<pre><code>|a|a"},
      {"a line of 1,100 \"|-\" with no header row", repeat("|-", 1100), "<p>|-|-"},
      {"a line of 1,100 \"|-\" under a line of other cells", "a | b\n" + repeat("|-", 1100), "<p>a | b"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = RenderMarkdownToHTML(c.md);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.err.message();
    EXPECT_NE(r.value.find(c.expect), std::string::npos) << c.name << ": " << r.value.substr(0, 400);
  }
}

// CPU seconds of this process's children (the render workers): of those
// reaped, and of those still running (read from /proc). A worker left large
// by a conversion is replaced, so its time moves from the second to the
// first.
double childrenCPUSeconds() {
  rusage reaped{};
  (void)::getrusage(RUSAGE_CHILDREN, &reaped);
  double total = static_cast<double>(reaped.ru_utime.tv_sec + reaped.ru_stime.tv_sec) +
                 static_cast<double>(reaped.ru_utime.tv_usec + reaped.ru_stime.tv_usec) * 1e-6;
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  const std::string self = std::to_string(::getpid());
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field, ppid;
    rest >> field >> ppid;
    if (ppid != self) continue;
    unsigned long long ticks = 0;
    for (int i = 5; i <= 15 && rest >> field; i++)
      if (i >= 14) ticks += std::stoull(field);
    total += static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ::closedir(d);
  return total;
}

// Documents that pack many nodes into few bytes, of sizes real documents
// have.
struct Dense {
  const char* name;
  std::string md;
  const char* expect;
};
std::vector<Dense> denseDocuments() {
  std::string table = repeat("|" + std::string(1, 'a'), 20) + "|\n" + repeat("|-", 20) + "|\n";
  table += repeat(repeat("|b", 20) + "|\n", 5000);
  std::string links;
  while (links.size() < 1000000) links += "[a](b) ";
  return {
      {"a 210 KB table of 20 one-letter columns x 5,000 rows", table, "<td>b</td>"},
      {"100,000 task items (0.8 MB)", repeat("- [ ] a\n", 100000), "<li> a</li>"},
      {"1 MB of \"[a](b) \"", links, "<a href=\"b\" rel=\"nofollow\">a</a>"},
      {"2 MiB of \"a\\n\\n\"", repeat("a\n\n", (size_t{2} << 20) / 3), "<p>a</p>"},
  };
}

// The sanitizers check every memory access: a conversion in a sanitized
// build takes up to four times the CPU time it takes in the shipped build
// (the 2 MiB of paragraphs below: 0.6 s against 2.6 s), and more again on a
// machine busy with other tests. Its workers here get the budget scaled by
// this much, so the documents are held to what the budget means for the
// shipped build; a shape that costs more than it should (one that grows
// faster than its size) still runs far past it.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBuildSlowdown = 4;
#else
constexpr double kBuildSlowdown = 1;
#endif

// Each renders through the whole conversion, and in the render workers of
// the real binary within their budget (2 s plus 1 s per MiB of text, CPU
// time, scaled as above): a worker past it is stopped and the document
// refused. A machine loaded far past its cores may stretch a conversion
// past the workers' wall-time guard (four times the budget) while its CPU
// time is well within: that refusal is the machine's, so the CPU time
// decides.
TEST(ValidShapes, DenseDocumentsRenderWithinTheWorkersBudget) {
  for (const Dense& d : denseDocuments()) {
    Result<std::string> here = RenderMarkdownToHTMLHere(d.md);
    ASSERT_TRUE(here.ok()) << d.name << ": " << here.err.message();
    EXPECT_NE(here.value.find(d.expect), std::string::npos) << d.name << ": " << here.value.substr(0, 400);
  }
  RenderWorkerOptions o;
  o.executable = TOLVEX_SERVER_BINARY;
  o.processes = 1;
  const auto scaled = [](std::chrono::milliseconds ms) {
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(ms.count()) * kBuildSlowdown));
  };
  o.baseBudget = scaled(o.baseBudget);
  o.budgetPerMiB = scaled(o.budgetPerMiB);
  startRenderWorkers(o);
  for (const Dense& d : denseDocuments()) {
    // A worker retired after the last document is replaced in the
    // background; a small conversion answered means its replacement is up
    // and idle, so its start-up is not counted against this document.
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; attempt++) warm = RenderMarkdownToHTML("a").ok();
    ASSERT_TRUE(warm) << "no worker took a small conversion before " << d.name;
    const double budget = (2 + static_cast<double>(d.md.size()) / (1 << 20)) * kBuildSlowdown;
    const double before = childrenCPUSeconds();
    Result<std::string> r = RenderMarkdownToHTML(d.md);
    const double spent = childrenCPUSeconds() - before;
    EXPECT_LT(spent, budget) << d.name << ": CPU seconds in the workers";
    if (!r.ok()) {
      EXPECT_EQ(DocRenderRefusalKey(r.err), "user_doc_too_complex_time") << d.name << ": " << r.err.message();
      std::printf("%s: stopped by the wall-time guard after %.2f s of CPU\n", d.name, spent);
    } else {
      EXPECT_NE(r.value.find(d.expect), std::string::npos) << d.name << ": " << r.value.substr(0, 400);
    }
    std::printf("%-52s %8zu bytes: %.2f s of the workers' CPU, budget %.2f s\n", d.name, d.md.size(), spent, budget);
  }
  stopRenderWorkers();
}

// The page a document makes is held to the HTML allowance (16 MiB at most):
// the renderer's output as it writes, and the page after the sanitiser and
// the link marks, which add attributes to every link.
TEST(ValidShapes, ThePageIsHeldToTheHTMLAllowance) {
  const size_t ceiling = size_t{16} << 20;
  // Raw links the renderer copies as they are, and the sanitiser and the
  // link marks write four times as long: past the allowance only once
  // sanitised. How long, measured on a thousand of them.
  const std::string link = "<a href=http://a>a</a>";
  Result<std::string> sample = RenderMarkdownToHTMLHere(repeat(link, 1000));
  ASSERT_TRUE(sample.ok()) << sample.err.message();
  ASSERT_GT(sample.value.size(), 3 * link.size() * 1000) << sample.value.substr(0, 300);
  const std::string anchors = repeat(link, ceiling / (sample.value.size() / 1000) * 11 / 10);
  struct Case {
    const char* name;
    std::string md;
    bool refused;
  } cases[] = {
      {"\">\" past it", "a" + std::string(ceiling / 4 + 16, '>'), true},
      {"\">\" under it", "a" + std::string(ceiling / 4 - 1024, '>'), false},
      {"links the sanitiser and the link marks swell past it", anchors, true},
      {"the same links, a sixth of them", anchors.substr(0, anchors.size() / 6), false},
  };
  for (const Case& c : cases) {
    Result<std::string> r = RenderMarkdownToHTMLHere(c.md);
    EXPECT_EQ(!r.ok(), c.refused) << c.name << ": " << r.err.message();
    EXPECT_LE(r.value.size(), ceiling) << c.name;
    if (c.refused) {
      EXPECT_TRUE(IsDocTooComplexToRender(r.err)) << c.name << ": " << r.err.message();
      EXPECT_EQ(DocRenderRefusalKey(r.err), "user_doc_too_complex_html") << c.name;
    }
  }
}

}  // namespace
}  // namespace tv::docs
