// The reserve of free space on the real binary: the file store and ./cache
// of the server's working directory are each a small tmpfs the test mounts,
// and one of them is filled to just below or above the reserve set in
// config.json. Below it every upload, import and save is refused with the
// stated message and leaves no file and no row; above it they work, and a
// body that would take the volume past the reserve is refused as well. A
// document's text counts what it makes under ./cache (the indexes, the
// HTML cache file) on that volume; an attachment counts its body alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/admin_site_fixture.h"
#include "support/tmpfs_mount.h"

namespace {

using tvtest::Browser;
using tvtest::Reply;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kVolume = 32 * kMiB;
constexpr uint64_t kReserve = 6 * kMiB;

const char* const kFullEn = "The server's disk is nearly full. Please try again later or contact the administrator.";
const char* const kFullZh = "服务器磁盘空间即将用尽，请稍后再试或联系管理员。";

// A PNG header of w by h pixels with pad bytes after it.
std::string png(uint32_t w, uint32_t h, size_t pad = 0) {
  std::string d = "\x89PNG\r\n\x1a\n";
  d += std::string("\0\0\0\x0dIHDR", 8);
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>((v >> s) & 0xff));
  d += std::string("\x08\x06\0\0\0", 5);
  d += std::string(pad, '\0');
  return d;
}

struct Part {
  std::string name, filename, type, data;
};

std::string multipart(const std::vector<Part>& parts, const std::string& boundary) {
  std::string b;
  for (const Part& p : parts) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"";
    b += "\r\n";
    if (!p.type.empty()) b += "Content-Type: " + p.type + "\r\n";
    b += "\r\n" + p.data + "\r\n";
  }
  return b + "--" + boundary + "--\r\n";
}

class DiskReserveServer : public tvtest::AdminSiteFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  tv::Map extraConfig() const override {
    return {{"disk_reserve", tv::Value::object({{"percent", 0}, {"min_bytes", static_cast<int64_t>(kReserve)}})}};
  }

  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const int64_t dir = insert(
        "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
        "VALUES (0, 'docs', 'docs', 'Docs', 1, 1, 1, 1)");
    project_ = insert(
        "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) VALUES (1, 'Docs', "
        "'docs', 0, ?, 1)",
        {dir});
    exec("UPDATE tv_directories SET project_id = ?", {project_});
    const int64_t ann = addUser("ann", "ann@example.com", bcrypt("Ann#Pass1"));
    draft_ = insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, author_id, created_at, updated_at) "
        "VALUES (?, 'Draft', 'docs/draft', 'seeded', 0, ?, 1714552200, 1714552200)",
        {project_, ann});
    ann_ = std::make_unique<Browser>(srv());
    ann_->signInAs(seedSession(ann, "ann"));

    // The server starts again on two small volumes of its own (the seeded
    // rows are read at start-up), ./cache keeping what it held.
    srv().stop();
    const std::string wd = srv().dir();
    store_ = std::make_unique<tvtest::TmpfsMount>(wd + "/filestore", kVolume);
    if (!store_->mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here (errno " << store_->error() << ")";
    std::filesystem::rename(wd + "/cache", wd + "/cache.seed");
    cache_ = std::make_unique<tvtest::TmpfsMount>(wd + "/cache", kVolume);
    ASSERT_TRUE(cache_->mounted());
    std::filesystem::copy(wd + "/cache.seed", wd + "/cache", std::filesystem::copy_options::recursive);
    ASSERT_TRUE(srv().start()) << srv().log();
  }

  void TearDown() override {
    if (server_) srv().stop();
    cache_.reset();
    store_.reset();
  }

  // The volume the test fills, and the other one.
  tvtest::TmpfsMount& filled() { return std::string(GetParam()) == "cache" ? *cache_ : *store_; }

  Reply postJSON(Browser& b, const std::string& target, const tv::Value& body, const std::string& lang = "en") {
    return tvtest::parseReply(b.request(
        "POST", target, {{"Content-Type", "application/json"}, {"Accept-Language", lang}}, tv::json::encode(body)));
  }
  Reply postParts(Browser& b, const std::string& target, const std::vector<Part>& parts, tvtest::Headers headers = {}) {
    const std::string boundary = "tvreserve9Qz3";
    headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    headers.push_back({"Accept-Language", "en"});
    return tvtest::parseReply(b.request("POST", target, headers, multipart(parts, boundary)));
  }
  Reply attach(size_t bytes) {
    return postParts(*ann_, "/api/user/attach/upload", {{"file", "note.txt", "text/plain", std::string(bytes, 'n')}});
  }
  Reply adminUpload(const std::string& act, const Part& file) {
    return postParts(admin(), "/admin/" + act, {file}, {{"X-CSRF-Token", token()}});
  }

  int64_t count(const std::string& sql) {
    auto v = db().GetOnePrepared(sql, {});
    EXPECT_TRUE(v.ok()) << v.err.message();
    return v.ok() ? tv::toInt64(v.value) : -1;
  }
  std::string draftContent() {
    auto v = db().GetOnePrepared("SELECT content_md FROM tv_documents WHERE id = ?", {draft_});
    return v.ok() ? v.value.text() : "?";
  }
  // Every file on both volumes but the filler and the console's activity
  // log (the server's own record of each act, refused ones included).
  std::set<std::string> files() {
    std::set<std::string> out;
    for (const std::string& root : {store_->dir(), cache_->dir()}) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string p = e.path().string();
        if (e.is_regular_file() && e.path().filename() != ".filler" && p.find("/admin_log/") == std::string::npos)
          out.insert(p);
      }
    }
    return out;
  }

  // The writes of outside input, each as it is sent.
  struct Write {
    const char* name;
    std::function<Reply()> send;
  };
  std::vector<Write> writes() {
    return {
        {"attachment", [this] { return attach(1000); }},
        {"new document",
         [this] {
           return postJSON(
               *ann_, "/user/document_save",
               tv::Value::object(
                   {{"title", "Fresh note"}, {"content", "# Fresh\n"}, {"project_id", project_}, {"action", "draft"}}));
         }},
        {"document update",
         [this] {
           return postJSON(*ann_, "/user/document_save",
                           tv::Value::object({{"id", draft_},
                                              {"title", "Draft"},
                                              {"content", "changed by ann"},
                                              {"project_id", project_},
                                              {"action", "draft"}}));
         }},
        {"import",
         [this] {
           return postParts(*ann_, "/user/document_upload",
                            {{"project_id", "", "", std::to_string(project_)},
                             {"action", "", "", "draft"},
                             {"files", "imported.md", "text/markdown", "# Imported\n\nText.\n"}});
         }},
        {"logo",
         [this] {
           return adminUpload("site-config-logo-upload", {"logo", "logo.png", "image/png", png(64, 32)});
         }},
        {"favicon",
         [this] {
           return adminUpload("favicon-upload", {"favicon", "icon.png", "image/png", png(32, 32)});
         }},
        {"console save",
         [this] {
           return tvtest::parseReply(admin().request(
               "POST", "/admin/document-save",
               {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}, {"Accept-Language", "en"}},
               tv::json::encode(tv::Value::object({{"id", draft_},
                                                   {"title", "Draft"},
                                                   {"content", "changed by the console"},
                                                   {"description", ""},
                                                   {"directory", "docs"},
                                                   {"status", 0}}))));
         }},
    };
  }

  int64_t project_ = 0, draft_ = 0;
  std::unique_ptr<Browser> ann_;
  std::unique_ptr<tvtest::TmpfsMount> store_, cache_;
};

TEST_P(DiskReserveServer, BelowTheReserveEveryWriteIsRefusedAndLeavesNothing) {
  (void)admin();
  (void)token();
  ASSERT_TRUE(filled().setAvailable(kReserve - 64 * 1024));
  const std::set<std::string> before = files();
  const int64_t docs = count("SELECT COUNT(*) FROM tv_documents");
  const int64_t attachments = count("SELECT COUNT(*) FROM tv_doc_attachments");
  for (const Write& w : writes()) {
    Reply r = w.send();
    EXPECT_FALSE(r.success()) << w.name;
    EXPECT_EQ(r.message(), kFullEn) << w.name << ": " << r.http.body.substr(0, 200);
  }
  // The image-host upload is refused before it starts, whatever its storage.
  Reply init = postJSON(*ann_, "/api/user/brolac/init",
                        tv::Value::object({{"filename", "a.pdf"}, {"size_bytes", 10}, {"kind", "doc_attachment"}}));
  EXPECT_EQ(init.message(), kFullEn);
  Reply zh = postJSON(*ann_, "/user/document_save",
                      tv::Value::object({{"title", "Zh"}, {"content", "x"}, {"project_id", project_}}), "zh-cn");
  EXPECT_EQ(zh.message(), kFullZh) << "in the language of the request";

  EXPECT_EQ(files(), before) << "no file written";
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_documents"), docs) << "no document row";
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_doc_attachments"), attachments) << "no attachment row";
  EXPECT_EQ(draftContent(), "seeded");
}

TEST_P(DiskReserveServer, AboveTheReserveWritesWorkUntilABodyWouldPassIt) {
  (void)admin();
  (void)token();
  ASSERT_TRUE(filled().setAvailable(kReserve + 2 * kMiB));
  for (const Write& w : writes()) {
    Reply r = w.send();
    EXPECT_TRUE(r.success()) << w.name << ": " << r.http.body.substr(0, 300);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_doc_attachments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_documents WHERE title = 'Fresh note' OR slug LIKE 'docs/imported%'"), 2);
  EXPECT_EQ(draftContent(), "changed by the console");

  // The body counts: one that would leave less than the reserve is refused
  // though the volume is above it now.
  ASSERT_TRUE(filled().setAvailable(kReserve + kMiB));
  const std::set<std::string> before = files();
  Reply big = attach(kMiB + 64 * 1024);
  EXPECT_EQ(big.message(), kFullEn) << big.http.body.substr(0, 200);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tv_doc_attachments"), 1);
  Reply small = attach(512 * 1024);
  EXPECT_TRUE(small.success()) << small.http.body.substr(0, 200);
}

TEST_P(DiskReserveServer, ATextCountsWhatItMakesUnderTheCacheAnAttachmentItsBody) {
  // Room for four times the text's body: the body fits on either volume,
  // what a text makes does not fit on ./cache's.
  constexpr size_t kText = 256 * 1024;
  ASSERT_TRUE(filled().setAvailable(kReserve + 4 * kText));
  const bool onCache = std::string(GetParam()) == "cache";
  const int64_t docs = count("SELECT COUNT(*) FROM tv_documents");
  Reply save = postJSON(*ann_, "/user/document_save",
                        tv::Value::object({{"title", "Long note"},
                                           {"content", std::string(kText, 'w')},
                                           {"project_id", project_},
                                           {"action", "draft"}}));
  if (onCache) {
    EXPECT_EQ(save.message(), kFullEn) << save.http.body.substr(0, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tv_documents"), docs) << "no document row";
  } else {
    EXPECT_TRUE(save.success()) << "the file store's volume takes nothing of a text: " << save.http.body.substr(0, 200);
  }
  Reply up = attach(kText);
  EXPECT_TRUE(up.success()) << up.http.body.substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(Volumes, DiskReserveServer, ::testing::Values("filestore", "cache"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace
