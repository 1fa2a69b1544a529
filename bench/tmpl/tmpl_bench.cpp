// Warm render of a page set shaped like the site's: a layout, thirteen small
// partials and a page with a 100-row table (about 20 KB of output); once on
// a parsed set, once through the page cache from template files.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/fs.h"
#include "tmpl/template.h"
#include "view/templates.h"

namespace {

using namespace tv::tmpl;

FuncMap benchFuncs() {
  FuncMap f;
  f["T"] = [](Args a) -> FuncResult {
    const std::string& k = a[0]->asString();
    size_t dot = k.rfind('.');
    return tv::Value(dot == std::string::npos ? k : k.substr(dot + 1));
  };
  f["safeHTML"] = [](Args a) -> FuncResult { return FuncResult(a[0].value(), Trust::HTML); };
  f["add"] = [](Args a) -> FuncResult { return tv::Value(tv::toInt64(a[0].value()) + tv::toInt64(a[1].value())); };
  return f;
}

// File name -> text of the page set.
std::vector<std::pair<std::string, std::string>> setSources() {
  std::vector<std::pair<std::string, std::string>> out;
  const char* partials[] = {
      "header",         "footer",    "browser-check",           "language_switch", "site_logo",    "user_nav_dropdown",
      "theme_init",     "h5_tabbar", "doc_share_platform_icon", "script_modal",    "privacy_mask", "meta_product",
      "oauth_bind_card"};
  // The same model values land in an attribute, in element text and inside a script, so one render
  // covers several output contexts.
  std::string layout =
      "<!DOCTYPE html><html lang=\"{{.LangCode}}\"><head><title>{{.Title}} - {{.SiteName}}</title>"
      "{{template \"meta_product.html\" .}}{{template \"theme_init.html\" .}}</head><body>"
      "{{template \"browser-check.html\" .}}{{template \"header.html\" .}}<main>{{template \"content\" .}}</main>"
      "{{template \"footer.html\" .}}{{template \"h5_tabbar.html\" .}}{{template \"script_modal.html\" .}}"
      "{{template \"privacy_mask.html\" .}}{{template \"oauth_bind_card.html\" .}}"
      "<script>window.APP = {lang: {{.LangCode}}, user: {{.User.Name}}};</script></body></html>";
  out.emplace_back("layout.html", layout);
  for (const char* p : partials) {
    std::string body = std::string("<div class=\"") + p + "\" data-name=\"{{.SiteName}}\">";
    // The header calls three further partials, which gives the render a second level of nesting.
    if (std::string(p) == "header")
      body +=
          "{{template \"site_logo.html\" .}}<nav>{{range .Nav}}<a href=\"{{.URL}}\" class=\"{{if .Active}}on{{end}}\">"
          "{{.Text}}</a>{{end}}</nav>{{template \"language_switch.html\" .}}{{template \"user_nav_dropdown.html\" .}}";
    else if (std::string(p) == "footer")
      body += "{{range .Footer}}<a href=\"{{.URL}}\">{{.Label}}</a> {{end}}<p>{{T \"footer.copyright\"}}</p>";
    else body += "<span>{{T \"common.label\"}}</span>{{if .User}}<b>{{.User.Name}}</b>{{end}}";
    body += "</div>";
    out.emplace_back(std::string(p) + ".html", body);
  }
  // The page only defines "content", the name the layout calls, and has no output of its own. Row
  // indexes start at 0, so add turns the first into 1.
  std::string page =
      "{{define \"content\"}}<h1>{{.Title}}</h1><table>{{range $i, $r := .Rows}}"
      "<tr class=\"{{if $r.Hot}}hot{{end}}\"><td>{{add $i 1}}</td><td><a "
      "href=\"/docs/{{$r.Slug}}?p={{$r.ID}}\">{{$r.Name}}</a></td>"
      "<td>{{$r.Author}}</td><td>{{$r.Views}}</td><td>{{if eq $r.Status 1}}{{T "
      "\"doc.published\"}}{{else}}draft{{end}}</td></tr>"
      "{{end}}</table>{{end}}";
  out.emplace_back("page.html", page);
  return out;
}

// The names given here must match those in the template calls. The layout is parsed before the
// partials and the page it refers to. A parse failure aborts, so nothing is timed on an incomplete
// set.
std::shared_ptr<Set> buildSet() {
  auto s = std::make_shared<Set>(benchFuncs());
  for (const auto& [name, text] : setSources())
    if (!s->parse(name, text).ok()) std::abort();
  return s;
}

// The keys mirror the fields the templates read. Several texts hold angle brackets or an ampersand
// so that escaping has work to do. Of the 100 rows, the 34 whose index divides by 3 get status 0
// and show as drafts, and every tenth is hot.
tv::Value buildData() {
  tv::Value d;
  d["LangCode"] = "en";
  d["Title"] = "Documents";
  d["SiteName"] = "Tolvex <Docs>";
  d["User"] = tv::Value::object({{"Name", "alice"}, {"ID", 7}});
  for (int i = 0; i < 6; ++i)
    d["Nav"].push(tv::Value::object(
        {{"URL", "/section/" + std::to_string(i)}, {"Text", "Section " + std::to_string(i)}, {"Active", i == 2}}));
  for (int i = 0; i < 5; ++i)
    d["Footer"].push(
        tv::Value::object({{"URL", "/page" + std::to_string(i)}, {"Label", "Page & " + std::to_string(i)}}));
  for (int i = 0; i < 100; ++i)
    d["Rows"].push(tv::Value::object({{"ID", i},
                                      {"Slug", "guide/part-" + std::to_string(i)},
                                      {"Name", "Document <" + std::to_string(i) + ">"},
                                      {"Author", "author" + std::to_string(i % 7)},
                                      {"Views", i * 37},
                                      {"Status", i % 3 == 0 ? 0 : 1},
                                      {"Hot", i % 10 == 0}}));
  return d;
}

// The set and the model are static and shared by all benchmark threads, while the output string
// and the override map belong to each thread.
void BM_RenderPage(benchmark::State& state) {
  static auto set = buildSet();
  static tv::Value data = buildData();
  std::string out;
  // One render before the loop makes a broken template abort here rather than during timing.
  if (!set->execute(out, "layout.html", data).ok()) std::abort();
  FuncMap over;
  // The T passed with each timed render returns its key whole, unlike the one in benchFuncs.
  over["T"] = [](Args a) -> FuncResult { return tv::Value(a[0]->asString()); };
  for (auto _ : state) {
    tv::Error e = set->execute(out, "layout.html", data, &over);
    benchmark::DoNotOptimize(out.data());
    if (!e.ok()) state.SkipWithError(e.message().c_str());
  }
  // The library sums a counter over threads, so with four threads this shows four times the size
  // of one page.
  state.counters["bytes"] = double(out.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
// This runs with 1, 2 and 4 threads. Wall-clock time is used so that the rates reflect how the
// threads scale together.
BENCHMARK(BM_RenderPage)->ThreadRange(1, 4)->UseRealTime();

// The same page as a template directory: the layout and page in one file,
// the partials where the page sets look for them.
std::string writeTemplateDir() {
  // The process id keeps concurrent runs out of each other's directories.
  std::string dir = (std::filesystem::temp_directory_path() / ("tmpl_bench_" + std::to_string(::getpid()))).string();
  std::string layout, page;
  for (const auto& [name, text] : setSources()) {
    if (name == "layout.html") layout = text;
    else if (name == "page.html") page = text;
  }
  auto put = [&](const std::string& rel, const std::string& text) {
    std::string p = dir + "/" + rel;
    if (!tv::fs::mkdirAll(tv::fs::dirName(p)).ok() || !tv::fs::writeFileAtomic(p, text).ok()) std::abort();
  };
  // Joined in one file, the layout is the body that renders and the page adds only its "content"
  // definition.
  put("bench.html", layout + page);
  for (const auto& partial : tv::view::SharedPartials()) {
    // Sources are matched by bare file name: everything up to the last slash is dropped, and a
    // path without a slash is used whole. A shared partial with no source of that name is not
    // written.
    std::string base = partial.substr(partial.rfind('/') == std::string::npos ? 0 : partial.rfind('/') + 1);
    for (const auto& [name, text] : setSources())
      if (name == base) put(partial, text);
  }
  return dir;
}

void BM_RenderThroughCache(benchmark::State& state) {
  // The static initialiser runs once while other threads wait, so the directory is written and set
  // before any thread renders. The inner pointer is static because the exit handler cannot
  // capture, and its string is never freed, so the path is still valid when the handler removes
  // the directory.
  static const std::string* dir = [] {
    static const std::string* d = new std::string(writeTemplateDir());
    tv::view::SetTemplateDir(*d);
    std::atexit([] { std::filesystem::remove_all(*d); });
    return d;
  }();
  (void)dir;
  static tv::Value data = buildData();
  std::string out;
  // This first render takes the initial load of the files out of the timed loop and aborts if the
  // page cannot be rendered.
  if (!tv::view::RenderTemplate(out, "bench.html", data).ok()) std::abort();
  for (auto _ : state) {
    tv::Error e = tv::view::RenderTemplate(out, "bench.html", data);
    benchmark::DoNotOptimize(out.data());
    if (!e.ok()) state.SkipWithError(e.message().c_str());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_RenderThroughCache)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
