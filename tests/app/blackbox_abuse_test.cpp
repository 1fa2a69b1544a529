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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/site_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

constexpr int64_t kImportLimit = 64 << 10;


// Reads what arrives within ms; false when the peer closed or nothing came.
bool readSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char buf[8192];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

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
    s["document"] = tv::Value::object({{"max_file_size", kImportLimit}, {"allowed_extensions", tv::Value::list({".md"})}});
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
  tvtest::HttpResponse zh = srv().request("POST", "/user/document_save",
                                          {{"Content-Type", "application/json"}, {"Content-Length", "2097152"},
                                           {"Accept-Language", "zh-CN"}});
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

// A file far over the import limit is refused as soon as its part passes the
// limit, while most of the announced body has not been sent; the reply names
// the limit.
TEST_F(AbuseRoad, AnImportPartPastItsLimitIsRefusedAsItArrives) {
  int fd = tvtest::dialLoopback(srv().port());
  ASSERT_GE(fd, 0);
  const size_t announced = size_t{48} << 20;
  std::string head = "POST /user/document_upload HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + annSession_.header() +
                     "\r\nAccept-Language: en\r\nContent-Type: multipart/form-data; boundary=b0und\r\n"
                     "Content-Length: " + std::to_string(announced) + "\r\n\r\n"
                     "--b0und\r\nContent-Disposition: form-data; name=\"files\"; filename=\"big.md\"\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string piece(64 << 10, 'a');
  std::string reply;
  size_t sent = 0;
  while (sent < announced && reply.find("\r\n\r\n") == std::string::npos) {
    if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) break;
    sent += piece.size();
    readSome(fd, reply, 0);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reply.find("}\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
    if (!readSome(fd, reply, 200) && reply.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  EXPECT_LT(sent, size_t{4} << 20) << "bytes sent before the refusal";
  ASSERT_EQ(reply.rfind("HTTP/1.1 413 ", 0), 0u) << reply.substr(0, 200);
  tv::Value v;
  ASSERT_TRUE(tv::json::parse(reply.substr(reply.find("\r\n\r\n") + 4), v)) << reply;
  EXPECT_EQ(v.get("success"), tv::Value(false));
  EXPECT_EQ(v.get("message").text(), "The file is too large: files may be up to 64 KB.");
  EXPECT_TRUE(srv().running());
}

// Connections that announce a 1 MiB body and send none of it hold no part of
// the body allowance: with 300 of them open, a POST with its body is
// answered while every one of them is still open and unanswered, so it never
// waited for one to end.
TEST_F(AbuseRoad, AnnouncedBodiesBlockNoOne) {
  std::vector<int> held;
  const std::string head = "POST /user/report_batch_cancel HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n";
  for (int i = 0; i < 300; ++i) {
    int fd = tvtest::dialLoopback(srv().port());
    ASSERT_GE(fd, 0) << i;
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    held.push_back(fd);
  }
  Browser ann(srv());
  ann.signInAs(annSession_);
  tvtest::HttpResponse h = ann.request("POST", "/user/report_batch_cancel", {{"Content-Type", "application/json"}},
                                       "{\"ids\":[1,2,3]}");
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
