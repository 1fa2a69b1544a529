// The whole document conversion (render, sanitise, mark external links)
// against cmark-gfm's own HTML renderer alone, on the same documents: a
// 2 KB note, a 30 KB guide with tables and code, a 300 KB reference page.
#include <benchmark/benchmark.h>

#include <string>

#include "docs/article_html.h"
#include "docs/render.h"
#include "markdown/render.h"

namespace {

// The number goes into the heading and the upstream link, so no two sections of a document are
// identical. The remaining text packs in inline markup, a local and an external link, and quotes
// and an ampersand that need escaping.
std::string section(int i) {
  std::string s = "## Section " + std::to_string(i) + ": configuring the *server*\n\n";
  s += "The server reads `config.json` at start-up. See [the guide](/doc/guide/start) or "
       "[upstream docs](https://example.com/docs/" +
       std::to_string(i) +
       ") for details, and\n"
       "mind the **port**: it must be free. Text with \"quotes\" & ampersands, ~~old~~ new.\n\n";
  return s;
}

std::string note() {
  std::string s = "# Meeting notes\n\n";
  s += "Attendees: Ana, Bo, \xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D\n\n";
  s += "- [x] agree on the release date\n- [ ] write the changelog\n- [ ] update https://example.com/status\n\n";
  s += section(1);
  s += "> Remember: the cache is rebuilt on save.\n\n";
  // Whole paragraphs are added until the note reaches 2000 bytes, so it ends past that mark by
  // less than one paragraph.
  while (s.size() < 2000)
    s += "A plain paragraph line that wraps\nonto a second line with a link to www.example.org.\n\n";
  return s;
}

std::string table(int rows) {
  std::string s = "| Option | Type | Default | Notes |\n|:--|:-:|--:|---|\n";
  for (int r = 0; r < rows; r++)
    s += "| `opt_" + std::to_string(r) + "` | int | " + std::to_string(r * 10) + " | see [below](#setup) |\n";
  // The blank line ends the table; without it the next plain text line would be read as another
  // row.
  return s + "\n";
}

std::string code() {
  return "```cpp\n#include <string>\nint main() {\n  std::string s = \"<b>x</b>\";\n  return s.size() > 3 ? 0 : "
         "1;\n}\n```\n\n";
}

// The size is a minimum: it is tested before each round, so the last section and its extras may
// run past it. The counter moves on before the remainder tests, so section 0 gets no extra block,
// section 1 is followed by code (i is 2) and section 2 by a table (i is 3).
std::string guide(size_t size) {
  std::string s = "# Guide\n\nTerm\n: A definition of the term.\n\n";
  int i = 0;
  while (s.size() < size) {
    s += section(i++);
    if (i % 3 == 0) s += table(8);
    if (i % 2 == 0) s += code();
    if (i % 5 == 0) s += "<div class=\"note\"><b>Note</b>: raw HTML <span style=\"color:red\">here</span>.</div>\n\n";
    if (i % 4 == 0) s += "![diagram](/attach/2024/01/02/diagram.png \"Diagram\")\n\n";
  }
  return s;
}

// The documents are built once, on the first call, and live until exit, so callers may keep the
// reference. The index is not checked and must be 0, 1 or 2.
const std::string& doc(int which) {
  static const std::string docs[] = {note(), guide(30 * 1024), guide(300 * 1024)};
  return docs[which];
}

void BM_Pipeline(benchmark::State& state) {
  const std::string& md = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tv::Result<std::string> html = tv::docs::RenderMarkdownToHTML(md);
    benchmark::DoNotOptimize(html.value);
  }
  // Throughput counts Markdown input, not HTML output, so it compares directly with BM_CmarkAlone.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}

void BM_CmarkAlone(benchmark::State& state) {
  const std::string& md = doc(static_cast<int>(state.range(0)));
  tv::markdown::Options o;
  o.hardBreaks = true;
  o.unsafe = true;
  for (auto _ : state) {
    std::string html = tv::markdown::referenceHTML(md, o);
    benchmark::DoNotOptimize(html);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * md.size()));
}

void BM_ArticlePasses(benchmark::State& state) {
  // The conversion runs once, ahead of the loop, so its cost stays out of the measured time.
  std::string html = tv::docs::RenderMarkdownToHTML(doc(static_cast<int>(state.range(0)))).value;
  for (auto _ : state) {
    std::string out = tv::docs::finalizeArticleHTML(html);
    benchmark::DoNotOptimize(out);
  }
}

// 0: 2 KB note, 1: 30 KB guide, 2: 300 KB reference page.
BENCHMARK(BM_Pipeline)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmarkAlone)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArticlePasses)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
