// Imports of one writer sent at once, on the running server (its render
// workers) and the test MariaDB: the writer's share of the render queue
// holds two conversions at a time, and an import whose conversion finds it
// taken waits for its turn instead of refusing the file.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "import_form.h"
#include "save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

class ImportTurns : public tvtest::WriterSite {};

TEST_F(ImportTurns, ThreeImportsAtOnceByOneWriterStoreEveryFile) {
  constexpr int kImports = 3, kFiles = 40;
  // Texts of some length, so that the three requests' conversions overlap.
  std::string body;
  for (int k = 0; k < 60; ++k)
    body += "A paragraph of text with *emphasis* and `code`, line " + std::to_string(k) + ".\n\n";
  std::vector<Reply> replies(kImports);
  std::latch ready(kImports);
  std::vector<std::thread> threads;
  for (int n = 0; n < kImports; ++n) {
    threads.emplace_back([&, n] {
      std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(site_)}, {"action", "", "draft"}};
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "import" + std::to_string(n) + "/page" + std::to_string(i) + ".md";
        parts.push_back({"paths", "", name});
        parts.push_back({"files", "page.md", "# Page " + std::to_string(i) + "\n\n" + body});
      }
      const std::string boundary = "----tvturns" + std::to_string(n) + "Xk2";
      Browser ann = as(annSession_);
      ready.arrive_and_wait();
      replies[n] = tvtest::parseReply(
          ann.request("POST", "/user/document_upload",
                      {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept-Language", "en"}},
                      tvtest::multipartBody(parts, boundary)));
    });
  }
  for (auto& t : threads) t.join();
  for (int n = 0; n < kImports; ++n) {
    SCOPED_TRACE(n);
    const tv::Value& data = replies[n].json.get("data");
    EXPECT_EQ(data.get("success_count"), tv::Value(kFiles)) << replies[n].http.body.substr(0, 400);
    EXPECT_TRUE(data.get("errors").isNull()) << tv::json::encode(data.get("errors")).substr(0, 400);
  }
  auto stored = db().GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE author_id = ?", {ann_});
  ASSERT_TRUE(stored.ok()) << stored.err.message();
  EXPECT_EQ(tv::toInt64(stored.value), kImports * kFiles);
}

}  // namespace
