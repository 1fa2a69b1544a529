// Warm render of a page set shaped like the site's: a layout, thirteen small
// partials and a page with a 100-row table (about 20 KB of output).
#include <benchmark/benchmark.h>

#include "tmpl/template.h"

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

std::shared_ptr<Set> buildSet() {
  auto s = std::make_shared<Set>(benchFuncs());
  const char* partials[] = {"header", "footer", "browser-check", "language_switch", "site_logo", "user_nav_dropdown",
                            "theme_init", "h5_tabbar", "doc_share_platform_icon", "script_modal", "privacy_mask",
                            "meta_product", "oauth_bind_card"};
  std::string layout =
      "<!DOCTYPE html><html lang=\"{{.LangCode}}\"><head><title>{{.Title}} - {{.SiteName}}</title>"
      "{{template \"meta_product.html\" .}}{{template \"theme_init.html\" .}}</head><body>"
      "{{template \"browser-check.html\" .}}{{template \"header.html\" .}}<main>{{template \"content\" .}}</main>"
      "{{template \"footer.html\" .}}{{template \"h5_tabbar.html\" .}}{{template \"script_modal.html\" .}}"
      "{{template \"privacy_mask.html\" .}}{{template \"oauth_bind_card.html\" .}}"
      "<script>window.APP = {lang: {{.LangCode}}, user: {{.User.Name}}};</script></body></html>";
  if (!s->parse("layout.html", layout).ok()) std::abort();
  for (const char* p : partials) {
    std::string body = std::string("<div class=\"") + p + "\" data-name=\"{{.SiteName}}\">";
    if (std::string(p) == "header")
      body += "{{template \"site_logo.html\" .}}<nav>{{range .Nav}}<a href=\"{{.URL}}\" class=\"{{if .Active}}on{{end}}\">"
              "{{.Text}}</a>{{end}}</nav>{{template \"language_switch.html\" .}}{{template \"user_nav_dropdown.html\" .}}";
    else if (std::string(p) == "footer")
      body += "{{range .Footer}}<a href=\"{{.URL}}\">{{.Label}}</a> {{end}}<p>{{T \"footer.copyright\"}}</p>";
    else
      body += "<span>{{T \"common.label\"}}</span>{{if .User}}<b>{{.User.Name}}</b>{{end}}";
    body += "</div>";
    if (!s->parse(std::string(p) + ".html", body).ok()) std::abort();
  }
  std::string page =
      "{{define \"content\"}}<h1>{{.Title}}</h1><table>{{range $i, $r := .Rows}}"
      "<tr class=\"{{if $r.Hot}}hot{{end}}\"><td>{{add $i 1}}</td><td><a href=\"/docs/{{$r.Slug}}?p={{$r.ID}}\">{{$r.Name}}</a></td>"
      "<td>{{$r.Author}}</td><td>{{$r.Views}}</td><td>{{if eq $r.Status 1}}{{T \"doc.published\"}}{{else}}draft{{end}}</td></tr>"
      "{{end}}</table>{{end}}";
  if (!s->parse("page.html", page).ok()) std::abort();
  return s;
}

tv::Value buildData() {
  tv::Value d;
  d["LangCode"] = "en";
  d["Title"] = "Documents";
  d["SiteName"] = "Tolvex <Docs>";
  d["User"] = tv::Value::object({{"Name", "alice"}, {"ID", 7}});
  for (int i = 0; i < 6; ++i)
    d["Nav"].push(tv::Value::object({{"URL", "/section/" + std::to_string(i)}, {"Text", "Section " + std::to_string(i)},
                                     {"Active", i == 2}}));
  for (int i = 0; i < 5; ++i)
    d["Footer"].push(tv::Value::object({{"URL", "/page" + std::to_string(i)}, {"Label", "Page & " + std::to_string(i)}}));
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

void BM_RenderPage(benchmark::State& state) {
  static auto set = buildSet();
  static tv::Value data = buildData();
  std::string out;
  if (!set->execute(out, "layout.html", data).ok()) std::abort();
  FuncMap over;
  over["T"] = [](Args a) -> FuncResult { return tv::Value(a[0]->asString()); };
  for (auto _ : state) {
    tv::Error e = set->execute(out, "layout.html", data, &over);
    benchmark::DoNotOptimize(out.data());
    if (!e.ok()) state.SkipWithError(e.message().c_str());
  }
  state.counters["bytes"] = double(out.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_RenderPage)->ThreadRange(1, 4)->UseRealTime();

}  // namespace
