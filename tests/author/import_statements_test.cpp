// The database statements an import costs, counted in the test's own
// process: the real start-up and route table on the test MariaDB, the
// multipart request handed to the handler on this thread the way the server
// does it. Many files of one name cost a few statements each, however many
// numbered paths are taken already.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "in_process_writer.h"

namespace {

class ImportStatements : public tvtest::InProcessWriterSite {
 protected:
  void seed() override { cookie_ = writer("siteadmin", 1); }

  // One import of count files named name.md, each its own short text.
  Answer importFiles(int count, const std::string& name) {
    const std::string boundary = "----tvstatements4sKz0Wq";
    std::string body;
    auto part = [&](const std::string& field, const std::string& filename, const std::string& content) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
      if (!filename.empty()) body += "; filename=\"" + filename + "\"\r\nContent-Type: text/markdown";
      body += "\r\n\r\n" + content + "\r\n";
    };
    part("project_id", "", std::to_string(project_));
    part("action", "", "draft");
    for (int i = 0; i < count; ++i) part("files", name + ".md", "# Part " + std::to_string(i) + "\n\nText.\n");
    body += "--" + boundary + "--\r\n";
    return send("/user/document_upload", cookie_, "multipart/form-data; boundary=" + boundary, std::move(body));
  }

  std::set<std::string> slugs() {
    std::set<std::string> out;
    auto rows = mysql_->db()->GetAllPrepared("SELECT slug FROM tv_documents WHERE project_id = ?", {project_});
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    if (rows.ok())
      for (const auto& row : rows.value) out.insert(row.at("slug").text());
    return out;
  }

  std::string cookie_;
};

// 998 files of one name, imported twice: the first request takes the name
// and name-2 to name-998, the second name-999, name-1000 and then paths
// with a time in them; each stored file costs at most ten statements.
TEST_F(ImportStatements, ManyFilesOfOneNameCostAFewStatementsEach) {
  constexpr int kFiles = 998;
  for (int round = 0; round < 2; ++round) {
    Answer u = importFiles(kFiles, "same");
    const tv::Value& data = u.reply.get("data");
    ASSERT_EQ(data.get("success_count"), tv::Value(kFiles)) << tv::json::encode(u.reply).substr(0, 300);
    EXPECT_TRUE(data.get("errors").isNull());
    RecordProperty("statements_" + std::to_string(round), std::to_string(u.statements));
    EXPECT_LE(u.statements, 10u * kFiles) << "round " << round;
  }
  std::set<std::string> taken = slugs();
  EXPECT_EQ(taken.size(), 2u * kFiles) << "every path differs";
  EXPECT_EQ(taken.count("guide/same"), 1u);
  for (int n = 2; n <= 1000; ++n) EXPECT_EQ(taken.count("guide/same-" + std::to_string(n)), 1u) << n;
  const std::string stem = "guide/same-";
  size_t timed = 0;
  for (const auto& s : taken)
    if (s.rfind(stem, 0) == 0 && s.size() > stem.size() + 4) ++timed;
  EXPECT_EQ(timed, static_cast<size_t>(2 * kFiles - 1000));
}

}  // namespace
