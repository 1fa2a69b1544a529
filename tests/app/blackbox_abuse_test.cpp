// The request road under hostile input, against the running binary and the
// test MariaDB: deeply nested JSON bodies, large bodies from anonymous
// clients, an import part far over its limit, silent connections, and the
// descriptor limit the process runs with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

constexpr int64_t kImportLimit = 64 << 10;

class AbuseRoad : public tvtest::SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ann_ = addUser("ann", "ann@example.com", bcrypt("Ann#Pass1"));
    annSession_ = seedSession(ann_, "ann");
  }
  tv::Value siteSettings() const override {
    tv::Value s = SiteFixture::siteSettings();
    s["document"] =
        tv::Value::object({{"max_file_size", kImportLimit}, {"allowed_extensions", tv::Value::list({".md"})}});
    return s;
  }
  static tv::Value json(const tvtest::HttpResponse& h) {
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(h.body, v)) << h.status << " " << h.body.substr(0, 200);
    return v;
  }

  int64_t ann_ = 0;
  tvtest::Session annSession_;
};

// 80 KB of nested arrays (40,000 deep) once killed the process through a
// recursive reader; now each such body is a JSON failure and the server
// goes on answering.
TEST_F(AbuseRoad, DeeplyNestedJSONIsRefusedAndTheServerLives) {
  const std::string deep = std::string(40000, '[') + std::string(40000, ']');
  const std::string deepObject = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i) s += "{\"a\":";
    return s + "1" + std::string(20000, '}');
  }();
  Browser ann(srv());
  ann.signInAs(annSession_);
  for (const char* path : {"/user/report_batch_cancel", "/user/document_save", "/user/document_preview_render",
                           "/user/report_batch_handle"}) {
    for (const std::string* body : {&deep, &deepObject}) {
      tvtest::HttpResponse h =
          ann.request("POST", path, {{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, *body);
      ASSERT_TRUE(srv().running()) << path;
      EXPECT_EQ(h.status, 200) << path;
      EXPECT_EQ(json(h).get("success"), tv::Value(false)) << path << " " << h.body;
    }
  }
  EXPECT_EQ(srv().get("/robots.txt").status, 200);
}

// Bodies above the default limit are taken only from a signed-in user and
// only of the kind the route declares; every size refusal of these JSON
// routes is JSON in their own shape (status 413) with the limit in the
// message, answered from the headers.
TEST_F(AbuseRoad, LargeBodiesNeedASessionAndSizeRefusalsAreJSON) {
  const std::string cookie = annSession_.header();
  struct Case {
    std::string path, contentType, length, cookie, limit;
  };
  const std::string multipart = "multipart/form-data; boundary=x";
  const Case refused[] = {
      {"/user/document_save", "application/json", "2097152", "", "1 MB"},
      {"/user/document_save", "application/json", "83886080", cookie, "16 MB"},
      {"/user/document_upload", multipart, "5242880", "", "1 MB"},
      {"/user/document_upload", "application/json", "2097152", cookie, "1 MB"},
      {"/user/document_upload", multipart, "83886080", cookie, "64 MB"},
      {"/api/user/attach/upload", multipart, "5242880", "", "1 MB"},
      {"/user/report_batch_cancel", "application/json", "2097152", cookie, "1 MB"},
  };
  for (const auto& c : refused) {
    tvtest::Headers h = {{"Content-Type", c.contentType}, {"Content-Length", c.length}, {"Accept-Language", "en"}};
    if (!c.cookie.empty()) h.push_back({"Cookie", c.cookie});
    tvtest::HttpResponse r = srv().request("POST", c.path, h);
    EXPECT_EQ(r.status, 413) << c.path << " " << c.length;
    EXPECT_EQ(r.header("Content-Type").rfind("application/json", 0), 0u) << c.path;
    tv::Value v = json(r);
    EXPECT_EQ(v.get("success"), tv::Value(false)) << c.path;
    EXPECT_EQ(v.get("message").text(), "The request is too large: the limit is " + c.limit + ".") << c.path;
  }
  tvtest::HttpResponse zh = srv().request(
      "POST", "/user/document_save",
      {{"Content-Type", "application/json"}, {"Content-Length", "2097152"}, {"Accept-Language", "zh-CN"}});
  EXPECT_EQ(json(zh).get("message").text(), "请求过大：上限为 1 MB。");

  // The signed-in writer's large save body is read and reaches the save.
  Browser ann(srv());
  ann.signInAs(annSession_);
  tv::Value save = tv::Value::object({{"title", ""}, {"content", std::string(3 << 20, 'x')}});
  tvtest::HttpResponse big =
      ann.request("POST", "/user/document_save", {{"Content-Type", "application/json"}}, tv::json::encode(save));
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(json(big).get("success"), tv::Value(false)) << "refused by the save's own rules, not by size";
}

// kB of a /proc/<pid>/status line ("VmHWM", "VmRSS").
int64_t procKB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// The same road with the server's freed memory reused at once. A sanitizer
// build otherwise holds freed blocks back for a while (its quarantine), so
// its resident size would count every tree ever freed, not what is live.
class LargeJSONRoad : public AbuseRoad {
 protected:
  void SetUp() override {
    const char* was = std::getenv("ASAN_OPTIONS");
    saved_ = was ? std::optional<std::string>(was) : std::nullopt;
    std::string opts = was ? std::string(was) + ":" : std::string();
    ::setenv("ASAN_OPTIONS", (opts + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    AbuseRoad::SetUp();
    if (saved_) ::setenv("ASAN_OPTIONS", saved_->c_str(), 1);
    else ::unsetenv("ASAN_OPTIONS");
  }
  std::optional<std::string> saved_;
};

// Four 15 MB save bodies of small arrays sent at once: each is answered
// with a JSON failure (503 while the others hold the shared allowance of
// parsed JSON), the server's resident size grows by less than 200 MB at
// its peak, and a save after them is read as usual.
TEST_F(LargeJSONRoad, FourLargeBodiesOfSmallArraysAtOnce) {
  std::string body = "{\"title\":\"T\",\"content\":\"x\",\"junk\":[";
  const size_t size = size_t{15} << 20;
  body.reserve(size + 16);
  while (body.size() < size) body += "[1,2],";
  body += "[]]}";
  const std::string cookie = annSession_.header();
  const pid_t pid = srv().pid();
  ASSERT_GT(pid, 0);
  // The peak is counted from here (writing 5 resets it to the present size).
  { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }
  const int64_t before = procKB(pid, "VmRSS");
  ASSERT_GT(before, 0);
  std::vector<tvtest::HttpResponse> replies(4);
  std::vector<std::thread> senders;
  for (auto& reply : replies)
    senders.emplace_back([&] {
      reply = tvtest::httpRequest(srv().port(), "POST", "/user/document_save",
                                  {{"Cookie", cookie}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                                  body);
    });
  for (auto& t : senders) t.join();
  const int64_t peak = procKB(pid, "VmHWM");
  ASSERT_TRUE(srv().running());
  for (const auto& h : replies) {
    EXPECT_TRUE(h.status == 200 || h.status == 503) << h.status << " " << h.body.substr(0, 200);
    EXPECT_EQ(h.header("Content-Type").rfind("application/json", 0), 0u) << h.status;
    EXPECT_EQ(json(h).get("success"), tv::Value(false)) << h.body.substr(0, 200);
    if (h.status == 503) {
      EXPECT_EQ(h.header("Retry-After"), "1");
    }
  }
  EXPECT_LT(peak - before, 200 * 1024) << "kB above the resident size before the four bodies";
  std::cerr << "resident size before " << before << " kB, peak " << peak << " kB; answers";
  for (const auto& h : replies) std::cerr << " " << h.status << " " << json(h).get("message").text() << ";";
  std::cerr << "\n";

  // Alone, such a body is no busy moment but too large in itself: the
  // save answers it as a bad body, not 503.
  tvtest::HttpResponse alone =
      tvtest::httpRequest(srv().port(), "POST", "/user/document_save",
                          {{"Cookie", cookie}, {"Content-Type", "application/json"}, {"Accept-Language", "en"}}, body);
  EXPECT_EQ(alone.status, 200) << alone.body.substr(0, 200);
  EXPECT_EQ(json(alone).get("message").text(), "Invalid request.") << alone.body.substr(0, 200);

  // Their memory is given back: a save body is read again (and refused by
  // the save's own rules for its blank title).
  Browser ann(srv());
  ann.signInAs(annSession_);
  tvtest::HttpResponse after =
      ann.request("POST", "/user/document_save", {{"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                  R"({"title":"","content":"x"})");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(json(after).get("message").text(), "Please enter a title.") << after.body;
}

// The bytes a process has written through write(2) and its kin so far
// (/proc/<pid>/io "wchar"): a spilled request body shows up here.
int64_t bytesWritten(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("wchar:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// A file far over the import limit, between two that fit, fails alone: the
// server keeps only the first bytes of its part (nothing of it is spilled
// to disk), answers with its error line and stores the other two.
TEST_F(AbuseRoad, AnImportPartPastItsLimitFailsAloneAndIsNotKept) {
  // A public directory with its site project; the directory cache is read
  // at start-up, so the server starts again on the seeded rows.
  const int64_t directory = insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
      "VALUES (0, 'abuse', 'abuse', 'Abuse', 1, 1, 1, 1)");
  const int64_t project = insert(
      "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) "
      "VALUES (1, 'Abuse', 'abuse', 0, " +
      std::to_string(directory) + ", 1)");
  exec("UPDATE tv_directories SET project_id = " + std::to_string(project));
  startServer(server_, extraConfig());
  const std::string boundary = "b0und";
  auto part = [&](const std::string& name, const std::string& filename, const std::string& content) {
    std::string p = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (!filename.empty()) p += "; filename=\"" + filename + "\"";
    return p + "\r\n\r\n" + content + "\r\n";
  };
  const size_t big = size_t{8} << 20;
  const std::string body = part("project_id", "", std::to_string(project)) + part("files", "first.md", "# one") +
                           part("files", "big.md", std::string(big, 'a')) + part("files", "last.md", "# three") + "--" +
                           boundary + "--\r\n";
  pid_t pid = srv().pid();
  const int64_t before = bytesWritten(pid);
  ASSERT_GE(before, 0) << "/proc/<pid>/io unreadable";
  Browser ann(srv());
  ann.signInAs(annSession_);
  tvtest::HttpResponse h =
      ann.request("POST", "/user/document_upload",
                  {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept-Language", "en"}}, body);
  const int64_t written = bytesWritten(pid) - before;
  ASSERT_EQ(h.status, 200) << h.body.substr(0, 300);
  tv::Value v = json(h);
  EXPECT_EQ(v.get("success"), tv::Value(true)) << h.body;
  EXPECT_EQ(v.get("data").get("success_count"), tv::Value(2));
  EXPECT_EQ(v.get("data").get("fail_count"), tv::Value(1));
  EXPECT_EQ(v.get("data").get("errors"), tv::Value::list({"big.md: the file is too large (the limit is 64 KB)"}));
  auto stored = db().GetAllPrepared("SELECT slug FROM tv_documents WHERE project_id = ? ORDER BY slug", {project});
  ASSERT_TRUE(stored.ok());
  std::vector<std::string> slugs;
  for (const auto& row : stored.value) slugs.push_back(tv::Value(row.at("slug")).text());
  EXPECT_EQ(slugs, (std::vector<std::string>{"abuse/first", "abuse/last"}));
  EXPECT_LT(written, int64_t{1} << 20) << "bytes written while an 8 MiB part arrived";
  EXPECT_TRUE(srv().running());
}

// Connections that announce a 1 MiB body and send none of it hold no part of
// the body allowance: with 300 of them open, a POST with its body is
// answered while every one of them is still open and unanswered, so it never
// waited for one to end.
TEST_F(AbuseRoad, AnnouncedBodiesBlockNoOne) {
  std::vector<int> held;
  const std::string head =
      "POST /user/report_batch_cancel HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
  for (int i = 0; i < 300; ++i) {
    int fd = tvtest::dialLoopback(srv().port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    held.push_back(fd);
  }
  Browser ann(srv());
  ann.signInAs(annSession_);
  tvtest::HttpResponse h =
      ann.request("POST", "/user/report_batch_cancel", {{"Content-Type", "application/json"}}, "{\"ids\":[1,2,3]}");
  EXPECT_EQ(h.status, 200) << h.body;
  int ended = 0;
  for (int fd : held) {
    pollfd p{fd, POLLIN, 0};
    ended += ::poll(&p, 1, 0) != 0;
  }
  EXPECT_EQ(ended, 0) << "held connections answered or closed before the POST's answer";
  for (int fd : held) ::close(fd);
}

// A connection that never finishes its headers is closed after the header
// time-out (10 s), not held for the read time-out (30 s) or longer; the
// upper bound sits between the two, with room for a loaded machine.
TEST_F(AbuseRoad, SilentConnectionsAreClosedAfterTheHeaderTimeOut) {
  int silent = tvtest::dialLoopback(srv().port());
  int partial = tvtest::dialLoopback(srv().port());
  ASSERT_GE(silent, 0);
  ASSERT_GE(partial, 0);
  ASSERT_EQ(::send(partial, "GET / HTTP/1.1\r\nHo", 18, MSG_NOSIGNAL), 18);
  auto t0 = std::chrono::steady_clock::now();
  for (int fd : {silent, partial}) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 40000), 1);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(25));
}

// The soft descriptor limit is raised to the hard one at start-up.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 300) GTEST_SKIP() << "hard limit too low to lower";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  tvtest::TestServer s;
  s.writeConfig();
  bool started = s.start();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(started) << s.log();
  std::ifstream in("/proc/" + std::to_string(s.pid()) + "/limits");
  std::string line, soft, hard;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream words(line.substr(14));
    words >> soft >> hard;
  }
  EXPECT_FALSE(soft.empty());
  EXPECT_EQ(soft, hard);
  EXPECT_NE(soft, "256");
}

}  // namespace
