// Markdown whose rendering could cost far more than its size, sent to the
// running server through the live preview and the save: every request is
// answered, the server's memory growth and CPU time stay within a small
// multiple of the text, and the server keeps running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "author/save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; i++) out += s;
  return out;
}

// A header row of `columns` cells, its delimiter row, then `rows` rows "||".
std::string shortRowsTable(size_t columns, size_t rows) {
  return repeat("|a", columns) + "|\n" + repeat("|-", columns) + "|\n" + repeat("||\n", rows);
}

struct ProcessUse {
  size_t rssKB = 0, peakKB = 0;
  double cpuSeconds = 0;
};

size_t statusKB(const std::string& status, const std::string& field) {
  size_t at = status.find(field + ":");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + field.size() + 1));
}

ProcessUse use(pid_t pid) {
  ProcessUse u;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << status.rdbuf();
  u.rssKB = statusKB(text.str(), "VmRSS");
  u.peakKB = statusKB(text.str(), "VmHWM");
  // utime and stime are the 14th and 15th fields, after the ")" that ends
  // the command name.
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; i++)
    if (i >= 14) ticks += std::stoull(field);
  u.cpuSeconds = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return u;
}

// Starts a new peak: VmHWM falls back to the present resident size.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

class MarkdownCost : public tvtest::WriterSite {};

TEST_F(MarkdownCost, CostlyShapesAreAnsweredWithBoundedWork) {
  Browser ann = as(annSession_);
  const pid_t pid = srv().pid();
  struct Row {
    const char* name;
    std::string md;
    bool save;     // sent to the save as well as the preview
    bool refused;  // refused as too complex rather than rendered
  } rows[] = {
      {"short rows under a wide header, 7 KB", shortRowsTable(1500, 330), true, true},
      {"short rows under a wide header, 26 KB", shortRowsTable(1000, 7300), true, true},
      {"100,000 nested block quotes", repeat(">", 100000) + " a\n", false, true},
      {"1,000,000 emphasis openers", repeat("_a ", 1000000), false, true},
      {"a 10 MB line", std::string(10 << 20, 'x'), false, false},
  };
  // Per byte of Markdown, and a fixed allowance for the request's own
  // buffers; the address sanitizer keeps up to 256 MB of freed memory
  // resident besides.
  constexpr size_t kGrowthPerByte = 100;
  constexpr size_t kGrowthSlackKB = (64 << 10) + (kAddressSanitizer ? 256 << 10 : 0);
  constexpr double kCpuSeconds = 10;
  int n = 0;
  for (const Row& row : rows) {
    for (bool save : {false, true}) {
      if (save && !row.save) continue;
      SCOPED_TRACE(std::string(row.name) + (save ? " (save)" : " (preview)"));
      resetPeak(pid);
      ProcessUse before = use(pid);
      Reply r = save ? this->save(ann, {{"project_id", site_},
                                         {"directory_id", guideDir_},
                                         {"title", "Costly " + std::to_string(++n)},
                                         {"content", row.md},
                                         {"file_path", "costly-" + std::to_string(n) + ".md"},
                                         {"action", "draft"}})
                     : postJSON(ann, "/user/document_preview_render", tv::Value::object({{"content", row.md}}));
      ProcessUse after = use(pid);
      ASSERT_EQ(r.http.status, 200) << "no answer";
      ASSERT_TRUE(r.json.isMap()) << r.http.body.substr(0, 300);
      // Refused by the preview and the save alike, with the reason.
      EXPECT_EQ(r.json.get("success").truthy(), !row.refused) << r.http.body.substr(0, 300);
      if (row.refused) {
        EXPECT_NE(r.json.get("message").text().find("too complex"), std::string::npos);
      }
      size_t html = r.json.get("data").get("html").text().size();
      EXPECT_LE(html, 64 * row.md.size() + (1 << 20)) << "HTML bytes";
      size_t growthKB = after.peakKB > before.rssKB ? after.peakKB - before.rssKB : 0;
      EXPECT_LE(growthKB, kGrowthPerByte * row.md.size() / 1024 + kGrowthSlackKB)
          << "peak resident growth of the server, KB";
      EXPECT_LE(after.cpuSeconds - before.cpuSeconds, kCpuSeconds) << "server CPU time";
      ASSERT_TRUE(srv().running()) << srv().log().substr(0, 2000);
      EXPECT_EQ(srv().get("/").status > 0, true) << "the server still answers";
      std::printf("%-45s %-8s %9zu bytes in %10zu HTML bytes, peak +%7zu KB, %.2f s CPU\n", row.name,
                  save ? "save" : "preview", row.md.size(), html, growthKB, after.cpuSeconds - before.cpuSeconds);
    }
  }
}

}  // namespace
