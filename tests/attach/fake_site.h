// A running site whose upload driver is the image host, pointed at a fake
// image-hosting service on 127.0.0.1, with a signed-in author. The fake
// answers like the service: init gives a task with two presigned upload
// URLs of its own (or an instant upload for the hash "known", a quota
// refusal for a file named quota.*), chunks and PUTs succeed, merge describes
// the task's file by its name (a PDF, an image or a video), access links add
// thumbnails, delete succeeds, and /thumb/ serves image bytes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "attach/fake_imagehost.h"
#include "base/json.h"
#include "support/admin_site_fixture.h"

namespace tvtest {

// The ids of the rows an attachment list page shows, in order.
inline std::vector<int64_t> attachListRowIDs(const std::string& html) {
  std::vector<int64_t> out;
  const std::string mark = "data-att-row=\"";
  for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at + 1))
    out.push_back(std::atoll(html.c_str() + at + mark.size()));
  return out;
}

class ImageHostSite : public AdminSiteFixture {
 protected:
  // The image-host file limit of these tests.
  static constexpr int64_t kLimit = 4096;

  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    ASSERT_TRUE(fake_.ok());
    mysql_ = tv::testsupport::MySQLTestDatabase::Create("imagehost");
    ASSERT_TRUE(mysql_) << tv::testsupport::lastFixtureError();
    setConfig("doc_attach_driver", driver());
    setConfig("brolac_api_base", fake_.base() + "/");
    setConfig("brolac_api_key", "secret-key");
    setConfig("brolac_folder_id", "3");
    setConfig("brolac_max_file_bytes", std::to_string(limit()));
    installService();
    startServer(server_, extraConfig());
    authorID_ = addUser("author", "author@example.com", bcrypt("Author#Pass1"), 4);
    author_ = seedSession(authorID_, "author");
    // Drafts of the author's that the tests name: an upload or a group
    // change names only a document its user may edit.
    for (int id : kAuthorDrafts) {
      auto r = db().InsertPrepared(
          "INSERT INTO tv_documents (id, project_id, title, slug, content_md, status, author_id, "
          "created_at, updated_at) VALUES (?, 1, 'Draft', ?, '', 0, ?, 1714552200, 1714552200)",
          {id, "draft-" + std::to_string(id), authorID_});
      ASSERT_TRUE(r.ok()) << r.err.message();
    }
  }
  static constexpr int kAuthorDrafts[] = {1, 12, 13, 99};

  virtual std::string driver() const { return "brolac"; }
  virtual int64_t limit() const { return kLimit; }

  void setConfig(const std::string& key, const std::string& value) {
    auto r = db().UpdatePrepared(
        "INSERT INTO tv_config (config_key, config_value, config_type, description, updated_at) VALUES (?, ?, "
        "'string', '', 0) ON DUPLICATE KEY UPDATE config_value = VALUES(config_value)",
        {key, value});
    ASSERT_TRUE(r.ok()) << r.err.message();
  }
  // A fresh server process, so changed settings are read anew.
  void restart() { startServer(server_, extraConfig()); }

  Reply postJSON(Browser& b, const std::string& path, const tv::Value& body) {
    return parseReply(b.request("POST", path, {{"Content-Type", "application/json"}}, tv::json::encode(body)));
  }
  Reply postRaw(Browser& b, const std::string& path, const std::string& body) {
    return parseReply(b.request("POST", path, {{"Content-Type", "application/json"}}, body));
  }
  // A chunk post: fields, then the file part "chunk".
  Reply postChunk(Browser& b, const Fields& fields, const std::string& bytes, bool withFile = true) {
    const std::string boundary = "tvtestboundary42";
    std::string body;
    for (const auto& [k, v] : fields)
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    if (withFile)
      body += "--" + boundary +
              "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"blob\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n" +
              bytes + "\r\n";
    body += "--" + boundary + "--\r\n";
    return parseReply(b.request("POST", "/api/user/brolac/chunk",
                                {{"Content-Type", "multipart/form-data; boundary=" + boundary}}, body));
  }

  // A GET whose Host header is the given one (the harness always sends the
  // server's own); the reply's status line and body.
  std::pair<std::string, std::string> getWithHost(const std::string& target, const std::string& host,
                                                  const std::string& cookie, const std::string& extra = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(srv().port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{tvtest::kReplyTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return {};
    }
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie +
                      "\r\nConnection: close\r\n" + extra + "\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string in;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
    ::close(fd);
    size_t eol = in.find("\r\n"), body = in.find("\r\n\r\n");
    if (eol == std::string::npos || body == std::string::npos) return {};
    return {in.substr(0, eol), in.substr(body + 4)};
  }

  Browser author() {
    Browser b(srv());
    b.signInAs(author_);
    return b;
  }

  // The active rows of the attachment table.
  std::vector<tv::Map> attachmentRows() {
    auto rows = db().GetAllPrepared("SELECT * FROM tv_doc_attachments ORDER BY id");
    EXPECT_TRUE(rows.ok()) << rows.err.message();
    return rows.ok() ? rows.value : std::vector<tv::Map>{};
  }

  // A record row; columns not given keep the table's defaults.
  int64_t addAttachment(const tv::Map& cols) {
    std::string names, marks;
    tv::db::Args args;
    tv::Map all{{"status", 1}, {"created_at", 1700000000}, {"updated_at", 1700000000}};
    for (const auto& [k, v] : cols) all[k] = v;
    for (const auto& [k, v] : all) {
      names += (names.empty() ? "" : ", ") + k;
      marks += marks.empty() ? "?" : ", ?";
      args.push_back(v);
    }
    auto r = db().InsertPrepared("INSERT INTO tv_doc_attachments (" + names + ") VALUES (" + marks + ")", args);
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // A local image stored under the server's attachment root; its row.
  int64_t addLocalImage(int64_t user, const std::string& md5, const std::string& bytes, int64_t doc = 0) {
    std::string pub = "/attach/2024/05/07/" + md5 + ".png";
    server_->writeFile("filestore/attachments/2024/05/07/" + md5 + ".png", bytes);
    return addAttachment({{"user_id", user},
                          {"driver", "local"},
                          {"attach_key", "local_" + md5},
                          {"filename", "pic-" + md5.substr(0, 4) + ".png"},
                          {"size_bytes", int64_t(bytes.size())},
                          {"kind", "doc_image"},
                          {"is_image", 1},
                          {"embed_url", pub},
                          {"document_id", doc},
                          {"remote_file_id", md5}});
  }
  int64_t addProject(int64_t user, const std::string& name, int status = 1) {
    auto r = db().InsertPrepared("INSERT INTO tv_projects (user_id, name, slug, status) VALUES (?, ?, ?, ?)",
                                 {user, name, name, status});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  int64_t addDocument(int64_t project, const std::string& title, const std::string& md, int status = 1) {
    auto r = db().InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, content, status) VALUES (?, ?, ?, ?, '', ?)",
        {project, title, title, md, status});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  int64_t rowCount(const std::string& where = "1=1") {
    auto v = db().GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE " + where);
    return tv::toInt64(v.value);
  }

  static std::string ok(const std::string& dataJSON) { return R"({"success":true,"data":)" + dataJSON + "}"; }

  void installService() {
    const std::string base = fake_.base();
    fake_.set("/api/init", [this, base](const FakeRequest& r) {
      tv::Value body;
      tv::json::parse(r.body, body);
      std::string name = body.get("filename").text();
      if (name.rfind("quota.", 0) == 0) return FakeAnswer{200, R"({"success":false,"message":"quota exceeded"})"};
      if (body.get("hash").text() == "known")
        return FakeAnswer{
            200, ok(R"({"instant_upload":true,"file_id":"55","filename":")" + name +
                    R"(","size":10,"is_image":true,"external_link":")" + base + R"(/f/55.png","direct_link":")" + base +
                    R"(/directlink/Im55.png",)" + R"("thumbnail_link_200":"/thumb/55_200.png","detail_slug":"Im55"})")};
      std::string task = "T" + std::to_string(++tasks_);
      return FakeAnswer{
          200, ok(R"({"task_id":")" + task + R"(","chunk_size":1024,"upload_urls":[")" + base + "/presigned/" + task +
                  R"(/0?sig=a",")" + base + "/presigned/" + task + R"(/1?sig=b"],"name":")" + name + R"("})")};
    });
    fake_.set("/api/upload/chunk", FakeAnswer{200, R"({"success":true})"});
    fake_.set("/api/merge", [base](const FakeRequest& r) {
      tv::Value body;
      tv::json::parse(r.body, body);
      std::string task = body.get("task_id").text();
      // The file a task holds follows its name in the tests' init.
      std::string id = "77" + task.substr(1);
      return FakeAnswer{200, ok(R"({"file_id":")" + id + R"(","filename":"report.pdf","size":500,)" +
                                R"("download_url":")" + base + "/api.html?act=file-download&id=" + id +
                                R"(","page_url":")" + base + R"(/detail/pdf)" + id + R"("})")};
    });
    fake_.set("/api.html?act=api-discuz-access-links", [base](const FakeRequest& r) {
      return FakeAnswer{200, ok(R"({"file_id":"x","thumbnail_link_200":"/thumb/200.png","direct_link":")" + base +
                                R"(/directlink/dl1.pdf","page_url":")" + base + R"(/detail/other"})")};
    });
    fake_.set("/api.html?act=api-discuz-delete", FakeAnswer{200, R"({"success":true})"});
    fake_.set("", [](const FakeRequest& r) {
      if (r.path.rfind("/presigned/", 0) == 0) return FakeAnswer{200, "", ""};
      if (r.path.rfind("/thumb/", 0) == 0) return FakeAnswer{200, "PNGDATA" + r.path, "image/png"};
      return FakeAnswer{404, "{}"};
    });
  }

  FakeImageHost fake_;
  std::atomic<int> tasks_{0};
  int64_t authorID_ = 0;
  Session author_;
};

}  // namespace tvtest
