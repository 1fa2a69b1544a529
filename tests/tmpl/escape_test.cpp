// Contextual escaping: what an action's value becomes in each HTML context,
// and which templates the escaper must refuse.
#include <gtest/gtest.h>

#include <thread>

#include "tmpl/template.h"

namespace tv::tmpl {
namespace {

// Renders templates and compares the output exactly, to fix how an action's value is encoded by
// its place in HTML text, an attribute, a URL, a script or a style. Both tables share the values
// built here and the trust-marking functions from funcs(). Rows of the first table must render;
// rows of the second must parse, then fail in execute without touching the output. The closing
// tests cover one template called from two contexts and eight threads racing on a set's first
// execution.
tv::Value data() {
  tv::Value d;
  d["Evil"] = "<script>alert('x')</script>";
  d["Amp"] = "a&b \"q\"";
  d["JSURL"] = "javascript:alert(1)";
  // The leading space and mixed case check that the scheme test ignores both; a plain comparison
  // with "javascript:" would let this value through.
  d["JSURLUpper"] = " JavaScript:alert(1)";
  d["DataURL"] = "data:text/html,<b>";
  // Needs two layers in an href: the space and angle brackets are percent-encoded, then the &
  // becomes &amp; for the attribute.
  d["HTTP"] = "https://example.org/a b?x=1&y=<2>";
  d["Rel"] = "/docs/a page";
  d["Query"] = "a b&c=d/e";
  d["Close"] = "</script><b>";
  d["Quote"] = "it's \"q\"";
  d["Num"] = 7;
  // Serves both as a JSON literal inside a script and as a map to range over, where the values
  // come in key order: a, then n.
  d["Obj"] = tv::Value::object({{"a", "<x>"}, {"n", 1}});
  d["Attr"] = "title";
  d["BadAttr"] = "onclick";
  d["Color"] = "red";
  d["BadCSS"] = "expression(alert(1))";
  d["Semicolon"] = "red; background:url(x)";
  d["Empty"] = "";
  return d;
}

FuncMap funcs() {
  FuncMap f;
  // The returned function keeps its own copy of t, since the parameter is gone once trust returns.
  // It passes the text on unchanged with a label, and reads a[0] without a size check, so a
  // template must give these functions an argument.
  auto trust = [](Trust t) { return [t](Args a) -> FuncResult { return FuncResult(a[0].value(), t); }; };
  f["safeHTML"] = trust(Trust::HTML);
  f["safeURL"] = trust(Trust::URL);
  f["safeJS"] = trust(Trust::JS);
  f["safeAttr"] = trust(Trust::HTMLAttr);
  f["safeCSS"] = trust(Trust::CSS);
  return f;
}

struct Case {
  const char* name;
  const char* text;
  const char* want;
};

class EscapeTable : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeTable, Escapes) {
  const Case& c = GetParam();
  // The functions must be in the set before parse, which rejects names it does not know.
  Set s(funcs());
  ASSERT_TRUE(s.parse("t", c.text).ok()) << c.text;
  std::string out;
  Error e = s.execute(out, "t", data());
  ASSERT_TRUE(e.ok()) << e.message();
  EXPECT_EQ(out, c.want) << c.text;
}

// The URL filter applies where the action begins the URL: .JSURL straight after href=" becomes
// #ZgotmplZ, but after /go/ it is just encoded, giving alert%281%29. safeURL skips the filter, not
// the encoding. In a query the reserved characters are encoded too, so "a b&c=d/e" becomes
// a%20b%26c%3dd%2fe. Rejected CSS values and attribute names become ZgotmplZ without the #.
// Trusted HTML loses its tags inside an attribute or a textarea, as "<b>x &amp; y</b>" becomes "x
// &amp; y".
const Case kCases[] = {
    {"text", "<p>{{.Evil}}</p>", "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>"},
    {"text_amp_quotes", "{{.Amp}}", "a&amp;b &#34;q&#34;"},
    {"trusted_html_in_text", "<div>{{safeHTML \"<b>ok</b>\"}}</div>", "<div><b>ok</b></div>"},
    {"trusted_html_in_attr_stripped", "<a title=\"{{safeHTML \"<b>x &amp; y</b>\"}}\">", "<a title=\"x &amp; y\">"},
    {"quoted_attr", "<a title=\"{{.Amp}}\">", "<a title=\"a&amp;b &#34;q&#34;\">"},
    {"single_quoted_attr", "<a title='{{.Quote}}'>", "<a title='it&#39;s &#34;q&#34;'>"},
    {"unquoted_attr", "<a title={{.Amp}}>", "<a title=a&amp;b&#32;&#34;q&#34;>"},
    {"unquoted_attr_empty", "<a title={{.Empty}}>", "<a title=ZgotmplZ>"},
    {"rcdata_title", "<title>{{.Evil}}</title>{{.Num}}",
     "<title>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</title>7"},
    {"rcdata_textarea_trusted_escaped", "<textarea>{{safeHTML \"<b>\"}}</textarea>", "<textarea></textarea>"},
    {"url_javascript_rejected", "<a href=\"{{.JSURL}}\">", "<a href=\"#ZgotmplZ\">"},
    {"url_javascript_case_space", "<a href=\"{{.JSURLUpper}}\">", "<a href=\"#ZgotmplZ\">"},
    {"url_data_rejected", "<img src=\"{{.DataURL}}\">", "<img src=\"#ZgotmplZ\">"},
    {"url_trusted_passes", "<a href=\"{{safeURL .JSURL}}\">", "<a href=\"javascript:alert%281%29\">"},
    {"url_normalised", "<a href=\"{{.HTTP}}\">", "<a href=\"https://example.org/a%20b?x=1&amp;y=%3c2%3e\">"},
    {"url_relative", "<a href='{{.Rel}}'>", "<a href='/docs/a%20page'>"},
    {"url_query_part", "<a href=\"/s?q={{.Query}}\">", "<a href=\"/s?q=a%20b%26c%3dd%2fe\">"},
    {"url_after_prefix_no_filter", "<a href=\"/go/{{.JSURL}}\">", "<a href=\"/go/javascript:alert%281%29\">"},
    {"url_attr_case", "<A HREF=\"{{.JSURL}}\">", "<A HREF=\"#ZgotmplZ\">"},
    {"url_data_attr_name", "<div data-src=\"{{.JSURL}}\">", "<div data-src=\"#ZgotmplZ\">"},
    {"script_string_value", "<script>var s = {{.Close}};</script>",
     "<script>var s = \"\\u003c/script\\u003e\\u003cb\\u003e\";</script>"},
    {"script_number_and_object", "<script>f({{.Num}}, {{.Obj}});</script>",
     "<script>f(7, {\"a\":\"\\u003cx\\u003e\",\"n\":1});</script>"},
    {"script_inside_string_literal", "<script>var s = \"{{.Close}}\";</script>",
     "<script>var s = \"\\u003c\\/script\\u003e\\u003cb\\u003e\";</script>"},
    {"script_inside_single_quotes", "<script>var s = '{{.Quote}}';</script>",
     "<script>var s = 'it\\u0027s \\u0022q\\u0022';</script>"},
    {"script_missing_is_null", "<script>var v = {{.Nope}};</script>", "<script>var v =  null ;</script>"},
    {"script_trusted_js", "<script>{{safeJS \"go()\"}}</script>", "<script>go()</script>"},
    {"script_after_division_and_regexp_literal", "<script>var a = 4 / 2; var r = /x/; var b = {{.Num}};</script>",
     "<script>var a = 4 / 2; var r = /x/; var b = 7;</script>"},
    {"event_attr", "<button onclick=\"go({{.Quote}})\">",
     "<button onclick=\"go(&#34;it&#39;s \\&#34;q\\&#34;&#34;)\">"},
    {"style_value_ok", "<p style=\"color: {{.Color}}\">", "<p style=\"color: red\">"},
    {"style_value_rejected", "<p style=\"color: {{.BadCSS}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"style_semicolon_rejected", "<p style=\"color: {{.Semicolon}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"style_element", "<style>p { color: {{.Color}}; }</style>", "<style>p { color: red; }</style>"},
    {"style_string", "<style>p::after { content: \"{{.Quote}}\"; }</style>",
     "<style>p::after { content: \"it\\27 s \\22 q\\22 \"; }</style>"},
    {"style_url", "<p style=\"background: url({{.JSURL}})\">", "<p style=\"background: url(#ZgotmplZ)\">"},
    {"style_trusted_css", "<p style=\"{{safeCSS \"color: red; margin: 0\"}}\">", "<p style=\"color: red; margin: 0\">"},
    {"attr_name_plain", "<a {{.Attr}}=\"x\">", "<a title=\"x\">"},
    {"attr_name_event_rejected", "<a {{.BadAttr}}=\"x\">", "<a ZgotmplZ=\"x\">"},
    {"attr_trusted_whole_attribute", "<input {{safeAttr \"checked\"}}>", "<input checked>"},
    {"conditional_attribute", "<input type=\"checkbox\" {{if .Num}}checked{{end}}>",
     "<input type=\"checkbox\" checked>"},
    {"html_comment_dropped", "a<!-- secret {{.Evil}} -->b", "ab"},
    {"js_comment_action_dropped", "<script>// {{.Evil}}\nx = 1;</script>", "<script>// \nx = 1;</script>"},
    {"after_script_back_to_text", "<script>var a = 1;</script><p>{{.Evil}}</p>",
     "<script>var a = 1;</script><p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;</p>"},
    {"template_call_in_attr_context",
     "{{define \"v\"}}{{.}}{{end}}<a href=\"{{template \"v\" .JSURL}}\">{{template \"v\" .Evil}}",
     "<a href=\"#ZgotmplZ\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
    {"range_in_attr", "<p class=\"{{range .Obj}}{{.}} {{end}}\">", "<p class=\"&lt;x&gt; 1 \">"},
    {"if_branches_same_context", "<a href=\"{{if .Num}}/a{{else}}/b{{end}}?q={{.Query}}\">",
     "<a href=\"/a?q=a%20b%26c%3dd%2fe\">"},
};

// Row names become test names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, EscapeTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct RejectCase {
  const char* name;
  const char* text;
  const char* wantSubstr;
};

class EscapeRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(EscapeRejects, IsAnErrorNotOutput) {
  const RejectCase& c = GetParam();
  Set s(funcs());
  // These templates are valid syntax; the refusal has to come from execute, where the contexts are
  // worked out.
  ASSERT_TRUE(s.parse("t", c.text).ok()) << c.text;
  // A marker value, so that output written before the failure would show up below.
  std::string out = "kept";
  Error e = s.execute(out, "t", data());
  ASSERT_FALSE(e.ok()) << c.text << " -> " << out;
  EXPECT_NE(e.message().find(c.wantSubstr), std::string::npos) << e.message();
  EXPECT_EQ(out, "kept");
  // The failure is remembered: a second execution fails the same way.
  Error again = s.execute(out, "t", data());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), e.message());
}

// Both branches of an if count, whatever the data says: .Num is 7 and so true, yet
// if_branches_differ is refused because one branch stops inside an href value and the other in
// text. In ambiguous_url, .Query would follow "/x?" in one case and begin the URL in the other,
// which call for different encodings. A range body must end in the context it began in, since it
// may run any number of times.
const RejectCase kRejects[] = {
    {"js_regexp", "<script>var r = /{{.Num}}/;</script>", "regular expression"},
    {"js_template_literal", "<script>var t = `{{.Num}}`;</script>", "template literal"},
    {"if_branches_differ", "{{if .Num}}<a href=\"{{else}}<b>{{end}}\">", "branches end in different contexts"},
    {"ends_in_attribute", "<a href=\"{{.Rel}}", "ends in a non-text context"},
    {"ends_in_script", "<script>var x = 1;", "ends in a non-text context"},
    {"range_changes_context", "{{range .Obj}}<a href=\"{{end}}", "range"},
    {"ambiguous_url", "<a href=\"{{if .Num}}/x?{{end}}{{.Query}}\">", "ambiguous"},
    {"missing_template", "{{template \"nope\" .}}", "no such template"},
};

INSTANTIATE_TEST_SUITE_P(All, EscapeRejects, ::testing::ValuesIn(kRejects),
                         [](const ::testing::TestParamInfo<RejectCase>& i) { return std::string(i.param.name); });

// The body of x has no fixed context of its own. Called in the script, "<i>" becomes a quoted
// JavaScript string; called in the paragraph, it becomes HTML entities.
TEST(Escape, TemplateUsedInTwoContextsIsEscapedForEach) {
  Set s;
  ASSERT_TRUE(
      s.parse("t",
              "{{define \"x\"}}{{.}}{{end}}<script>var a = {{template \"x\" .}};</script><p>{{template \"x\" .}}</p>")
          .ok());
  std::string out;
  ASSERT_TRUE(s.execute(out, "t", tv::Value("<i>")).ok());
  EXPECT_EQ(out, "<script>var a = \"\\u003ci\\u003e\";</script><p>&lt;i&gt;</p>");
}

TEST(Escape, ConcurrentFirstExecutionsAgree) {
  auto s = std::make_shared<Set>();
  ASSERT_TRUE(s->parse("t", "<a href=\"{{.}}\">{{.}}</a>").ok());
  std::vector<std::thread> th;
  // Sized before the threads start, so each thread writes to its own element and the vector does
  // not move under them.
  std::vector<std::string> outs(8);
  for (int i = 0; i < 8; ++i)
    th.emplace_back([&, i] { (void)s->execute(outs[size_t(i)], "t", tv::Value("javascript:x")); });
  for (auto& t : th) t.join();
  // The errors from execute were dropped, but a failed call still shows here, because its string
  // would not match. The same value is replaced in the href and left alone in the text.
  for (auto& o : outs) EXPECT_EQ(o, "<a href=\"#ZgotmplZ\">javascript:x</a>");
}

}  // namespace
}  // namespace tv::tmpl
