// The database statements of two writer requests, counted in the test's own
// process: the real start-up and route table on the test MariaDB, each
// request handed to the handler on this thread as the server does it. The
// cache rebuild of a writer who owns nothing in a category of many
// documents costs a handful; a save of a text with thousands of links to
// other Markdown files costs a bounded number, however many links.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "docs/html_cache.h"
#include "docs/publicid.h"
#include "in_process_writer.h"

namespace {

using WriterStatements = tvtest::InProcessWriterSite;

// 600 documents of other writers in the category: the rebuild of one who
// owns none of them converts nothing and costs a few statements.
TEST_F(WriterStatements, ARebuildByAWriterWhoOwnsNothingCostsAFewStatements) {
  const std::string ann = writer("ann");
  const std::string cara = writer("cara");
  for (int i = 0; i < 600; ++i)
    run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id) "
        "VALUES (?, 't', ?, '# Doc', 'h', ?, 1, ?)",
        {project_, "guide/d" + std::to_string(i), i % 2, ids_["ann"]});
  (void)ann;
  Answer c = send("/user/document_upload_cache_sync", cara, "application/x-www-form-urlencoded",
                  "project_id=" + std::to_string(project_));
  ASSERT_EQ(c.reply.get("success"), tv::Value(true)) << tv::json::encode(c.reply);
  EXPECT_EQ(c.reply.get("data").get("synced_count"), tv::Value(0));
  RecordProperty("statements", std::to_string(c.statements));
  EXPECT_LE(c.statements, 15u);
  EXPECT_EQ(cacheFiles(), 0u);
}

// A save of 5,000 links to distinct Markdown files (70 KB) costs a bounded
// number of statements, and the links that name published documents are
// rewritten on its page.
TEST_F(WriterStatements, ASaveWithThousandsOfLinksCostsABoundedNumberOfStatements) {
  const std::string ann = writer("ann");
  const int64_t seven =
      run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id) "
          "VALUES (?, 'n7', 'guide/n7', '# Seven', 'h', 1, 1, ?)",
          {project_, ids_["ann"]});
  std::string md = "# Links\n\n";
  for (int i = 0; i < 5000; i++) md += "[a](n" + std::to_string(i) + ".md)\n";
  RecordProperty("bytes", std::to_string(md.size()));
  tv::Value body = tv::Value::object({{"project_id", project_},
                                      {"directory_id", dir_},
                                      {"title", "Links"},
                                      {"content", md},
                                      {"file_path", "links.md"},
                                      {"action", "publish"}});
  Answer c = send("/user/document_save", ann, "application/json", tv::json::encode(body));
  ASSERT_EQ(c.reply.get("success"), tv::Value(true)) << tv::json::encode(c.reply).substr(0, 300);
  RecordProperty("statements", std::to_string(c.statements));
  EXPECT_LE(c.statements, 50u);
  // The cache the save wrote holds the rewritten link.
  auto id = mysql_->db()->GetOnePrepared("SELECT id FROM tv_documents WHERE slug = 'guide/links'");
  ASSERT_TRUE(id.ok()) << id.err.message();
  std::string html;
  ASSERT_TRUE(tv::fs::readFile(tv::docs::docHTMLCacheHTMLPath(tv::toInt64(id.value)), html).ok());
  EXPECT_NE(html.find("href=\"/guide/" + tv::docs::EncodeID(seven) + "/n7\""), std::string::npos);
  EXPECT_NE(html.find("href=\"n8.md\""), std::string::npos);
}

}  // namespace
