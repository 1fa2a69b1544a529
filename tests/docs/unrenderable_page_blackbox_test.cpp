// A published document whose text cannot be rendered: its page says so,
// in the reader's language, never that the document has no content; an
// empty document still reads as empty.
#include <gtest/gtest.h>

#include <string>

#include "support/site_fixture.h"

namespace {

class UnrenderablePage : public tvtest::SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'guide', 'guide', 'Guide', 1, 1, 1, 1)");
    int64_t project = insert(
        "INSERT INTO tv_projects (name, slug, category_type, directory_id, status) VALUES "
        "('Guide', 'guide', 0, " +
        std::to_string(dir) + ", 1)");
    exec("UPDATE tv_directories SET project_id = " + std::to_string(project));
    // Stored before the renderer's bounds, or written to the database by
    // hand: nested far deeper than any page can show; a text whose page
    // would pass the HTML allowance (16 MiB: each ">" is written "&gt;").
    for (auto [slug, md] : {std::pair<std::string, std::string>{"guide/deep", std::string(5000, '>') + " a\n"},
                            {"guide/swelling", "a" + std::string((size_t{16} << 20) / 4 + 16, '>')},
                            {"guide/empty", ""}}) {
      auto r = db().InsertPrepared(
          "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, "
          "created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1, 1714552200, 1714552200, 1714552200)",
          {project, slug, slug, md});
      ASSERT_TRUE(r.ok()) << r.err.message();
    }
    startServer(server_, extraConfig());
  }
};

TEST_F(UnrenderablePage, SaysItCannotBeShown) {
  struct Case {
    const char* path;
    const char* language;
    const char* says;
  } cases[] = {
      {"/guide/deep", "en", "be shown: it is too complex to render"},
      {"/guide/deep", "zh-CN", "此文档无法显示"},
      {"/guide/swelling", "en", "be shown: it is too complex to render"},
      {"/guide/empty", "en", "This document has no content yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.language);
    // Twice: the second view comes from what the server kept.
    for (int view = 0; view < 2; view++) {
      tvtest::HttpResponse page = srv().get(c.path, {{"Accept-Language", c.language}});
      // The path answers with the document's canonical address.
      if (page.status == 301) page = srv().get(page.header("Location"), {{"Accept-Language", c.language}});
      ASSERT_EQ(page.status, 200) << page.body.substr(0, 300);
      EXPECT_NE(page.body.find(c.says), std::string::npos) << page.body.substr(
          page.body.find("tv-doc__body") == std::string::npos ? 0 : page.body.find("tv-doc__body"), 400);
      if (std::string(c.path) != "/guide/empty") {
        EXPECT_EQ(page.body.find("no content yet"), std::string::npos);
        EXPECT_LT(page.body.size(), size_t{1} << 20) << "bytes of the page";
      }
    }
  }
}

}  // namespace
