// The maintenance acts against the running server and a fake hub on
// 127.0.0.1 (the build's hub base override), with a seeded admin session:
// the version check and its cache, dismissal, notices, update package
// downloads (resume, ranges ignored, cancel, refusals), package files, and
// the IP-database download with its live reload.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/crypto.h"
#include "base/json.h"
#include "hub/fake_hub.h"
#include "ipgeo/xdb_writer.h"
#include "support/admin_site_fixture.h"
#include "support/wait_for.h"

using tv::ipgeo::testing::XdbWriter;
using tvtest::Browser;
using tvtest::FakeHub;
using tvtest::Fields;
using tvtest::HttpResponse;
using tvtest::HubAnswer;
using tvtest::HubRequest;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// Fixed when the tests are built, so the fake hub has to listen on the port named here instead of
// picking a free one.
constexpr const char* kHubBase = TOLVEX_TEST_HUB_BASE;

int hubPort() {
  std::string b = kHubBase;
  const std::string pre = "http://127.0.0.1:";
  if (b.rfind(pre, 0) != 0) return 0;
  return std::atoi(b.c_str() + pre.size());
}

std::string sha(const std::string& s) { return tv::crypto::sha256Hex(s); }

// A ZIP archive of stored entries.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Local records gather in out and the central directory in cd, side by side, because a directory
  // entry repeats the sizes and checksum of its local record and adds its offset.
  std::string out, cd;
  auto le16 = [](std::string& s, uint16_t v) { s.push_back(char(v & 0xff)), s.push_back(char(v >> 8)); };
  // The low half goes first, so the signature 0x04034b50 is written as the bytes 50 4b 03 04, the
  // "PK" start that ZIP readers look for.
  auto le32 = [&](std::string& s, uint32_t v) { le16(s, uint16_t(v & 0xffff)), le16(s, uint16_t(v >> 16)); };
  for (const auto& [name, data] : entries) {
    uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Has to be taken before the local header is appended. A header is 30 bytes, so after a first
    // entry with an 8-byte name and 4 bytes of data the second one starts at 42.
    uint32_t off = static_cast<uint32_t>(out.size());
    // The third field is the method, 0 for stored, which is why the compressed and uncompressed
    // sizes below are the same number.
    le32(out, 0x04034b50), le16(out, 20), le16(out, 0), le16(out, 0), le16(out, 0), le16(out, 0);
    le32(out, crc), le32(out, uint32_t(data.size())), le32(out, uint32_t(data.size()));
    le16(out, uint16_t(name.size())), le16(out, 0);
    out += name + data;
    le32(cd, 0x02014b50), le16(cd, 20), le16(cd, 20), le16(cd, 0), le16(cd, 0), le16(cd, 0), le16(cd, 0);
    le32(cd, crc), le32(cd, uint32_t(data.size())), le32(cd, uint32_t(data.size()));
    le16(cd, uint16_t(name.size())), le16(cd, 0), le16(cd, 0), le16(cd, 0), le16(cd, 0), le32(cd, 0), le32(cd, off);
    cd += name;
  }
  // Measured before cd is appended, since the end record must point at the start of the directory,
  // not behind it.
  uint32_t cdOff = static_cast<uint32_t>(out.size());
  out += cd;
  // The end record gives the entry count twice, for this disk and for the whole archive, and
  // closes with a comment length of zero.
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, uint16_t(entries.size())),
      le16(out, uint16_t(entries.size()));
  le32(out, uint32_t(cd.size())), le32(out, cdOff), le16(out, 0);
  return out;
}

// A ZIP archive of one deflated entry whose compressed data is followed by
// `tail` inside the entry (the compressed size counts it).
std::string deflatedZipWithTail(const std::string& name, const std::string& data, const std::string& tail) {
  z_stream zs{};
  // Negative window bits make zlib write a raw deflate stream without its own header and checksum,
  // which is the form a ZIP entry holds.
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case after this initialisation, so one deflate call with
  // Z_FINISH can complete the stream.
  std::string packed(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  deflate(&zs, Z_FINISH);
  // Cuts the buffer to the bytes really produced. Without this, unused zero bytes would sit
  // between the stream and the tail.
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  // Added before the headers are written, so packed.size() covers it in both of them. The checksum
  // and the uncompressed size still describe data alone, leaving the extra bytes as the one thing
  // wrong with the archive.
  packed += tail;
  std::string out, cd;
  auto le16 = [](std::string& s, uint16_t v) { s.push_back(char(v & 0xff)), s.push_back(char(v >> 8)); };
  auto le32 = [&](std::string& s, uint32_t v) { le16(s, uint16_t(v & 0xffff)), le16(s, uint16_t(v >> 16)); };
  uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  // Method 8 marks the entry as deflated. The checksum is that of the uncompressed data, as ZIP
  // requires.
  le32(out, 0x04034b50), le16(out, 20), le16(out, 0), le16(out, 8), le16(out, 0), le16(out, 0);
  le32(out, crc), le32(out, uint32_t(packed.size())), le32(out, uint32_t(data.size()));
  le16(out, uint16_t(name.size())), le16(out, 0);
  out += name + packed;
  le32(cd, 0x02014b50), le16(cd, 20), le16(cd, 20), le16(cd, 0), le16(cd, 8), le16(cd, 0), le16(cd, 0);
  le32(cd, crc), le32(cd, uint32_t(packed.size())), le32(cd, uint32_t(data.size()));
  le16(cd, uint16_t(name.size())), le16(cd, 0), le16(cd, 0), le16(cd, 0), le16(cd, 0), le32(cd, 0), le32(cd, 0);
  cd += name;
  uint32_t cdOff = static_cast<uint32_t>(out.size());
  out += cd;
  le32(out, 0x06054b50), le16(out, 0), le16(out, 0), le16(out, 1), le16(out, 1);
  le32(out, uint32_t(cd.size())), le32(out, cdOff), le16(out, 0);
  return out;
}

std::string xdbV4(const std::string& region) {
  XdbWriter w(4);
  w.add("14.17.0.0", "14.17.0.255", region);
  return w.build();
}

// The hub's version reply announcing 9.1.0 as a package. The caller supplies the address, digest
// and size, so a test can make any one of them disagree with what the hub serves.
std::string versionBody(const std::string& url, const std::string& digest, int64_t size,
                        const std::string& filename = "tolvex-9.1.0.zip") {
  tv::json::ordered j;
  j["success"] = true;
  j["data"] = {{"latest", "9.1.0"},    {"package_url", url},           {"package_sha256", digest},
               {"package_size", size}, {"package_filename", filename}, {"package_product", "tolvex"}};
  return j.dump();
}

// Runs the site against a fake hub in the same test. A test first sets the hub's answers, then
// calls the admin acts, then polls a status act, since downloads go on after the starting request
// has returned. The requests the hub recorded show what the server really asked for.
class HubServer : public tvtest::AdminSiteFixture {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so hub_ is still null in that case and TearDown has to test
    // it.
    if (hubPort() == 0) GTEST_SKIP() << "built without a loopback hub base override";
#ifndef TOLVEX_TEST_LOOPBACK_ON
    GTEST_SKIP() << "built without loopback downloads";
#endif
    // Comes before the site's set-up, so a taken port ends SetUp here with its own message instead
    // of showing up later as odd download failures.
    hub_ = std::make_unique<FakeHub>(hubPort());
    ASSERT_TRUE(hub_->ok()) << "fake hub port " << hubPort() << " is taken";
    tvtest::SiteFixture::SetUp();
  }
  void TearDown() override {
    if (hub_) hub_->release();
  }

  // Adds the CSRF token to the request. Tests of the token gate itself must call admin().post
  // directly.
  Reply post(const std::string& act, const Fields& f = {}) {
    return admin().post("/admin/" + act, f, {{"X-CSRF-Token", token()}});
  }
  Reply getJSON(const std::string& target) { return parseReply(admin().get(target, {{"Accept", "application/json"}})); }
  std::string pkgURL(const std::string& path) { return std::string(kHubBase) + path; }

  // Asks a status act again until pred holds; the status that held.
  tv::Value waitStatus(const std::string& act, const std::string& key,
                       const std::function<bool(const tv::Value&)>& pred) {
    return tvtest::pollUntil(
        act + " to reach the expected state", [&] { return getJSON("/admin/" + act).json.get("data").get(key); }, pred,
        [](const tv::Value& st) { return tv::json::encode(st); });
  }
  // Counts error and paused as ends too, so a failed download stops the wait at once. Callers
  // therefore still have to check that the state is done.
  static bool finished(const tv::Value& s) {
    std::string st = s.get("state").text();
    return st == "done" || st == "error" || st == "paused";
  }
  void announce(const std::string& body) { hub_->set("/api/v1/version", HubAnswer{200, body}); }

  std::unique_ptr<FakeHub> hub_;
};

// ---- version check, dismissal, notices ----

TEST_F(HubServer, VersionCheckIsRelayedCachedForTheDayAndRefreshed) {
  hub_->set("/api/v1/version", HubAnswer{200, R"({"success":true,"data":{"latest":"9.0.0"}})"});
  Reply first = getJSON("/admin/version-check");
  EXPECT_EQ(first.json.get("data").get("latest").text(), "9.0.0");
  auto reqs = hub_->requests("/api/v1/version");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].query.find("product=tolvex"), std::string::npos) << reqs[0].query;
  EXPECT_NE(reqs[0].query.find("current="), std::string::npos);

  // The hub now has a newer answer, so getting 9.0.0 again with the request count still at one
  // proves the reply came from the cache. fresh=1 then goes past it.
  hub_->set("/api/v1/version", HubAnswer{200, R"({"success":true,"data":{"latest":"9.0.1"}})"});
  EXPECT_EQ(getJSON("/admin/version-check").json.get("data").get("latest").text(), "9.0.0");  // cached
  EXPECT_EQ(hub_->requests("/api/v1/version").size(), 1u);
  EXPECT_EQ(getJSON("/admin/version-check?fresh=1").json.get("data").get("latest").text(), "9.0.1");
  EXPECT_TRUE(srv().fileExists("cache/install_ping.json"));

  // A body that is not JSON is passed on unchanged and cached too.
  hub_->set("/api/v1/version", HubAnswer{200, "plain text", "text/plain"});
  EXPECT_EQ(admin().get("/admin/version-check?fresh=1").body, "plain text");
  EXPECT_EQ(admin().get("/admin/version-check").body, "plain text");
}

TEST_F(HubServer, VersionCheckFailuresAnd405) {
  for (int status : {500, 404}) {
    hub_->set("/api/v1/version", HubAnswer{status, "{}"});
    Reply r = getJSON("/admin/version-check?fresh=1");
    EXPECT_FALSE(r.success()) << status;
    EXPECT_EQ(r.message(), "Version check failed.");
  }
  EXPECT_FALSE(srv().fileExists("cache/install_ping_version_body.json"));  // a failure caches nothing
  // The token is sent along, so the 405 is due to the method and not to the token gate.
  EXPECT_EQ(admin().request("POST", "/admin/version-check", {{"X-CSRF-Token", token()}}).status, 405);
  EXPECT_EQ(admin().request("POST", "/admin/notices-proxy", {{"X-CSRF-Token", token()}}).status, 405);
}

TEST_F(HubServer, DismissalOnlyByPostAndCarriedIntoTheNextCheck) {
  // The announced text has spaces around 9.2.0, yet dismissing plain 9.2.0 suppresses it, so outer
  // spaces do not count in the comparison. A leading v does: "v9.2.0" further down is treated as a
  // different version.
  hub_->set("/api/v1/version", HubAnswer{200, R"({"success":true,"data":{"latest":" 9.2.0 "}})"});
  // A GET changes nothing.
  EXPECT_EQ(admin().get("/admin/version-dismiss?type=version&v=9.2.0").status, 405);
  EXPECT_FALSE(srv().fileExists("cache/version_dismiss.json"));
  EXPECT_FALSE(getJSON("/admin/version-check?fresh=1").json.get("data").contains("suppress_prompt"));
  // A POST without the token is refused by the console's gate.
  EXPECT_FALSE(admin().post("/admin/version-dismiss", {{"type", "version"}, {"v", "9.2.0"}}).success());
  EXPECT_FALSE(srv().fileExists("cache/version_dismiss.json"));

  Reply d = post("version-dismiss", {{"type", "version"}, {"v", "9.2.0"}});
  EXPECT_TRUE(d.success());
  EXPECT_EQ(d.message(), "ok");
  // Asked without fresh, so the dismissal takes effect on an answer that is already cached.
  EXPECT_EQ(getJSON("/admin/version-check").json.get("data").get("suppress_prompt"), tv::Value(true));
  // A newer announcement is not hidden by the old dismissal.
  hub_->set("/api/v1/version", HubAnswer{200, R"({"success":true,"data":{"latest":"v9.2.0"}})"});
  EXPECT_FALSE(getJSON("/admin/version-check?fresh=1").json.get("data").contains("suppress_prompt"));
  // Any other type snoozes for a day.
  EXPECT_TRUE(post("version-dismiss", {{"type", "later"}}).success());
  // The cached answer is still v9.2.0, which the version dismissal did not match, so the flag can
  // come only from the snooze.
  EXPECT_EQ(getJSON("/admin/version-check").json.get("data").get("suppress_prompt"), tv::Value(true));
}

TEST_F(HubServer, NoticesRelayedUnchangedOrAFailure) {
  const std::string body = R"({"success":true,"data":[{"title":"Maintenance"}]})";
  hub_->set("/api/v1/notices", HubAnswer{200, body});
  // Compared as raw text, so parsing and re-encoding the reply with other spacing or key order
  // would fail here.
  EXPECT_EQ(admin().get("/admin/notices-proxy").body, body);
  auto reqs = hub_->requests("/api/v1/notices");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "limit=20&product=tolvex");
  hub_->set("/api/v1/notices", HubAnswer{503, "down"});
  EXPECT_EQ(getJSON("/admin/notices-proxy").message(), "Notices API unavailable.");
}

// ---- update packages ----

TEST_F(HubServer, DownloadReachesDoneIsListedAndASecondStartNeedsOverwrite) {
  // Not a real archive: the download is judged by its size and digest, and the contents are not
  // opened on the way to done.
  std::string pkg(300000, 'p');
  hub_->set("/pkg/tolvex-9.1.0.zip", HubAnswer{200, pkg, "application/zip"});
  announce(versionBody(pkgURL("/pkg/tolvex-9.1.0.zip"), sha(pkg), int64_t(pkg.size())));
  Reply start = post("ota-download");
  ASSERT_TRUE(start.success()) << start.message();
  tv::Value st = waitStatus("ota-download-status", "status", finished);
  EXPECT_EQ(st.get("state").text(), "done") << tv::json::encode(st);
  EXPECT_EQ(st.get("percent"), tv::Value(100));
  EXPECT_EQ(srv().readFile("tolvex-9.1.0.zip"), pkg);
  // Bytes collect under the .part name, which must be gone once the download is complete; a
  // leftover would be taken as the start of a later one.
  EXPECT_FALSE(srv().fileExists("tolvex-9.1.0.zip.part"));

  Reply list = getJSON("/admin/ota-list");
  ASSERT_TRUE(list.success());
  const auto& files = list.json.get("data").get("files").asList();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].get("version").text(), "9.1.0");
  Reply v = post("ota-verify", {{"filename", "tolvex-9.1.0.zip"}, {"sha256", sha(pkg)}});
  EXPECT_TRUE(v.success());
  EXPECT_EQ(v.message(), "校验通过");

  Reply again = post("ota-download");
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "9.1.0 版本已存在");
  // This flag lets the screen tell "already there" from other refusals and repeat the request with
  // overwrite=true, as the next step does.
  EXPECT_EQ(again.json.get("data").get("need_overwrite"), tv::Value(true));
  EXPECT_TRUE(post("ota-download", {{"overwrite", "true"}}).success());
  EXPECT_EQ(waitStatus("ota-download-status", "status", finished).get("state").text(), "done");
}

TEST_F(HubServer, DroppedConnectionIsResumedWithRange) {
  std::string pkg(200000, 'r');
  // A pattern that depends on the position exposes a wrong resume offset. Byte 70000 is 'i' (70000
  // % 26 is 8), so restarting the body at byte 0 would put 'a' there and change the digest.
  for (size_t i = 0; i < pkg.size(); ++i) pkg[i] = char('a' + i % 26);
  int calls = 0;
  hub_->set("/pkg/tolvex-9.1.0.zip", std::function<HubAnswer(const HubRequest&)>([&](const HubRequest&) {
              HubAnswer a{200, pkg, "application/zip"};
              // The first answer alone breaks off, after 70000 bytes. The handler holds references
              // to calls and pkg, so the download has to finish before this test returns.
              if (calls++ == 0) a.dropAfter = 70000;
              return a;
            }));
  announce(versionBody(pkgURL("/pkg/tolvex-9.1.0.zip"), sha(pkg), int64_t(pkg.size())));
  ASSERT_TRUE(post("ota-download").success());
  tv::Value st = waitStatus("ota-download-status", "status", finished);
  EXPECT_EQ(st.get("state").text(), "done") << tv::json::encode(st);
  auto reqs = hub_->requests("/pkg/tolvex-9.1.0.zip");
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].range, "");
  // Offsets in a range start at zero, so with bytes 0 to 69999 on disk the next one wanted is
  // 70000.
  EXPECT_EQ(reqs[1].range, "bytes=70000-");
  EXPECT_EQ(srv().readFile("tolvex-9.1.0.zip"), pkg);
}

TEST_F(HubServer, AHubIgnoringRangesIsNoticedAndRestarted) {
  std::string pkg(150000, 'n');
  // The server trusts the length of this file enough to ask for bytes from 40000, but the hub
  // replies with the whole body. Appending that would give 190000 bytes, so the leftover has to be
  // thrown away and the file begun again.
  srv().writeFile("tolvex-9.1.0.zip.part", std::string(40000, 'x'));  // a leftover that is not even right
  hub_->set("/pkg/tolvex-9.1.0.zip", HubAnswer{200, pkg, "application/zip", /*ranges=*/false});
  announce(versionBody(pkgURL("/pkg/tolvex-9.1.0.zip"), sha(pkg), int64_t(pkg.size())));
  ASSERT_TRUE(post("ota-download").success());
  tv::Value st = waitStatus("ota-download-status", "status", finished);
  EXPECT_EQ(st.get("state").text(), "done") << tv::json::encode(st);
  EXPECT_EQ(hub_->requests("/pkg/tolvex-9.1.0.zip").at(0).range, "bytes=40000-");
  EXPECT_EQ(srv().readFile("tolvex-9.1.0.zip"), pkg);
  // The state file follows the status the screen reads.
  EXPECT_TRUE(tvtest::waitUntil("the state file to say done", [&] {
    // Polled because the file may be written a little after the status changes.
    return srv().readFile("cache/ota-download.json").find("done") != std::string::npos;
  })) << srv().readFile("cache/ota-download.json");
}

TEST_F(HubServer, CancelPausesAndAStartResumes) {
  std::string pkg(400000, 'c');
  // The held answer keeps the download unfinished, so the second start and the cancel both meet a
  // running task. It is replaced with an ordinary answer before the restart, which could not
  // finish otherwise.
  hub_->set("/pkg/tolvex-9.1.0.zip", HubAnswer{200, pkg, "application/zip", true, 0, /*hold=*/true});
  announce(versionBody(pkgURL("/pkg/tolvex-9.1.0.zip"), sha(pkg), int64_t(pkg.size())));
  ASSERT_TRUE(post("ota-download").success());
  EXPECT_EQ(post("ota-download").message(), "已有下载任务进行中");
  // Waiting for the first bytes makes sure there is a partial file to resume from; cancelling
  // earlier could leave nothing and the later request would carry no range.
  waitStatus("ota-download-status", "status", [](const tv::Value& s) { return s.get("received").asInt() > 0; });
  // The reply reports paused straight away, although the task behind it may still be ending. That
  // is why the new start below is retried until it is accepted.
  Reply c = post("ota-download-cancel");
  EXPECT_EQ(c.message(), "已取消");
  EXPECT_EQ(c.json.get("data").get("status").get("state").text(), "paused");
  // Dismissing while the task winds down never loses a running download.
  hub_->set("/pkg/tolvex-9.1.0.zip", HubAnswer{200, pkg, "application/zip"});
  // The cancelled task has to end before a new start is taken.
  Reply again = tvtest::pollUntil(
      "a new start to be taken", [&] { return post("ota-download"); }, [](const Reply& r) { return r.success(); },
      [](const Reply& r) { return r.message(); });
  ASSERT_TRUE(again.success()) << again.message();
  tv::Value st = waitStatus("ota-download-status", "status", finished);
  EXPECT_EQ(st.get("state").text(), "done") << tv::json::encode(st);
  auto reqs = hub_->requests("/pkg/tolvex-9.1.0.zip");
  EXPECT_NE(reqs.back().range, "") << "the second start resumes from the partial file";
  EXPECT_EQ(srv().readFile("tolvex-9.1.0.zip"), pkg);
}

TEST_F(HubServer, BadAnnouncementsAreRefusedBeforeAnyFileIsWritten) {
  std::string pkg = "data";
  struct Case {
    std::string body, message;
  };
  // One reason for refusal per row: a private address, localhost by name, a digest cut to 63
  // characters, a file name for another product, and a reply that reports no success.
  const std::vector<Case> cases = {
      {versionBody("http://10.0.0.7/tolvex-9.1.0.zip", sha(pkg), 4),
       "升级包下载地址无效（须为公网 http/https，禁止内网地址）"},
      {versionBody("http://localhost:8101/tolvex-9.1.0.zip", sha(pkg), 4),
       "升级包下载地址无效（须为公网 http/https，禁止内网地址）"},
      {versionBody(pkgURL("/pkg/tolvex-9.1.0.zip"), sha(pkg).substr(1), 4), "官方未提供有效的 SHA256"},
      {versionBody(pkgURL("/pkg/other-9.1.0.zip"), sha(pkg), 4, "other-9.1.0.zip"), "升级包文件名与本机型号不符"},
      {R"({"success":false})", "版本接口响应无效"},
  };
  for (const auto& c : cases) {
    announce(c.body);
    Reply r = post("ota-download");
    EXPECT_FALSE(r.success()) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  // No package in the list and no request at the package path together show that the refusals came
  // before the download began.
  EXPECT_TRUE(getJSON("/admin/ota-list").json.get("data").get("files").asList().empty());
  EXPECT_TRUE(hub_->requests("/pkg/tolvex-9.1.0.zip").empty());
}

TEST_F(HubServer, VerifyAndDeleteStayInTheProgramFolder) {
  srv().writeFile("tolvex-1.0.0.zip", "one");
  srv().writeFile("notes.txt", "keep");
  // Both acts apply the same name rule, so they share one table. The .bak name still fails once
  // its folder part is ignored, because it does not end in .zip.
  for (const char* act : {"ota-verify", "ota-delete"}) {
    for (const char* name : {"notes.txt", "../tolvex-1.0.0.zip.bak", "config.json", ""}) {
      Reply r = post(act, {{"filename", name}});
      EXPECT_FALSE(r.success()) << act << " " << name;
      EXPECT_EQ(r.message(), "文件名不允许") << act << " " << name;
    }
  }
  EXPECT_TRUE(srv().fileExists("notes.txt"));
  // Without a digest a missing file is a failure, not "ok".
  Reply missing = post("ota-verify", {{"filename", "tolvex-2.0.0.zip"}});
  EXPECT_FALSE(missing.success());
  EXPECT_EQ(missing.json.get("data").get("ok"), tv::Value(false));
  // Folder parts are dropped and the last component decides. The digest of "one" in the reply
  // proves that the file in the program folder was read; the delete below does the same with a
  // backslash.
  Reply plain = post("ota-verify", {{"filename", "x/../tolvex-1.0.0.zip"}});
  EXPECT_TRUE(plain.success());
  EXPECT_EQ(plain.json.get("data").get("sha256").text(), sha("one"));
  EXPECT_EQ(post("ota-verify", {{"filename", "tolvex-1.0.0.zip"}, {"sha256", std::string(64, '0')}}).message(),
            "校验失败");
  EXPECT_EQ(post("ota-delete", {{"filename", "dir\\tolvex-1.0.0.zip"}}).message(), "已删除");
  EXPECT_FALSE(srv().fileExists("tolvex-1.0.0.zip"));
}

TEST_F(HubServer, SchemaMigrationsFromTheScreen) {
  EXPECT_EQ(admin().get("/admin/software-upgrade").status, 200);
  // A release brings one new migration file after the restart.
  srv().ownDir("migrations");
  // Written while the server is running, so the status act has to look at the folder when asked
  // and not rely on a list made at start.
  srv().writeFile("migrations/0090_hub_note.mysql.sql", "CREATE TABLE tv_hub_note (id INT);\n");
  Reply before = getJSON("/admin/schema-status");
  ASSERT_TRUE(before.success()) << before.message();
  ASSERT_EQ(before.json.get("data").get("schema").get("pending").asList().size(), 1u);
  Reply m = post("schema-migrate");
  EXPECT_TRUE(m.success()) << m.message();
  EXPECT_EQ(m.message(), "数据库升级完成");
  // The number is read from the file name without its leading zeros: 0090 becomes 90.
  EXPECT_EQ(tv::json::encode(m.json.get("data").get("applied")), "[90]");
  EXPECT_EQ(post("schema-migrate").message(), "数据库已是最新");
}

// ---- IP databases ----

class IpgeoServer : public HubServer {
 protected:
  // Sets both the catalogue reply and the package it points to. An empty digest means the true one
  // is computed, so a broken package gets past the digest check and fails for its own reason.
  // Another call replaces the catalogue answer, so one kind is on offer at a time.
  void serveIpgeo(const std::string& kind, const std::string& zip, int64_t published = 100,
                  const std::string& digest = "") {
    tv::json::ordered j;
    j["success"] = true;
    j["data"] = {{"kind", kind == "v6" ? "V6" : "v4"},
                 {"release_date", "20261201"},
                 {"published_at", published},
                 {"filename", "ip2region_" + kind + ".zip"},
                 {"package_url", pkgURL("/ipgeo/" + kind + ".zip")},
                 {"sha256", digest.empty() ? sha(zip) : digest},
                 {"size_bytes", int64_t(zip.size())},
                 {"title", "test"}};
    // j and kind are captured by value because the hub calls this after serveIpgeo has returned. A
    // query for the other kind gets null data, the hub's way of saying nothing is registered.
    hub_->set("/api/v1/ipgeo", std::function<HubAnswer(const HubRequest&)>([j, kind](const HubRequest& r) {
                if (r.query != "kind=" + kind) return HubAnswer{200, R"({"success":true,"data":null})"};
                return HubAnswer{200, j.dump()};
              }));
    hub_->set("/ipgeo/" + kind + ".zip", HubAnswer{200, zip, "application/zip"});
  }
  // The keyword search may return other users too, so the row is picked by exact name. The result
  // is the row's whole JSON, or an empty string when no name matches.
  std::string label(const std::string& user) {
    Reply r = getJSON("/admin/users?format=json&keyword=" + user);
    for (const auto& u : r.json.get("data").get("users").asList())
      if (u.get("username").text() == user) return tv::json::encode(u);
    return "";
  }
};

TEST_F(IpgeoServer, DownloadInstallsAndReloadsWithoutARestart) {
  int64_t id = addUser("geo_user", "geo@example.com", bcrypt("Geo#Pass1"));
  auto r =
      db().UpdatePrepared("UPDATE tv_users SET last_login_ip = ? WHERE userid = ?", {std::string("14.17.0.9"), id});
  ASSERT_TRUE(r.ok()) << r.err.message();
  // Taken before any database is installed, so finding the city later can be put down to the
  // download.
  EXPECT_EQ(label("geo_user").find("Shenzhen"), std::string::npos);

  // The entry sits in a folder inside the archive and is still accepted, so the base name is what
  // counts. The stored region is Chinese while the user list shows Shenzhen, so a match also
  // covers the translation of place names.
  serveIpgeo("v4", zipOf({{"data/ip2region_v4.xdb", xdbV4("中国|广东省|深圳市|电信|CN")}}));
  Reply check = getJSON("/admin/ipgeo-check");
  EXPECT_EQ(check.json.get("data").get("v4").get("status").text(), "missing");
  EXPECT_EQ(check.json.get("data").get("v6").get("available"), tv::Value(false));

  // Three stages of the kind check: "ipv4" is not a known kind; " V6 " is accepted after trimming
  // and lower-casing but has no package; " V4 " passes both and starts.
  EXPECT_EQ(post("ipgeo-download", {{"kind", "ipv4"}}).message(), "kind 无效");
  EXPECT_EQ(post("ipgeo-download", {{"kind", " V6 "}}).message(), "官方暂无登记该类型 IP 库");
  Reply start = post("ipgeo-download", {{"kind", " V4 "}});
  ASSERT_TRUE(start.success()) << start.message();
  tv::Value st = waitStatus("ipgeo-download-status", "download", [](const tv::Value& s) {
    return s.get("state").text() == "done" || s.get("state").text() == "error";
  });
  EXPECT_EQ(st.get("state").text(), "done") << tv::json::encode(st);
  EXPECT_EQ(st.get("kind").text(), "v4");
  EXPECT_TRUE(srv().fileExists("data/ip2region/ip2region_v4.xdb"));
  // The catalogue's published_at is saved next to the installed file. The check that follows can
  // then compare 100 with 100 and report latest.
  std::string meta = srv().readFile("cache/ipgeo_meta.json");
  EXPECT_NE(meta.find("\"published_at\": 100"), std::string::npos) << meta;
  EXPECT_NE(label("geo_user").find("Shenzhen"), std::string::npos) << label("geo_user");
  EXPECT_EQ(getJSON("/admin/ipgeo-check").json.get("data").get("v4").get("status").text(), "latest");
  Reply status = getJSON("/admin/ipgeo-status");
  EXPECT_EQ(status.json.get("data").get("v4").get("exists"), tv::Value(true));
  EXPECT_EQ(status.json.get("data").get("v4").get("meta_published_at"), tv::Value(100));
}

TEST_F(IpgeoServer, BadPackagesNeverReplaceTheServingDatabase) {
  int64_t id = addUser("geo_keep", "keep@example.com", bcrypt("Geo#Pass1"));
  ASSERT_TRUE(
      db().UpdatePrepared("UPDATE tv_users SET last_login_ip = ? WHERE userid = ?", {std::string("14.17.0.9"), id})
          .ok());
  serveIpgeo("v4", zipOf({{"ip2region_v4.xdb", xdbV4("中国|广东省|深圳市|电信|CN")}}));
  ASSERT_TRUE(post("ipgeo-download", {{"kind", "v4"}}).success());
  auto done = [](const tv::Value& s) { return s.get("state").text() == "done" || s.get("state").text() == "error"; };
  ASSERT_EQ(waitStatus("ipgeo-download-status", "download", done).get("state").text(), "done");
  // Kept as exact bytes, so even a partly written replacement would be noticed after a failed
  // download.
  std::string good = srv().readFile("data/ip2region/ip2region_v4.xdb");

  // A valid database with a different region. If a refused package were installed anyway, both the
  // file comparison and the Shenzhen check at the end would fail.
  const std::string other = xdbV4("美国|0|0|0|US");
  struct Case {
    std::string name, zip, digest, error;
  };
  // Each row is meant to fail at a different step, and the error text tells them apart. The name
  // match is case-sensitive, and the last body is 83886081 bytes, one more than 80 * 1048576.
  const std::vector<Case> cases = {
      {"two entries", zipOf({{"ip2region_v4.xdb", other}, {"readme.txt", "x"}}), "", "zip 内须恰好一个文件"},
      {"wrong name", zipOf({{"IP2REGION_V4.xdb", other}}), "", "zip 内文件名须为 ip2region_v4.xdb"},
      {"wrong digest", zipOf({{"ip2region_v4.xdb", other}}), std::string(64, 'a'), "SHA256 校验失败"},
      {"not an archive", "garbage", "", "打开 zip 失败"},
      {"not an xdb file", zipOf({{"ip2region_v4.xdb", std::string(300, 'z')}}), "", "xdb"},
      // Bytes after the end of the deflated stream: the task ends with an
      // error, and the next download in this table still starts.
      {"bytes after the deflated stream", deflatedZipWithTail("ip2region_v4.xdb", other, std::string(64, 'x')), "",
       "data after the end of the compressed stream"},
      // One byte over the 80 MiB a package may have: refused while it streams.
      {"oversized body", std::string((80u << 20) + 1, 'x'), "", "包体积超过上限"},
  };
  for (const auto& c : cases) {
    // Published at 200, later than the installed 100, so the catalogue offers each broken package
    // as an update.
    serveIpgeo("v4", c.zip, 200, c.digest);
    Reply s = post("ipgeo-download", {{"kind", "v4"}});
    ASSERT_TRUE(s.success()) << c.name << ": " << s.message();
    tv::Value st = waitStatus("ipgeo-download-status", "download", done);
    EXPECT_EQ(st.get("state").text(), "error") << c.name;
    EXPECT_NE(st.get("error").text().find(c.error), std::string::npos) << c.name << ": " << st.get("error").text();
    EXPECT_EQ(srv().readFile("data/ip2region/ip2region_v4.xdb"), good) << c.name;
    // Neither the unpacked temporary file nor the partial package may stay behind, or the next row
    // would start from this one's remains.
    EXPECT_FALSE(srv().fileExists("data/ip2region/ip2region_v4.xdb.tmp")) << c.name;
    EXPECT_FALSE(srv().fileExists("cache/ipgeo-download/ip2region_v4.zip.part")) << c.name;
  }
  Reply r = getJSON("/admin/users?format=json&keyword=geo_keep");
  EXPECT_NE(tv::json::encode(r.json).find("Shenzhen"), std::string::npos) << "the old database keeps serving";
  // A finished status can be dismissed.
  EXPECT_EQ(post("ipgeo-download-dismiss").json.get("data").get("download").get("state").text(), "idle");
}

TEST_F(IpgeoServer, PageCarriesTheAdminToken) {
  HttpResponse h = admin().get("/admin/ipgeo-upgrade");
  EXPECT_EQ(h.status, 200);
  // The page's scripts need the token from this tag to send their POST requests, so it has to
  // equal the session's own.
  EXPECT_NE(h.body.find("name=\"csrf-token\" content=\"" + token() + "\""), std::string::npos);
  EXPECT_EQ(admin().request("POST", "/admin/ipgeo-status", {{"X-CSRF-Token", token()}}).status, 405);
}

}  // namespace
