// The render workers against the real server binary: the same HTML as a
// conversion in this process, one conversion per text and request, a
// conversion past its budget stopped with its reason and its worker
// replaced.
#include "docs/render_workers.h"

#include <gtest/gtest.h>

#include <string>

#include "base/request_context.h"
#include "docs/render.h"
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

TEST_F(RenderWorkers, ARequestConvertsTheSameTextOnce) {
  start();
  RequestContext ctx;
  RequestContextScope scope(ctx);
  size_t before = renderWorkerCounts().conversions;
  ASSERT_TRUE(RenderMarkdownToHTML("# Once\n").ok());
  ASSERT_TRUE(RenderMarkdownToHTML("# Once\n").ok());
  EXPECT_EQ(renderWorkerCounts().conversions, before + 1);
  ASSERT_TRUE(RenderMarkdownToHTML("# Other\n").ok());
  EXPECT_EQ(renderWorkerCounts().conversions, before + 2);
}

TEST_F(RenderWorkers, AConversionPastItsBudgetIsStoppedAndItsWorkerReplaced) {
  start(std::chrono::milliseconds(300));
  // Quadratic in the library: far more than 0.3 s of CPU time.
  Result<std::string> slow = RenderMarkdownToHTML(repeat("a <?", 100000));
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(DocRenderRefusalKey(slow.err), "user_doc_too_complex_time");
  RenderWorkerCounts c = renderWorkerCounts();
  EXPECT_EQ(c.killed, 1u);
  // The next conversion gets a worker of its own.
  Result<std::string> next = RenderMarkdownToHTML("fine");
  ASSERT_TRUE(next.ok()) << next.err.message();
  EXPECT_EQ(next.value, "<p>fine</p>");
}

}  // namespace
}  // namespace tv::docs
