// The render workers against the real server binary: the same HTML as a
// conversion in this process, one conversion per text and request, a
// conversion past its budget stopped with its reason and its worker
// replaced.
#include "docs/render_workers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/request_context.h"
#include "docs/render.h"
#include "markdown/bounds.h"
#include "markdown/render.h"
#include "support/text.h"

namespace tv::docs {
namespace {

class RenderWorkers : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds base = std::chrono::milliseconds(2000)) {
    RenderWorkerOptions o;
    o.executable = TOLVEX_SERVER_BINARY;
    o.processes = 2;
    o.baseBudget = base;
    o.budgetPerMiB = std::chrono::milliseconds(0);
    startRenderWorkers(o);
  }
  void TearDown() override { stopRenderWorkers(); }
};

using tvtest::repeat;

TEST_F(RenderWorkers, ConvertLikeThisProcess) {
  start();
  const std::string docs[] = {
      "# Setup\n\n# Setup\n\nA *b* [c](http://example.org/x) <script>x</script>\n\n| a | b |\n|:-|-:|\n| 1 | 2 |\n",
      "Term\n: Definition\n\n- [x] done\n- [ ] open\n",
      std::string(300000, 'x'),
      "",
  };
  for (const std::string& md : docs) {
    Result<std::string> here = RenderMarkdownToHTMLHere(md);
    Result<std::string> there = RenderMarkdownToHTML(md);
    ASSERT_TRUE(there.ok()) << there.err.message();
    EXPECT_EQ(there.value, here.value);
  }
  // A refusal comes back with its reason.
  Result<std::string> deep = RenderMarkdownToHTML(repeat(">", 1000) + " a\n");
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(IsDocTooComplexToRender(deep.err));
  EXPECT_EQ(DocRenderRefusalKey(deep.err), "user_doc_too_complex_nesting");
}

// The largest page a document may make (just under the HTML ceiling) comes
// back from a worker whole: the pool's bound of a worker's answer is not
// smaller than what a conversion gives.
TEST_F(RenderWorkers, TheLargestPageComesBackWhole) {
  start(std::chrono::milliseconds(60000));
  const std::string md = "a" + std::string(markdown::kOutputCeiling / 4 - 1024, '>');
  Result<std::string> there = RenderMarkdownToHTML(md);
  ASSERT_TRUE(there.ok()) << there.err.message();
  EXPECT_GT(there.value.size(), markdown::kOutputCeiling - (size_t{8} << 10));
  EXPECT_EQ(there.value, RenderMarkdownToHTMLHere(md).value);
}

// A refusal made in a worker comes back as the same error made here: its
// kind, its bound and so its key, and its message.
TEST_F(RenderWorkers, RefusalsKeepTheirKindAndBoundAcrossTheProcess) {
  start(std::chrono::milliseconds(60000));  // the memory refusal, not the time one
  auto table = [](size_t columns, std::string_view row, size_t rows) {
    std::string md = repeat("|a", columns) + "|\n" + repeat("|-", columns) + "|\n";
    for (size_t i = 0; i < rows; i++) md += std::string(row) + "\n";
    return md;
  };
  struct Case {
    const char* name;
    std::string md;
    markdown::ComplexityBound bound;
    const char* key;
  };
  const Case cases[] = {
      {"nested block quotes", repeat(">", 1000) + " a\n", markdown::ComplexityBound::ContainerNesting,
       "user_doc_too_complex_nesting"},
      {"nested emphasis", repeat("*", 2000) + "a" + repeat("*", 2000), markdown::ComplexityBound::Nesting,
       "user_doc_too_complex_nesting"},
      {"too many columns", table(1001, "|x|", 1), markdown::ComplexityBound::TableColumns,
       "user_doc_too_complex_tables"},
      {"short rows under a wide header", table(1000, "||", 2000), markdown::ComplexityBound::MissingCells,
       "user_doc_too_complex_tables"},
      {"past the parser's memory", repeat("~a *a [a ", 400000), markdown::ComplexityBound::Memory,
       "user_doc_too_complex_memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> here = RenderMarkdownToHTMLHere(c.md);
    Result<std::string> there = RenderMarkdownToHTML(c.md);
    for (const Result<std::string>* r : {&here, &there}) {
      ASSERT_FALSE(r->ok());
      EXPECT_TRUE(r->err.is(ErrorKind::TooComplex)) << r->err.message();
      EXPECT_TRUE(IsDocTooComplexToRender(r->err));
      EXPECT_EQ(markdown::complexityBound(r->err), c.bound) << r->err.message();
      EXPECT_EQ(DocRenderRefusalKey(r->err), c.key);
    }
    EXPECT_EQ(there.err.message(), here.err.message());
  }
  EXPECT_EQ(renderWorkerCounts().killed, 0u);
}

TEST_F(RenderWorkers, ARequestConvertsTheSameTextOnce) {
  start();
  RequestContext ctx;
  RequestContextScope scope(ctx);
  size_t before = renderWorkerCounts().jobs;
  ASSERT_TRUE(RenderMarkdownToHTML("# Once\n").ok());
  ASSERT_TRUE(RenderMarkdownToHTML("# Once\n").ok());
  EXPECT_EQ(renderWorkerCounts().jobs, before + 1);
  ASSERT_TRUE(RenderMarkdownToHTML("# Other\n").ok());
  EXPECT_EQ(renderWorkerCounts().jobs, before + 2);
}

TEST_F(RenderWorkers, AConversionPastItsBudgetIsStoppedAndItsWorkerReplaced) {
  start(std::chrono::milliseconds(300));
  // Quadratic in the library: far more than 0.3 s of CPU time.
  Result<std::string> slow = RenderMarkdownToHTML(repeat("a <?", 100000));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(DocRenderRefusalKey(slow.err), "user_doc_too_complex_time");
  EXPECT_TRUE(slow.err.is(ErrorKind::TooComplex));
  RenderWorkerCounts c = renderWorkerCounts();
  EXPECT_EQ(c.killed, 1u);
  // The next conversion gets a worker of its own.
  Result<std::string> next = RenderMarkdownToHTML("fine");
  ASSERT_TRUE(next.ok()) << next.err.message();
  EXPECT_EQ(next.value, "<p>fine</p>");
}

}  // namespace
}  // namespace tv::docs
