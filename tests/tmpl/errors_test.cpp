// Parse errors name the file and the line; file sets are keyed by the last
// path element.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "tmpl/template.h"

namespace tv::tmpl {
namespace {

// Checks that a failed template parse returns an Error whose text carries the file name and line,
// and that very deep input is refused rather than crashing. The table rows drive one parameterised
// test that parses each text under the name index.html. The FileSet fixture writes real files to a
// temporary directory, so that Set::parseFiles can be checked for its naming and for its failures.
// The last test parses a very long chain of template calls and expects the failure at execution.
struct Case {
  const char* name;
  const char* text;
  const char* want;  // prefix "template: index.html:<line>: " plus a part of the message
};

class ParseErrors : public ::testing::TestWithParam<Case> {};

TEST_P(ParseErrors, NameFileAndLine) {
  const Case& c = GetParam();
  FuncMap f;
  // Registered because an unknown function is itself a parse error: without it, the rows that call
  // known would fail on the name before reaching the fault they are about.
  f["known"] = [](Args) { return FuncResult(); };
  Set s(f);
  Error e = s.parse("index.html", c.text);
  ASSERT_FALSE(e.ok()) << c.text;
  // A substring match, so a row whose want has no file prefix does not check the line number.
  EXPECT_NE(e.message().find(c.want), std::string::npos) << e.message();
}

const Case kCases[] = {
    {"unexpected_end", "a\nb\n{{end}}", "template: index.html:3: unexpected <end>"},
    {"unclosed_if", "{{if .A}}\nx", "template: index.html:1: unexpected EOF"},
    {"unclosed_action", "line1\n{{.A", "template: index.html:2: unclosed action"},
    {"unknown_function", "\n\n\n{{nope .A}}", "template: index.html:4: function \"nope\" not defined"},
    {"undefined_variable", "{{$x}}", "template: index.html:1: undefined variable \"$x\""},
    {"variable_out_of_scope", "{{with .A}}{{$y := 1}}{{end}}\n{{$y}}", "template: index.html:2: undefined variable"},
    {"unterminated_string", "{{\"abc}}", "unterminated quoted string"},
    {"unclosed_comment", "{{/* never", "unclosed comment"},
    {"bad_number", "{{0x}}", "bad number syntax"},
    {"else_outside", "x{{else}}", "unexpected <else>"},
    {"break_outside_range", "{{if .A}}{{break}}{{end}}", "{{break}} outside {{range}}"},
    {"define_without_name", "{{define}}{{end}}", "define clause requires a template name"},
    {"nested_define", "{{if .A}}{{define \"x\"}}{{end}}{{end}}", "unexpected <define>"},
    {"argument_to_field", "{{.A .B}}", "can't give argument to non-function .A"},
    {"constant_in_later_stage", "{{.A | \"x\"}}", "non executable command in pipeline stage 2"},
    {"empty_action", "{{}}", "missing value for command"},
    {"unclosed_paren", "{{known (known .A}}", "unclosed left paren"},
    {"lines_counted_inside_actions", "{{known\n.A\n}}\n{{end}}", "template: index.html:4:"},
};

INSTANTIATE_TEST_SUITE_P(All, ParseErrors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(ParseErrors, DeepNestingIsRefusedNotCrashed) {
  std::string text;
  // None of the 5000 blocks is closed, so the depth limit has to stop the parser before it reaches
  // the end of the text and reports an unexpected EOF instead.
  for (int i = 0; i < 5000; ++i) text += "{{if .}}";
  Set s;
  Error e = s.parse("deep.html", text);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("nesting too deep"), std::string::npos) << e.message();

  std::string parens = "{{";
  for (int i = 0; i < 5000; ++i) parens += "(";
  EXPECT_FALSE(s.parse("parens.html", parens + "1}}").ok());
}

class FileSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("tmpl_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "admin");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& rel, const std::string& text) {
    std::string p = (dir_ / rel).string();
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(tv::fs::writeFileAtomic(p, text).ok());
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(FileSet, FilesAreKnownByLastPathElement) {
  // The layout is loaded first but calls templates that the second file supplies, so names can be
  // resolved only once both files are in the set.
  auto layout = write("admin/layout.html", "<main>{{template \"users.html\" .}}|{{template \"hero\" .}}</main>");
  auto page = write("admin/users.html", "users of {{.Site}}{{define \"hero\"}}HERO{{end}}");
  std::shared_ptr<const Set> set;
  ASSERT_TRUE(Set::parseFiles({layout, page}, {}, &set).ok());
  EXPECT_TRUE(set->has("layout.html"));
  EXPECT_TRUE(set->has("users.html"));
  EXPECT_FALSE(set->has("admin/users.html"));
  std::string out;
  ASSERT_TRUE(set->execute(out, "layout.html", tv::Value::object({{"Site", "S"}})).ok());
  EXPECT_EQ(out, "<main>users of S|HERO</main>");
}

TEST_F(FileSet, MissingFileAndBrokenFileFail) {
  auto good = write("a.html", "ok");
  auto bad = write("b.html", "line\n{{if}}");
  std::shared_ptr<const Set> set;
  Error e = Set::parseFiles({good, (dir_ / "missing.html").string()}, {}, &set);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("missing.html"), std::string::npos) << e.message();
  // The good file came first in the list, yet the caller gets no partly filled set.
  EXPECT_FALSE(set);
  e = Set::parseFiles({good, bad}, {}, &set);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("template: b.html:2: missing value for if"), std::string::npos) << e.message();
}

}  // namespace
}  // namespace tv::tmpl

namespace tv::tmpl {
namespace {

TEST(ParseErrors, LongChainOfTemplateCallsIsBounded) {
  std::string text;
  // Each template calls the next one once, t0 to t3000, so there is no recursion; the length of
  // the chain alone must make execute fail.
  for (int i = 0; i < 3000; ++i)
    text += "{{define \"t" + std::to_string(i) + "\"}}<b>{{template \"t" + std::to_string(i + 1) + "\" .}}</b>{{end}}";
  text += "{{define \"t3000\"}}x{{end}}{{template \"t0\" .}}";
  Set s;
  ASSERT_TRUE(s.parse("chain.html", text).ok());
  std::string out;
  EXPECT_FALSE(s.execute(out, "chain.html", tv::Value()).ok());
}

}  // namespace
}  // namespace tv::tmpl
