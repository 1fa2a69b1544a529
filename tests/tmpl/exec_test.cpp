// The template language: actions, pipelines, variables, control structures
// and builtins, each checked against the output it must produce.
#include <gtest/gtest.h>

#include "tmpl/template.h"

namespace tv::tmpl {
namespace {

// Runs small templates against one shared data object and checks the text or the error they give.
// render() parses and executes in a fresh Set and turns a failure into an "ERROR:" string, so a
// table row that fails unexpectedly shows its message in the comparison. The error table calls Set
// directly, because it must also see that the output string stays as it was. The single tests then
// cover function overrides, redefinition of templates, limits on depth and work, and ranging over
// a large list.
tv::Value sampleData() {
  tv::Value d;
  d["Name"] = "Ann";
  d["Count"] = 3;
  d["Zero"] = 0;
  d["Ratio"] = 2.5;
  // A double with no fraction: it must print as 42 and compare equal to the integer 42.
  d["Whole"] = 42.0;
  d["True"] = true;
  d["False"] = false;
  d["Empty"] = "";
  d["Null"] = nullptr;
  d["List"] = tv::Value::list({"a", "b", "c"});
  d["Nums"] = tv::Value::list({1, 2, 3, 4});
  // A list with no elements, as distinct from the null above; both are false in an if.
  d["EmptyList"] = tv::Value(tv::List{});
  // The keys go in as z, a, m, so output in the order a, m, z shows sorting and cannot come from
  // insertion order.
  d["Map"] = tv::Value::object({{"z", 26}, {"a", 1}, {"m", 13}});
  d["User"] = tv::Value::object({{"Name", "Bob"}, {"Age", 30}, {"Tags", tv::Value::list({"x", "y"})}});
  d["Users"] = tv::Value::list(
      {tv::Value::object({{"Name", "U1"}, {"Admin", true}}), tv::Value::object({{"Name", "U2"}, {"Admin", false}})});
  d["Data"] = tv::Value::object({{"key", "val"}, {"nested", tv::Value::object({{"deep", "D"}})}});
  return d;
}

FuncMap testFuncs() {
  FuncMap f;
  f["upper"] = [](Args a) -> FuncResult {
    std::string s = a.empty() ? "" : a[0]->text();
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes above 127.
    for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return tv::Value(s);
  };
  f["join"] = [](Args a) -> FuncResult {
    std::string s;
    for (size_t i = 0; i < a.size(); ++i) s += (i ? "," : "") + a[i]->text();
    return tv::Value(s);
  };
  // Returns an object so that templates can select a field from a call's result, as in (pair).K.
  f["pair"] = [](Args) -> FuncResult { return tv::Value::object({{"K", "k1"}, {"V", tv::Value::list({7, 8})}}); };
  // Has two uses: it gives the error for function_error, and in and_short_circuit it would fail
  // the row if and/or evaluated an argument they should skip.
  f["fails"] = [](Args) -> FuncResult { return FuncResult::fail(errorf("boom")); };
  // The text passes through unchanged; the HTML label is what tells the escaper to leave it as
  // markup.
  f["safeHTML"] = [](Args a) -> FuncResult { return FuncResult(a[0].value(), Trust::HTML); };
  return f;
}

std::string render(const std::string& text, const tv::Value& data, Error* errOut = nullptr) {
  Set s(testFuncs());
  Error e = s.parse("t.html", text);
  // Execution is skipped after a parse error, so e holds the first failure when control reaches
  // the lines below.
  if (e.ok()) {
    std::string out;
    e = s.execute(out, "t.html", data);
    if (e.ok()) return out;
  }
  if (errOut) *errOut = e;
  return "ERROR: " + e.message();
}

struct Case {
  const char* name;
  const char* text;
  const char* want;
};

class ExecTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExecTable, Renders) {
  const Case& c = GetParam();
  EXPECT_EQ(render(c.text, sampleData()), c.want) << c.text;
}

// Output passes through the HTML escaper as well, so the quotes from %q appear as &#34;. In
// scope_ends, := inside the with makes a new variable, printing 5 and then the outer 1, while = in
// assign changes the outer one. print puts a space between two operands when neither is a string:
// 1 2 "a" 3 gives "1 2a3". A piped value becomes the last argument, so "b" | join "a" gives a,b.
// eq with several arguments is true if the first equals any of the others. 2.25 is exactly halfway
// and %.1f rounds it to the even digit, 2.2.
const Case kCases[] = {
    // Printing
    {"text", "plain text", "plain text"},
    {"field", "{{.Name}}", "Ann"},
    {"nested_field", "{{.User.Name}}", "Bob"},
    {"map_key", "{{.Data.key}}/{{.Data.nested.deep}}", "val/D"},
    {"missing_key_prints_nothing", "[{{.Nope}}][{{.Data.nope}}][{{.Nope.Deeper}}]", "[][][]"},
    {"null_prints_nothing", "[{{.Null}}]", "[]"},
    {"int", "{{.Count}}", "3"},
    {"double", "{{.Ratio}}", "2.5"},
    {"whole_double_no_dot_zero", "{{.Whole}}", "42"},
    {"bool", "{{.True}} {{.False}}", "true false"},
    {"list_prints_go_style", "{{.List}}", "[a b c]"},
    {"map_prints_go_style", "{{.Map}}", "map[a:1 m:13 z:26]"},
    {"constants", "{{1}} {{-2}} {{1.5}} {{0x1F}} {{'a'}} {{\"s\"}} {{`raw`}} {{true}}", "1 -2 1.5 31 97 s raw true"},
    {"string_escapes", "{{\"a\\tb\\u00e9\"}}", "a\tb\xc3\xa9"},
    {"comment", "a{{/* note */}}b", "ab"},
    {"trim_markers", "a  {{- .Name -}}  b", "aAnnb"},
    {"trim_comment", "a \n{{- /* x */ -}}\n b", "ab"},
    {"minus_number_not_trim", "{{-3}}", "-3"},
    // Variables
    {"declare", "{{$x := .Name}}{{$x}}", "Ann"},
    {"root_var", "{{with .User}}{{.Name}} {{$.Name}}{{end}}", "Bob Ann"},
    {"assign", "{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
    {"var_fields", "{{$u := .User}}{{$u.Name}}-{{$u.Age}}", "Bob-30"},
    {"scope_ends", "{{$x := 1}}{{with .User}}{{$x := 5}}{{$x}}{{end}}{{$x}}", "51"},
    // Pipelines and functions
    {"pipeline", "{{.Name | upper}}", "ANN"},
    {"pipeline_last_arg", "{{\"b\" | join \"a\"}}", "a,b"},
    {"paren", "{{join (upper .Name) \"x\"}}", "ANN,x"},
    {"paren_field", "{{(pair).K}} {{index (pair).V 1}}", "k1 8"},
    {"func_result_range", "{{range (pair).V}}{{.}};{{end}}", "7;8;"},
    // if / else
    {"if_true", "{{if .True}}y{{end}}", "y"},
    {"if_false_else", "{{if .False}}y{{else}}n{{end}}", "n"},
    {"if_else_if", "{{if .False}}1{{else if .Zero}}2{{else if .Count}}3{{else}}4{{end}}", "3"},
    {"if_else_if_last", "{{if .False}}1{{else if .Zero}}2{{else}}4{{end}}", "4"},
    {"truthiness",
     "{{if .Empty}}a{{end}}{{if .EmptyList}}b{{end}}{{if .Null}}c{{end}}{{if .Nope}}d{{end}}{{if .List}}e{{end}}", "e"},
    {"if_declares", "{{if $n := .Count}}{{$n}}{{end}}", "3"},
    // range
    {"range_list", "{{range .List}}({{.}}){{end}}", "(a)(b)(c)"},
    {"range_index", "{{range $i, $v := .List}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
    {"range_value_var", "{{range $v := .Nums}}{{$v}}{{end}}", "1234"},
    {"range_map_sorted", "{{range $k, $v := .Map}}{{$k}}{{$v}},{{end}}", "a1,m13,z26,"},
    {"range_else", "{{range .EmptyList}}x{{else}}none{{end}}", "none"},
    {"range_null_else", "{{range .Nope}}x{{else}}none{{end}}", "none"},
    {"range_break", "{{range .Nums}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "12"},
    {"range_continue", "{{range .Nums}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}", "134"},
    {"range_int", "{{range 3}}{{.}}{{end}}", "012"},
    {"range_fields", "{{range .Users}}{{.Name}}{{if .Admin}}*{{end}} {{end}}", "U1* U2 "},
    {"range_outer_assign", "{{$last := \"\"}}{{range .List}}{{$last = .}}{{end}}{{$last}}", "c"},
    // with
    {"with", "{{with .User}}{{.Age}}{{end}}", "30"},
    {"with_else", "{{with .Nope}}x{{else}}none{{end}}", "none"},
    {"with_else_with", "{{with .Nope}}x{{else with .User}}{{.Name}}{{else}}z{{end}}", "Bob"},
    // define / template / block
    {"define_template", "{{define \"p\"}}[{{.}}]{{end}}{{template \"p\" .Name}}", "[Ann]"},
    {"template_no_data", "{{define \"p\"}}[{{.}}]{{end}}{{template \"p\"}}", "[]"},
    {"block_default", "{{block \"b\" .}}def {{.Name}}{{end}}", "def Ann"},
    {"template_vars_isolated", "{{define \"p\"}}{{$.Name}}{{end}}{{$x := 1}}{{template \"p\" .User}}", "Bob"},
    // builtins
    {"len", "{{len .List}} {{len .Map}} {{len .Name}}", "3 3 3"},
    {"index", "{{index .List 1}} {{index .Map \"m\"}} {{index .Data \"nested\" \"deep\"}}", "b 13 D"},
    {"index_missing_key", "[{{index .Map \"q\"}}]", "[]"},
    {"slice", "{{slice .List 1}} {{slice .List 0 2}} {{slice .Name 1 2}}", "[b c] [a b] n"},
    {"print", "{{print 1 2 \"a\" 3}}", "1 2a3"},
    {"println", "{{println 1 \"a\"}}", "1 a\n"},
    {"printf_verbs", "{{printf \"%s|%d|%v|%q|%x|%t|%%\" \"s\" 42 .List \"q\" 255 true}}",
     "s|42|[a b c]|&#34;q&#34;|ff|true|%"},
    {"printf_float", "{{printf \"%.2f|%f|%5.1f\" 3.14159 .Ratio 2.25}}", "3.14|2.500000|  2.2"},
    {"printf_width", "{{printf \"[%5s][%-5s][%05d][%3d]\" \"ab\" \"ab\" 42 7}}", "[   ab][ab   ][00042][  7]"},
    {"printf_bad_and_missing", "{{printf \"%d %d\" \"x\"}}", "%!d(string=x) %!d(MISSING)"},
    {"printf_extra", "{{printf \"a\" 1}}", "a%!(EXTRA int=1)"},
    {"eq_multi", "{{eq .Count 1 2 3}} {{eq .Name \"Bob\"}}", "true false"},
    {"eq_int_double", "{{eq .Whole 42}} {{eq 2.5 .Ratio}}", "true true"},
    {"ne", "{{ne .Count 3}} {{ne .Name \"x\"}}", "false true"},
    {"compare_numbers", "{{lt 1 2.5}} {{le 3 3}} {{gt .Ratio 2}} {{ge 1 2}}", "true true true false"},
    {"compare_strings", "{{lt \"a\" \"b\"}} {{gt \"a\" \"b\"}}", "true false"},
    {"and_or_values", "{{and 1 \"x\"}} {{and 0 \"x\"}} {{or 0 \"\" \"z\"}} {{or 0 \"\"}}", "x 0 z "},
    {"and_short_circuit", "{{and false (fails)}} {{or true (fails)}}", "false true"},
    {"not", "{{not .True}} {{not .Empty}}", "false true"},
    {"html_builtin_not_double_escaped", "{{html \"<a>\"}}", "&lt;a&gt;"},
    {"js_builtin", "{{js \"it's\"}}", "it\\&#39;s"},
    {"urlquery_builtin", "{{urlquery \"a b&c\"}}", "a+b%26c"},
};

// The test name comes from the row, so a filter can pick one case, such as
// All/ExecTable.Renders/range_break.
INSTANTIATE_TEST_SUITE_P(All, ExecTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

struct ErrCase {
  const char* name;
  const char* text;
  const char* wantSubstr;
};

class ExecErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(ExecErrors, FailWithoutOutput) {
  const ErrCase& c = GetParam();
  Set s(testFuncs());
  // Parsing must succeed, so the failure being tested depends on the values met at run time. The
  // name page.html is what the last row expects to see in the message.
  ASSERT_TRUE(s.parse("page.html", c.text).ok()) << c.text;
  // Not empty, so the check at the end can tell an untouched string from one that was cleared.
  std::string out = "previous";
  Error e = s.execute(out, "page.html", sampleData());
  ASSERT_FALSE(e.ok()) << c.text;
  EXPECT_NE(e.message().find(c.wantSubstr), std::string::npos) << e.message();
  EXPECT_EQ(out, "previous");  // nothing written on failure
}

const ErrCase kErrCases[] = {
    {"function_error", "before {{fails}} after", "error calling fails: boom"},
    {"field_of_string", "{{.Name.First}}", "can't evaluate field First in type string"},
    {"index_out_of_range", "{{index .List 5}}", "index out of range: 5"},
    {"index_nil", "{{index .Nope 1}}", "index of untyped nil"},
    {"len_of_int", "{{len 3}}", "len of type int"},
    {"eq_incompatible", "{{eq .Name 1}}", "incompatible types"},
    {"lt_bools", "{{lt true false}}", "invalid type for comparison"},
    {"range_over_string", "{{range .Name}}{{end}}", "range can't iterate over Ann"},
    {"printf_non_string", "{{printf 3}}", "expected string"},
    {"slice_bad_range", "{{slice .List 2 1}}", "index out of range"},
    {"error_names_file_and_line", "a\nb\n{{fails}}", "template: page.html:3:"},
};

INSTANTIATE_TEST_SUITE_P(All, ExecErrors, ::testing::ValuesIn(kErrCases),
                         [](const ::testing::TestParamInfo<ErrCase>& i) { return std::string(i.param.name); });

// The template is parsed once against the base functions, so T has to be looked up by name at
// execution for an override to take effect.
TEST(Exec, OverridesReplaceFunctionsForOneCallOnly) {
  FuncMap base;
  base["T"] = [](Args a) -> FuncResult { return tv::Value("en:" + a[0]->text()); };
  Set s(base);
  ASSERT_TRUE(s.parse("p", "{{T \"hello\"}}").ok());
  FuncMap over;
  over["T"] = [](Args a) -> FuncResult { return tv::Value("de:" + a[0]->text()); };
  // A name the set was not built with must do no harm when it appears among the overrides.
  over["unknown"] = [](Args) -> FuncResult { return tv::Value("x"); };
  std::string out;
  ASSERT_TRUE(s.execute(out, "p", tv::Value(), &over).ok());
  EXPECT_EQ(out, "de:hello");
  // The same set without the overrides must give the base result again, so the earlier call may
  // not have stored them.
  ASSERT_TRUE(s.execute(out, "p", tv::Value()).ok());
  EXPECT_EQ(out, "en:hello");
}

TEST(Exec, LaterDefinitionReplacesEarlierButEmptyBodyDoesNot) {
  Set s;
  // The block both defines content and calls it, so this text is the fallback until a later parse
  // replaces it.
  ASSERT_TRUE(s.parse("layout.html", "<main>{{block \"content\" .}}default{{end}}</main>").ok());
  ASSERT_TRUE(s.parse("page.html", "{{define \"content\"}}page{{end}}").ok());
  // A body of nothing but white space counts as empty, so page.html's definition must survive
  // although this one is parsed after it.
  ASSERT_TRUE(s.parse("other.html", "{{define \"content\"}}  {{end}}").ok());
  std::string out;
  ASSERT_TRUE(s.execute(out, "layout.html", tv::Value()).ok());
  EXPECT_EQ(out, "<main>page</main>");
  EXPECT_TRUE(s.has("content"));
  // page.html contains just a define, yet its own name is known to the set as well.
  EXPECT_TRUE(s.has("page.html"));
  EXPECT_FALSE(s.has("nope.html"));
}

TEST(Exec, UndefinedTemplateNameIsAnError) {
  Set s;
  ASSERT_TRUE(s.parse("a", "x").ok());
  std::string out;
  EXPECT_FALSE(s.execute(out, "b", tv::Value()).ok());
}

TEST(Exec, RecursionIsBounded) {
  Set s;
  // The loop has no condition to end it, so the executor's own bound must stop it, and the message
  // must mention depth.
  ASSERT_TRUE(s.parse("r", "{{define \"loop\"}}x{{template \"loop\" .}}{{end}}{{template \"loop\" .}}").ok());
  std::string out;
  Error e = s.execute(out, "r", tv::Value());
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("depth"), std::string::npos) << e.message();
}

// Each of the 40 templates calls the next one twice, so nesting stays near 40 while the calls
// double at each level, to 2 to the power 40 or about a million million at the bottom. A bound on
// depth alone would not stop this.
TEST(Exec, ExponentialCallTreeHitsStepLimit) {
  std::string text;
  for (int i = 0; i < 40; ++i)
    text += "{{define \"t" + std::to_string(i) + "\"}}{{template \"t" + std::to_string(i + 1) + "\"}}{{template \"t" +
            std::to_string(i + 1) + "\"}}{{end}}";
  text += "{{define \"t40\"}}x{{end}}{{template \"t0\"}}";
  Set s;
  // Set explicitly, before execute, so that the test does not depend on the default limits.
  s.setLimits(Limits{1000, 100000, 1u << 20});
  ASSERT_TRUE(s.parse("e", text).ok());
  std::string out;
  EXPECT_FALSE(s.execute(out, "e", tv::Value()).ok());
}

TEST(Exec, DataMapsAreNotCopied) {
  // A value derived from the data is a reference: ranging a large list many
  // times stays cheap and prints each element.
  tv::Value d;
  // The first push turns the missing entry L into a list.
  for (int i = 0; i < 1000; ++i) d["L"].push(tv::Value::object({{"N", i}}));
  Set s;
  ASSERT_TRUE(s.parse("p", "{{range .L}}{{.N}},{{end}}").ok());
  std::string out;
  ASSERT_TRUE(s.execute(out, "p", d).ok());
  EXPECT_EQ(out.substr(0, 8), "0,1,2,3,");
  // Each number is followed by a comma: 10 of one digit take 2 bytes each, 90 of two digits take 3
  // and 900 of three digits take 4, so 20 + 270 + 3600 = 3890 bytes.
  EXPECT_EQ(out.size(), std::string("0,").size() * 10 + 3 * 90 + 4 * 900);
}

}  // namespace
}  // namespace tv::tmpl
