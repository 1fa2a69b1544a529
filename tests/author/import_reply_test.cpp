// What an import's reply waits for and what it tells, in the test's own
// process: the real start-up and route table on the test MariaDB, each
// request handed to the handler on this thread as the server does it. The
// reply comes before any cache file is written; a request sent again in its
// batch stores nothing twice; files stored under another path are named;
// and the question which files of a batch were stored is answered from the
// batch, and from the documents once the batch is forgotten.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "author/cache_sync.h"
#include "author/import_batches.h"
#include "docs/html_cache.h"
#include "import_form.h"
#include "in_process_writer.h"

namespace {

constexpr const char* kBatch = "b7c1d0e2f3a4b5c6";

class ImportReply : public tvtest::InProcessWriterSite {
 protected:
  void seed() override { cookie_ = writer("ann"); }

  // One import request of the files (path, text) as drafts, in the batch
  // when one is given.
  tv::Value import(const std::vector<std::pair<std::string, std::string>>& files, const std::string& batch = "") {
    std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(project_)}, {"action", "", "draft"}};
    if (!batch.empty()) parts.push_back({"batch", "", batch});
    for (const auto& [path, text] : files) {
      parts.push_back({"paths", "", path});
      parts.push_back({"files", std::filesystem::path(path).filename().string(), text});
    }
    const std::string boundary = "----tvimportreplyQ3n8";
    return send("/user/document_upload", cookie_, "multipart/form-data; boundary=" + boundary,
                tvtest::multipartBody(parts, boundary))
        .reply;
  }

  // The question which of the paths the batch stored.
  tv::Value ask(const std::vector<std::string>& paths, int64_t since, const std::string& batch = kBatch) {
    std::string body = "batch=" + batch + "&project_id=" + std::to_string(project_) + "&directory_id=0" +
                       "&since=" + std::to_string(since);
    for (const auto& p : paths) body += "&paths=" + p;  // the test's paths need no escaping
    return send("/user/document_upload_status", cookie_, "application/x-www-form-urlencoded", body).reply;
  }

  int64_t rows() {
    auto n = mysql_->db()->GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE project_id = ?", {project_});
    EXPECT_TRUE(n.ok()) << n.err.message();
    return tv::toInt64(n.value);
  }

  static std::vector<std::string> texts(const tv::Value& list) {
    std::vector<std::string> out;
    if (list.isList())
      for (const auto& v : list.asList()) out.push_back(v.text());
    return out;
  }

  std::string cookie_;
};

// With the thread that writes the cache files held, the import of 40 files
// answers with all 40 stored and not one cache file written: the reply
// waits for the commit alone. Let go, the thread writes every file's entry.
TEST_F(ImportReply, TheReplyIsWrittenBeforeAnyCacheFile) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 40; ++i) files.emplace_back("f" + std::to_string(i) + ".md", "# Page " + std::to_string(i));
  tv::Value reply;
  {
    tv::author::LaterHTMLCachesHeld held;
    reply = import(files);
    ASSERT_EQ(reply.get("data").get("success_count"), tv::Value(40)) << tv::json::encode(reply).substr(0, 300);
    EXPECT_EQ(cacheFiles(), 0u) << "no cache file before the reply";
    EXPECT_EQ(tv::author::laterHTMLCachesQueued(), 40u);
  }
  ASSERT_TRUE(tv::author::awaitLaterHTMLCaches(std::chrono::seconds(60)));
  auto stored = mysql_->db()->GetAllPrepared("SELECT id, file_hash FROM tv_documents WHERE project_id = ?", {project_});
  ASSERT_TRUE(stored.ok()) << stored.err.message();
  ASSERT_EQ(stored.value.size(), 40u);
  for (const auto& row : stored.value) {
    EXPECT_TRUE(tv::docs::documentHTMLCacheCurrent(tv::toInt64(row.at("id")), row.at("file_hash").text(),
                                                   site_->dir() + "/cache/doc_html"))
        << row.at("id").text();
  }
}

// A request sent again in its batch (its reply was lost) stores none of
// its files a second time and answers them as stored; a second import of
// the same files in a batch of its own stores copies and names each one
// with the path it took and why.
TEST_F(ImportReply, ARequestSentAgainStoresNothingTwiceAndCopiesAreNamed) {
  const std::vector<std::pair<std::string, std::string>> files{{"intro.md", "# Intro"}, {"setup.md", "# Setup"}};
  tv::Value first = import(files, kBatch);
  ASSERT_EQ(first.get("data").get("success_count"), tv::Value(2)) << tv::json::encode(first);
  EXPECT_TRUE(first.get("data").get("renamed").isNull());
  tv::Value again = import(files, kBatch);
  ASSERT_EQ(again.get("data").get("success_count"), tv::Value(2)) << tv::json::encode(again);
  EXPECT_EQ(rows(), 2);

  tv::Value second = import(files, "another-batch-01");
  ASSERT_EQ(second.get("data").get("success_count"), tv::Value(2)) << tv::json::encode(second);
  EXPECT_EQ(texts(second.get("data").get("renamed")),
            (std::vector<std::string>{"intro.md → guide/intro-2: guide/intro exists",
                                      "setup.md → guide/setup-2: guide/setup exists"}));
  EXPECT_EQ(rows(), 4);
  // Sent again, the copies are named again, from what the batch stored.
  tv::Value resent = import(files, "another-batch-01");
  EXPECT_EQ(texts(resent.get("data").get("renamed")), texts(second.get("data").get("renamed")));
  EXPECT_EQ(rows(), 4);
}

// The question about a request without a reply: answered from the batch
// while the server remembers it, and from the writer's documents created
// since the batch began once it does not (a server started since): a
// document at the same path from before the batch is not the batch's.
TEST_F(ImportReply, TheQuestionIsAnsweredFromTheBatchAndThenFromTheDocuments) {
  run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id, "
      "created_at) VALUES (?, 'old', 'guide/intro', '# Old', 'h', 0, 1, ?, 1000)",
      {project_, ids_["ann"]});
  run("INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id, "
      "created_at) VALUES (?, 'old', 'guide/faq', '# Old', 'h', 0, 1, ?, 1000)",
      {project_, ids_["ann"]});
  tv::Value stored = import({{"intro-2.md", "# Intro two"}, {"intro.md", "# Intro"}}, kBatch);
  ASSERT_EQ(stored.get("data").get("success_count"), tv::Value(2)) << tv::json::encode(stored);
  // intro.md took guide/intro-3: guide/intro is old, guide/intro-2 the
  // batch's other file.
  const std::vector<std::string> paths{"intro.md", "intro-2.md", "faq.md", "never.md"};
  const std::vector<tv::Value> want{tv::Value(true), tv::Value(true), tv::Value(false), tv::Value(false)};
  for (bool forgotten : {false, true}) {
    SCOPED_TRACE(forgotten ? "from the documents" : "from the batch");
    if (forgotten) tv::author::forgetImportBatches();
    tv::Value answer = ask(paths, 2000);
    ASSERT_EQ(answer.get("success"), tv::Value(true)) << tv::json::encode(answer);
    const tv::Value& data = answer.get("data");
    ASSERT_TRUE(data.get("stored").isList());
    EXPECT_EQ(data.get("stored").asList(), want);
    EXPECT_EQ(data.get("running"), tv::Value(false));
    EXPECT_EQ(texts(data.get("renamed")), (std::vector<std::string>{"intro.md → guide/intro-3: guide/intro exists"}));
    EXPECT_EQ(data.get("redirect_url").text(), "/user/documents?directory_id=" + std::to_string(dir_));
  }
  // Paths past the bound, or no time the batch began, are not looked up.
  EXPECT_EQ(ask(std::vector<std::string>(501, "a.md"), 2000).get("success"), tv::Value(false));
  EXPECT_EQ(ask(paths, 0).get("success"), tv::Value(false));
  EXPECT_EQ(ask(paths, 2000, "short").get("success"), tv::Value(false));
}

}  // namespace
