// A large public document asked for under many different requests against
// the running server: what the server keeps for repeat views stays within
// the stated bounds of its tables, and the memory of each large answer goes
// back to the system once it is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "docs/publicid.h"
#include "support/process_memory.h"
#include "support/site_fixture.h"

using tvtest::HttpResponse;

namespace {

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

using tvtest::residentBytes;

// The stated byte bounds of the tables a public document's views fill: the
// handler's and the outermost kept pages (64 MiB each), the document views
// (64 MiB) and the kept sessions (2 MiB).
constexpr size_t kTableBounds = (64u + 64u + 64u + 2u) << 20;
constexpr size_t kSlack = 50u << 20;

class KeptPagesMemory : public tvtest::SiteFixture {
 protected:
  void SetUp() override {
    tvtest::useSmallSanitizerQuarantine();
    // The kept views outlive the test (a test build's knob): the check that
    // an unannounced edit stays unseen must not race their 30 s.
    ::setenv("TOLVEX_TEST_KEPT_VIEW_SECONDS", "3600", 1);
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1)");
    int64_t project = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES ('Guide', 'guide', "
        "0, ?, 1)",
        {dir});
    exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {project, dir});
    // About 4 MB of Markdown: paragraphs under headings.
    std::string md = "# Handbook\n\n";
    for (int i = 0; md.size() < (4u << 20); i++) {
      md += "## Part " + std::to_string(i) + "\n\n";
      for (int p = 0; p < 8; p++)
        md += "Paragraph " + std::to_string(p) + " of part " + std::to_string(i) +
              ": the reader follows the steps in order, checks each result and notes what changed. ";
      md += "\n\n";
    }
    doc_ = insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
        "created_at, updated_at) VALUES (?, 'Handbook', 'guide/handbook', ?, 1, 1, 1714552200, 1714552200, "
        "1714552200)",
        {project, md});
    startServer(server_, extraConfig());
  }

  std::string url() const { return "/guide/" + tv::docs::EncodeID(doc_) + "/handbook"; }

  int64_t doc_ = 0;
};

TEST_F(KeptPagesMemory, TwoHundredDistinctRequestsStayWithinTheTablesBounds) {
  // The request kinds a client can vary: the query, the language header and
  // the cookies; the first of each kind warms what every page loads once.
  auto variant = [&](int i) -> std::pair<std::string, tvtest::Headers> {
    std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: return {url() + "?utm_source=mail&v=" + n, {}};
      case 1: return {url(), {{"Accept-Language", "x-" + n + ",zh-CN;q=0.9,en;q=0.8"}}};
      case 2: return {url(), {{"Cookie", "seen=" + n + "; theme=dark"}}};
      default: return {url() + "?page=" + n, {{"Accept-Language", "en-GB,en;q=0." + n}, {"Cookie", "ab=" + n}}};
    }
  };
  HttpResponse first = srv().get(url());
  ASSERT_EQ(first.status, 200);
  ASSERT_TRUE(has(first.body, "Paragraph 7 of part 0:"));
  for (int i = 0; i < 8; i++) {
    auto [target, headers] = variant(i);
    HttpResponse h = srv().get(target, headers);
    ASSERT_EQ(h.status, 200) << target;
    ASSERT_TRUE(has(h.body, "Paragraph 7 of part 0:")) << target;
    ASSERT_GT(h.body.size(), 4u << 20);
  }
  // A change nobody announces (the row edited behind the server's back)
  // shows only when the kept view of the document runs out: requests that
  // differ only in what the page does not read (other query keys, cookies, a
  // language header that resolves to the same language) are answered from
  // what the first one kept, not each from a view of its own. The view lives
  // as long as the test says when the server took the knob (it logs it on
  // the first kept view it checks, above); a build without the test hooks
  // keeps it 30 s, which a slow machine outlasts, so there the check is left
  // out.
  exec("UPDATE tv_documents SET title = 'Renamed Handbook' WHERE id = ?", {doc_});
  const bool viewOutlivesTheTest = has(srv().log(), "[test] kept document views live 3600 s");
  if (!viewOutlivesTheTest)
    std::cout << "the server was built without TOLVEX_TEST_HOOKS: the unannounced edit is not checked\n";
  for (const auto& [target, headers] : std::vector<std::pair<std::string, tvtest::Headers>>{
           {url() + "?utm_source=mail&v=1", {}},
           {url() + "?page=2&sort=new", {{"Cookie", "seen=3; theme=dark"}}},
           {url(), {{"Accept-Language", "x-unknown-4"}}},
           {url(), {{"Cookie", "ab=5"}, {"Accept-Language", "x-other-6,x-7;q=0.5"}}},
       }) {
    HttpResponse h = srv().get(target, headers);
    ASSERT_EQ(h.status, 200) << target;
    EXPECT_TRUE(has(h.body, "Paragraph 7 of part 0:")) << target;
    if (viewOutlivesTheTest) {
      EXPECT_FALSE(has(h.body, "Renamed Handbook")) << target;
    }
  }

  size_t before = residentBytes(srv().pid());
  ASSERT_GT(before, 0u);
  size_t most = before;
  for (int i = 8; i < 208; i++) {
    auto [target, headers] = variant(i);
    HttpResponse h = srv().get(target, headers);
    ASSERT_EQ(h.status, 200) << target;
    ASSERT_TRUE(has(h.body, "Paragraph 7 of part 0:")) << target;
    most = std::max(most, residentBytes(srv().pid()));
  }
  size_t after = residentBytes(srv().pid());
  std::cout << "resident before " << (before >> 20) << " MiB, after " << (after >> 20) << " MiB, most " << (most >> 20)
            << " MiB\n";
  EXPECT_LE(after, before + kTableBounds + kSlack);
  EXPECT_LE(most, before + kTableBounds + kSlack);
}

// Requests that differ in what the page reads (the host it is asked for
// through the trusted proxy) are each kept, twice over (the handler's table
// and, from the repeat on, the outermost one): the tables fill up to their
// bounds and no further.
TEST_F(KeptPagesMemory, DistinctKeysTheTablesKeepStayWithinTheirBounds) {
  auto ask = [&](int i) {
    HttpResponse h = srv().get(url(), {{"X-Forwarded-Host", "docs" + std::to_string(i) + ".example"}});
    EXPECT_EQ(h.status, 200) << i;
    EXPECT_TRUE(has(h.body, "Paragraph 7 of part 0:")) << i;
  };
  ask(0);
  ask(0);
  size_t before = residentBytes(srv().pid());
  ASSERT_GT(before, 0u);
  size_t most = before;
  for (int i = 1; i <= 40; i++) {
    ask(i);
    ask(i);
    most = std::max(most, residentBytes(srv().pid()));
  }
  size_t after = residentBytes(srv().pid());
  std::cout << "resident before " << (before >> 20) << " MiB, after " << (after >> 20) << " MiB, most " << (most >> 20)
            << " MiB\n";
  EXPECT_LE(after, before + kTableBounds + kSlack);
  EXPECT_LE(most, before + kTableBounds + kSlack);
}

}  // namespace
