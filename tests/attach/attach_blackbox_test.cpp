// Attachments against the real binary on the test MariaDB: the upload
// configuration, local uploads and their refusals, delivery under /attach/
// (cache headers, ranges, HEAD, the gateway and the info API), the
// protective headers of stored files, deletion of shared files and the
// upload settings screen.
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "attach/references.h"
#include "attach/user_attachments.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "support/admin_site_fixture.h"

namespace {

using tvtest::Browser;
using tvtest::HttpResponse;
using tvtest::Reply;

// A one-pixel PNG.
const std::string kPNG = std::string(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    70);

// One field of a form body. An empty filename or contentType leaves that header text out, so
// {"kind", "", "", "doc_image"} is sent as a plain form value.
struct Part {
  std::string name, filename, contentType, data;
};

// Each part is a boundary line, its headers, a blank line and the data; the last boundary ends in
// two more dashes. Data is appended by length, so the zero bytes of a PNG survive. Nothing is
// escaped, so no part may contain the boundary text itself.
std::string multipart(const std::vector<Part>& parts, const std::string& boundary) {
  std::string b;
  for (const Part& p : parts) {
    b += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"";
    b += "\r\n";
    if (!p.contentType.empty()) b += "Content-Type: " + p.contentType + "\r\n";
    b += "\r\n" + p.data + "\r\n";
  }
  return b + "--" + boundary + "--\r\n";
}

// The date is local time with padded month and day, as in "2024/05/07". Tests compare it with the
// day folder the server picks, so both have to run in the same time zone.
std::string today() {
  char buf[16];
  time_t now = ::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  strftime(buf, sizeof buf, "%Y/%m/%d", &tm);
  return buf;
}

// Two identities share one server here: upload and remove act as the ordinary user ann through
// user_, while saveSettings and adminGet act as the administrator. The database is read directly
// with db() and stored(), so a test can check what was kept as well as what was answered.
class AttachServer : public tvtest::AdminSiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    // A skip inside the base SetUp returns from that function alone, so it has to be asked about
    // here before the server and the database are used.
    if (IsSkipped()) return;
    userID_ = addUser("ann", "ann@example.com", bcrypt("Ann#Pass1"));
    user_ = std::make_unique<Browser>(srv());
    user_->signInAs(seedSession(userID_, "ann"));
    base_ = "http://127.0.0.1:" + std::to_string(srv().port());
    // Drafts of ann's that the uploads below name: an upload binds only to
    // a document its uploader may edit.
    for (int id : {1, 2, 10, 11, 12, 99}) {
      // The ids are fixed so that tests can name documents by number. Each draft belongs to ann,
      // which is what lets her uploads bind to it.
      auto r = db().InsertPrepared(
          "INSERT INTO tv_documents (id, project_id, title, slug, content_md, status, author_id, "
          "created_at, updated_at) VALUES (?, 1, 'Draft', ?, '', 0, ?, 1714552200, 1714552200)",
          {id, "draft-" + std::to_string(id), userID_});
      ASSERT_TRUE(r.ok()) << r.err.message();
    }
  }

  // An upload of one file with optional form fields.
  Reply upload(const std::string& filename, const std::string& data, const std::string& contentType = "",
               std::vector<Part> fields = {}, const std::string& query = "", tvtest::Headers extra = {}) {
    // The file goes after the other fields, so the server receives kind, document_id and the like
    // ahead of it. Without a given type the part is sent as application/octet-stream.
    fields.push_back({"file", filename, contentType.empty() ? "application/octet-stream" : contentType, data});
    const std::string boundary = "tvboundary7MA4YWxk";
    // The header names the boundary without the leading dashes that multipart() adds in the body;
    // both must come from the same string or the form cannot be split.
    extra.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
    return tvtest::parseReply(
        user_->request("POST", "/api/user/attach/upload" + query, extra, multipart(fields, boundary)));
  }

  // The body may hold just the keys to change: settings left out keep their stored value, which
  // several tests rely on when they save in steps. The CSRF token is needed, as the console
  // refuses the save without it.
  Reply saveSettings(const tv::Value& body) {
    return tvtest::parseReply(admin().request("POST", "/admin/upload-config-save",
                                              {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}},
                                              tv::json::encode(body)));
  }
  Reply adminGet(const std::string& act) { return tvtest::parseReply(admin().get("/admin/" + act)); }
  std::string stored(const std::string& key) {
    auto v = db().GetOnePrepared("SELECT config_value FROM tv_config WHERE config_key = ?", {key});
    // A failed query gives "?", which no expectation asks for, so it cannot pass for an empty
    // setting.
    return v.ok() ? v.value.text() : "?";
  }
  // A record is picked by key, document and project together, since the same content can be
  // attached in several places under one key. Zero stands for no document or no project.
  Reply remove(const std::string& key, int64_t documentID, int64_t projectID) {
    tv::Value body = tv::Value::object({{"attach_key", key}, {"document_id", documentID}, {"project_id", projectID}});
    return tvtest::parseReply(user_->request("POST", "/api/user/attach/delete", {{"Content-Type", "application/json"}},
                                             tv::json::encode(body)));
  }
  // The path of a public file below the server's working directory.
  std::string diskOf(const std::string& publicPath) {
    // Swaps the public prefix for the storage folder: "/attach/2024/01/02/x.txt" becomes
    // "filestore/attachments/2024/01/02/x.txt". The prefix is cut by length without a check, so
    // the argument must start with "/attach/".
    return "filestore/attachments/" + publicPath.substr(std::string("/attach/").size());
  }
  // Cuts off as many characters as base_ has, without comparing them. It fits links built for
  // plain http requests; an https link is one character longer in front and would come out
  // shifted.
  std::string pathOf(const std::string& absolute) { return absolute.substr(base_.size()); }

  int64_t userID_ = 0;
  // Held by pointer because a Browser needs the server at construction, and SetUp makes it after
  // the base class has done its part.
  std::unique_ptr<Browser> user_;
  // Scheme, host and port that absolute links are expected to begin with.
  std::string base_;
};

// The configuration passes through three states, each built on the settings saved before it: local
// storage, the image host without a key, and the image host with one. The order of the blocks
// therefore matters.
TEST_F(AttachServer, ConfigForSignedInUsersOnly) {
  Reply anon = tvtest::parseReply(srv().get("/api/user/attach/config"));
  EXPECT_FALSE(anon.success());
  EXPECT_EQ(anon.message(), "Please sign in first.");

  Reply cfg = tvtest::parseReply(user_->get("/api/user/attach/config"));
  ASSERT_TRUE(cfg.success()) << cfg.http.body;
  tv::Value d = cfg.json.get("data");
  EXPECT_EQ(d.get("driver").text(), "local");
  EXPECT_EQ(d.get("enabled"), tv::Value(true));
  // The default limit in both units: 32 times 1048576 is 33554432.
  EXPECT_EQ(d.get("max_bytes").text(), "33554432");
  EXPECT_EQ(d.get("max_mb").text(), "32");
  EXPECT_EQ(d.get("image_extensions").text(), R"(["bmp","gif","jpeg","jpg","png","svg","webp"])");
  EXPECT_EQ(d.get("video_extensions").size(), 16u);
  EXPECT_EQ(d.get("attach_extensions").size(), 20u);
  EXPECT_FALSE(d.contains("brolac_base"));
  // The second address answers with the very same JSON, compared as a whole.
  EXPECT_EQ(tvtest::parseReply(user_->get("/api/user/brolac/config")).json, cfg.json);
  Reply post = tvtest::parseReply(user_->request("POST", "/api/user/attach/config"));
  EXPECT_FALSE(post.success());

  // The image host selected but without a key: not enabled, the local limit.
  ASSERT_TRUE(saveSettings(tv::Value::object({{"doc_attach_driver", " BROLAC "},
                                              {"brolac_api_base", "https://img.example.org///"},
                                              {"local_attach_max_file_bytes", "2"}}))
                  .success());
  // The driver was saved as " BROLAC " and comes back trimmed and in lower case. The limit was
  // entered in megabytes, so "2" becomes 2 * 1048576 = 2097152 bytes.
  d = tvtest::parseReply(user_->get("/api/user/attach/config")).json.get("data");
  EXPECT_EQ(d.get("driver").text(), "brolac");
  EXPECT_EQ(d.get("enabled"), tv::Value(false));
  EXPECT_EQ(d.get("max_bytes").text(), "2097152");
  EXPECT_FALSE(d.contains("home_url"));
  // A valid image is sent, so the refusal is about the selected driver: this address takes local
  // uploads and does not fall back to local storage while the image host lacks its key.
  Reply refused = upload("a.png", kPNG, "image/png");
  EXPECT_FALSE(refused.success());
  EXPECT_EQ(refused.message(), "Uploads go to another storage right now. Reload the page and try again.");

  // Just the key is sent; the driver and the address come from the save before. That completes the
  // image host, and the address is now reported without its three trailing slashes.
  ASSERT_TRUE(saveSettings(tv::Value::object({{"brolac_api_key", "secret-key"}})).success());
  d = tvtest::parseReply(user_->get("/api/user/attach/config")).json.get("data");
  EXPECT_EQ(d.get("enabled"), tv::Value(true));
  EXPECT_EQ(d.get("brolac_base").text(), "https://img.example.org");
  EXPECT_EQ(d.get("home_url").text(), "https://img.example.org");
}

TEST_F(AttachServer, ImageUploadPayloadRecordAndDelivery) {
  // After C++ escaping the name still holds backslashes and parent steps, and is expected back as
  // "Shot.PNG" with its letter case kept. The kind arrives padded and in capitals and is read as
  // "doc_image".
  Reply up = upload("..\\\\..\\\\Shot.PNG", kPNG, "image/png",
                    {{"kind", "", "", " DOC_IMAGE "}, {"group_id", "", "", "0"}, {"document_id", "", "", "12"}});
  ASSERT_TRUE(up.success()) << up.http.body;
  const tv::Value& p = up.json.get("data");
  // The stored name comes from the content: its MD5 in hex, under the folder of the day, with the
  // extension in lower case. The same hash after "local_" forms the attachment's id.
  const std::string md5 = tv::crypto::md5Hex(kPNG);
  const std::string pub = "/attach/" + today() + "/" + md5 + ".png";
  EXPECT_EQ(p.get("id").text(), "local_" + md5);
  EXPECT_EQ(p.get("filename").text(), "Shot.PNG");
  EXPECT_EQ(p.get("size_bytes").text(), std::to_string(kPNG.size()));
  EXPECT_EQ(p.get("size_human").text(), "70 B");
  EXPECT_EQ(p.get("kind").text(), "doc_image");
  EXPECT_EQ(p.get("is_image"), tv::Value(true));
  EXPECT_EQ(p.get("is_video"), tv::Value(false));
  EXPECT_EQ(p.get("remote_file_id").text(), md5);
  // For an image all of these links are the direct address of the file. The separate document link
  // stays empty, whereas for other files it holds the gateway address.
  for (const char* k :
       {"external_link", "embed_url", "image_url", "direct_link", "thumb_url", "open_url", "file_url", "download_url"})
    EXPECT_EQ(p.get(k).text(), base_ + pub) << k;
  EXPECT_EQ(p.get("doc_link_url").text(), "");

  // The record keeps the site-relative links.
  auto row = db().GetRowPrepared("SELECT * FROM tv_doc_attachments WHERE user_id = ?", {userID_});
  // The query can succeed and still find no row, so both are checked before the row is
  // dereferenced.
  ASSERT_TRUE(row.ok() && row.value);
  // The host and scheme are put in front when an answer is built, so the stored link does not
  // depend on the address used for the upload.
  EXPECT_EQ((*row.value)["external_link"].text(), pub);
  EXPECT_EQ((*row.value)["document_id"].text(), "12");
  EXPECT_EQ((*row.value)["attach_key"].text(), "local_" + md5);

  HttpResponse get = srv().get(pub);
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, kPNG);
  EXPECT_EQ(get.header("Content-Type"), "image/png");
  // A year of immutable caching fits because the address contains the hash of the content: other
  // bytes get another address. The number is 365 * 86400 seconds.
  EXPECT_EQ(get.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(get.header("Content-Security-Policy"),
            "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox");
  EXPECT_EQ(get.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(get.header("Content-Disposition"), "inline; filename=Shot.PNG");

  // Both ends of a byte range count, so 0-3 asks for four bytes; the 70 after the slash is the
  // size of the whole file.
  HttpResponse range = srv().get(pub, {{"Range", "bytes=0-3"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, kPNG.substr(0, 4));
  EXPECT_EQ(range.header("Content-Range"), "bytes 0-3/70");

  HttpResponse head = srv().request("HEAD", pub);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD reports the length a GET would send although its own body is empty.
  EXPECT_EQ(head.header("Content-Length"), "70");
  EXPECT_EQ(head.header("Cache-Control"), get.header("Cache-Control"));

  HttpResponse post = srv().request("POST", pub);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "method");
  // Even a refused method carries the protective headers, so they cannot depend on a file being
  // served.
  EXPECT_EQ(post.header("Content-Security-Policy"), get.header("Content-Security-Policy"));

  // The right hash is not enough: a different extension finds nothing, and neither does a date
  // folder whose month has one digit.
  EXPECT_EQ(srv().get("/attach/" + today() + "/" + md5 + ".gif").status, 404);
  EXPECT_EQ(srv().get("/attach/2024/5/07/" + md5 + ".png").status, 404);

  // The gateway shows an image inline even when asked for a download.
  HttpResponse gw = srv().get("/attach/dl/" + md5 + "?download=1");
  // The gateway was asked with the bare hash, without the "local_" in front, and finds the file
  // that way too.
  EXPECT_EQ(gw.status, 200);
  EXPECT_EQ(gw.body, kPNG);
  EXPECT_EQ(gw.header("Content-Disposition"), "inline; filename=Shot.PNG");

  // The same content again in the same context refreshes the one record.
  ASSERT_TRUE(upload("again.png", kPNG, "image/png", {{"document_id", "", "", "12"}}).success());
  // One record after two uploads, because user, content and document are the same. The list below
  // shows "again.png", so the second upload replaced the name instead of being ignored.
  auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments");
  EXPECT_EQ(n.value.text(), "1");

  // The list shows it with absolute links; another context has its own row.
  Reply list = tvtest::parseReply(user_->get("/api/user/attach/list?document_id=12&scope=doc"));
  ASSERT_TRUE(list.success()) << list.http.body;
  ASSERT_EQ(list.json.get("data").get("items").size(), 1u);
  const tv::Value& item = list.json.get("data").get("items").at(0);
  EXPECT_EQ(item.get("filename").text(), "again.png");
  EXPECT_EQ(item.get("open_url").text(), base_ + pub);
  EXPECT_EQ(list.json.get("data").get("groups").text(), "[]");
}

// A file that is neither image nor video takes a different road from the picture above: its
// document and download links lead to the gateway, which sends it as a download.
TEST_F(AttachServer, ZipThroughTheGatewayAndInfo) {
  // Four signature bytes and 200 of filler make 204 bytes, the "204 B" expected below. The upload
  // is accepted though this is no readable archive.
  const std::string zip = std::string("PK\x03\x04", 4) + std::string(200, 'z');
  // The project is named in the query string here, not in a form field, and must still reach the
  // record.
  Reply up = upload("bundle.zip", zip, "application/zip", {}, "?project_id=7");
  ASSERT_TRUE(up.success()) << up.http.body;
  const std::string md5 = tv::crypto::md5Hex(zip);
  const std::string gateway = base_ + "/attach/dl/local_" + md5;
  EXPECT_EQ(up.json.get("data").get("doc_link_url").text(), gateway);
  EXPECT_EQ(up.json.get("data").get("download_url").text(), gateway);
  EXPECT_EQ(up.json.get("data").get("thumb_url").text(), "");
  auto row = db().GetRowPrepared("SELECT project_id FROM tv_doc_attachments WHERE attach_key = ?", {"local_" + md5});
  ASSERT_TRUE(row.ok() && row.value);
  EXPECT_EQ((*row.value)["project_id"].text(), "7");

  HttpResponse dl = srv().get("/attach/dl/local_" + md5);
  EXPECT_EQ(dl.status, 200);
  EXPECT_EQ(dl.body, zip);
  EXPECT_EQ(dl.header("Content-Type"), "application/zip");
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=bundle.zip");
  EXPECT_EQ(dl.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(srv().get("/attach/dl/local_" + md5 + "/").body, zip) << "a trailing slash finds the same file";

  // Two ways to ask for the same facts: the gateway with format=json in any letter case, and the
  // info address. Both have to agree on every field checked.
  for (const std::string& target : {"/attach/dl/local_" + md5 + "?format=JSON", "/api/attach/info/local_" + md5}) {
    Reply info = tvtest::parseReply(srv().get(target));
    ASSERT_TRUE(info.success()) << target << ": " << info.http.body;
    const tv::Value& d = info.json.get("data");
    EXPECT_EQ(d.get("attach_key").text(), "local_" + md5);
    EXPECT_EQ(d.get("filename").text(), "bundle.zip");
    EXPECT_EQ(d.get("size_human").text(), "204 B");
    EXPECT_EQ(d.get("is_local"), tv::Value(true));
    EXPECT_EQ(d.get("gateway_url").text(), gateway);
    // The info answer adds download=1 to the gateway address, while the upload's own answer gives
    // the address without it.
    EXPECT_EQ(d.get("download_url").text(), gateway + "?download=1");
    EXPECT_EQ(d.get("file_url").text(), base_ + "/attach/" + today() + "/" + md5 + ".zip");
    EXPECT_EQ(d.get("page_url").text(), "");
    EXPECT_EQ(d.get("open_url").text(), "");
  }
  // An Accept header for JSON turns the gateway's answer into the info reply.
  Reply accept = tvtest::parseReply(srv().get("/attach/dl/local_" + md5, {{"Accept", "application/json"}}));
  EXPECT_TRUE(accept.success());
  // An explicit download=1 wins over the Accept header, so the bytes are sent and not the JSON.
  EXPECT_EQ(srv().get("/attach/dl/local_" + md5 + "?download=1", {{"Accept", "application/json"}}).body, zip);

  // This key has the proper shape but no record, which gives "not found"; an empty key gets a
  // message of its own.
  Reply unknown = tvtest::parseReply(srv().get("/api/attach/info/local_ffffffffffffffffffffffffffffffff"));
  EXPECT_FALSE(unknown.success());
  EXPECT_EQ(unknown.message(), "Attachment not found");
  EXPECT_EQ(tvtest::parseReply(srv().get("/api/attach/info/")).message(), "attach_key required");
  EXPECT_EQ(srv().get("/attach/dl/nothing-here").status, 404);
  EXPECT_EQ(srv().request("POST", "/attach/dl/local_" + md5).status, 405);
}

TEST_F(AttachServer, LinksFollowTheRequestSchemeAndUnknownKindsAreAttachments) {
  // The kind is one the server does not know, and the proxy header says "HTTPS" in capitals. The
  // first must fall back to "doc_attachment", the second must still turn the links to https.
  Reply up =
      upload("plan.txt", "plan", "text/plain", {{"kind", "", "", "other"}}, "", {{"X-Forwarded-Proto", "HTTPS"}});
  ASSERT_TRUE(up.success()) << up.http.body;
  const tv::Value& p = up.json.get("data");
  EXPECT_EQ(p.get("kind").text(), "doc_attachment");
  EXPECT_TRUE(tv::str::hasPrefix(p.get("open_url").text(), "https://127.0.0.1:")) << p.get("open_url").text();
  EXPECT_TRUE(tv::str::hasPrefix(p.get("doc_link_url").text(), "https://127.0.0.1:"));
  // The fallback has to reach the record too, not just the answer.
  auto row = db().GetRowPrepared("SELECT kind FROM tv_doc_attachments WHERE attach_key = ?", {p.get("id").text()});
  ASSERT_TRUE(row.ok() && row.value);
  EXPECT_EQ((*row.value)["kind"].text(), "doc_attachment");
  // A known kind is held to its own list of extensions: a .txt file passes as an attachment but
  // not as a video.
  Reply plain = upload("plan2.txt", "plan2", "text/plain", {{"kind", "", "", "doc_video"}});
  EXPECT_FALSE(plain.success()) << "txt is no video extension";
  HttpResponse head = srv().request("HEAD", "/attach/dl/" + p.get("id").text());
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Disposition"), "attachment; filename=plan.txt");
}

TEST_F(AttachServer, UploadRefusals) {
  // One megabyte is 1048576 bytes. The row of 1048577 is thus one byte too large, and the upload
  // after the loop is exactly at the limit.
  ASSERT_TRUE(saveSettings(tv::Value::object({{"local_attach_max_file_bytes", "1"}})).success());
  // The message tells which check spoke. The two PDF rows differ just in the claimed type: with
  // application/pdf the type is refused as no image, and with image/png the extension is what
  // fails.
  struct Case {
    const char* name;
    std::string filename, contentType, data, kind, message;
  } cases[] = {
      {"pdf as image", "a.pdf", "application/pdf", "%PDF-1.4", "doc_image", "Only images can be uploaded here."},
      {"pdf claiming png", "a.pdf", "image/png", "%PDF-1.4", "doc_image", "This file type is not allowed."},
      {"empty", "a.txt", "text/plain", "", "", "Invalid request."},
      {"limit + 1", "big.txt", "text/plain", std::string(1048577, 'x'), "",
       "The file is larger than the upload limit."},
      {"no extension", "README", "text/plain", "hi", "", "This file type is not allowed."},
      {"video as attachment", "clip.mp4", "video/mp4", "....", "doc_attachment", "This file type is not allowed."},
  };
  for (const Case& c : cases) {
    std::vector<Part> fields;
    // An empty kind means that the field is not sent at all, which differs from sending it empty.
    if (!c.kind.empty()) fields.push_back({"kind", "", "", c.kind});
    Reply r = upload(c.filename, c.data, c.contentType, fields);
    EXPECT_FALSE(r.success()) << c.name;
    EXPECT_EQ(r.message(), c.message) << c.name;
  }
  EXPECT_TRUE(upload("exact.txt", std::string(1048576, 'y'), "text/plain").success()) << "exactly the limit";
  auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments");
  // The single record is the upload of exactly the limit; the refused rows added none.
  EXPECT_EQ(n.value.text(), "1") << "refusals store nothing";

  // A body beyond the limit and its overhead is refused before it is read,
  // naming the configured file limit (not the body's, which has room for the
  // form around the file).
  const std::string boundary = "tvboundary7MA4YWxk";
  // The body carries 3 * 1048576 bytes against a limit of one megabyte, too much even with room
  // for the form. The row one byte over the limit fitted that room and was turned down by the
  // check of the file instead.
  HttpResponse big =
      user_->request("POST", "/api/user/attach/upload", {{"Content-Type", "multipart/form-data; boundary=" + boundary}},
                     multipart({{"file", "huge.txt", "text/plain", std::string(3 << 20, 'h')}}, boundary));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(tvtest::parseReply(big).message(), "The file is too large: files may be up to 1 MB.");

  // The request has neither session nor form, and the answer is about signing in, so that check
  // comes before the form is looked at.
  Reply anon = tvtest::parseReply(srv().request("POST", "/api/user/attach/upload"));
  EXPECT_EQ(anon.message(), "Please sign in first.");
}

// An upload names only a document its uploader may edit: another user's
// document and a missing one are refused, and nothing is stored for them.
TEST_F(AttachServer, UploadsBindOnlyToDocumentsTheUploaderMayEdit) {
  int64_t bob = addUser("bob", "bob@example.com", bcrypt("Bob#Pass1"));
  // Adds a published document by the given author and returns its id. It uses EXPECT because
  // ASSERT returns without a value and cannot stand in a function that gives one back.
  auto docOf = [&](int64_t author) {
    auto r = db().InsertPrepared(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, status, author_id, "
        "created_at, updated_at) VALUES (1, 'T', ?, 'x', 1, ?, 1714552200, 1714552200)",
        {"doc-of-" + std::to_string(author), author});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  };
  const int64_t own = docOf(userID_), others = docOf(bob);
  // Zero means that no document is named, which is allowed; an id that no document has is refused
  // just like somebody else's.
  struct Case {
    const char* name;
    int64_t documentID;
    bool allowed;
  } cases[] = {
      {"no document", 0, true},
      {"own document", own, true},
      {"another user's document", others, false},
      {"missing document", 99999999, false},
  };
  for (const Case& c : cases) {
    // The content is the row's name, so each upload has its own hash and none can be taken for a
    // repeat of another.
    Reply r = upload(std::string("n") + std::to_string(c.documentID) + ".txt", c.name, "text/plain",
                     {{"document_id", "", "", std::to_string(c.documentID)}});
    EXPECT_EQ(r.success(), c.allowed) << c.name << ": " << r.http.body;
    if (!c.allowed) {
      EXPECT_EQ(r.message(), "You do not have permission to do this.") << c.name;
    }
    // Every row has a different document id, so the count is that row's own. The upload without a
    // document is recorded under id 0.
    auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments WHERE document_id = ?", {c.documentID});
    EXPECT_EQ(n.value.text(), c.allowed ? "1" : "0") << c.name;
  }
}

TEST_F(AttachServer, ActiveContentIsOnlyEverADownload) {
  // An SVG image may carry script that would run on the site's own origin if a browser opened it
  // as a page.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  Reply up = upload("logo.svg", svg, "image/svg+xml");
  ASSERT_TRUE(up.success()) << up.http.body;
  const std::string pub = pathOf(up.json.get("data").get("open_url").text());
  // Both roads to the file must force the download, the direct address as well as the gateway. The
  // PNG, by contrast, is served inline.
  for (const std::string& target : {pub, "/attach/dl/local_" + tv::crypto::md5Hex(svg)}) {
    HttpResponse h = srv().get(target);
    EXPECT_EQ(h.status, 200) << target;
    EXPECT_EQ(h.header("Content-Type"), "image/svg+xml") << target;
    EXPECT_EQ(h.header("Content-Disposition"), "attachment; filename=logo.svg") << target;
    EXPECT_EQ(h.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(tv::str::contains(h.header("Content-Security-Policy"), "sandbox")) << target;
  }

  // The saved list replaces the attachment extensions, so html and xml get past the upload and the
  // rules of delivery can be tested by themselves.
  ASSERT_TRUE(saveSettings(tv::Value::object({{"doc_attach_allowed_extensions", "txt,html,xml"}})).success());
  const std::string html = "<html><body><script>document.cookie</script></body></html>";
  for (const char* name : {"page.html", "page.xml", "page.txt"}) {
    // The name is added to the content to give each file its own hash and record. All three claim
    // text/html, which must not decide the type they are served with.
    Reply r = upload(name, html + name, "text/html");
    ASSERT_TRUE(r.success()) << name << ": " << r.http.body;
    HttpResponse h = srv().get(pathOf(r.json.get("data").get("file_url").text()));
    EXPECT_EQ(h.status, 200) << name;
    EXPECT_FALSE(tv::str::contains(h.header("Content-Type"), "html")) << name << ": " << h.header("Content-Type");
    EXPECT_FALSE(tv::str::contains(h.header("Content-Type"), "xml")) << name;
    // Plain text may be shown in the browser, so no download is demanded for the .txt file.
    if (std::string(name) != "page.txt") {
      EXPECT_TRUE(tv::str::hasPrefix(h.header("Content-Disposition"), "attachment")) << name;
    }
  }
  // A stored file that no record names is not served; once a record names
  // it, it still gets no HTML type.
  const std::string orphanPath = "/attach/2024/01/02/0123456789abcdef0123456789abcdef.html";
  // Writing straight into the storage folder goes round the upload, so the file exists without a
  // record.
  srv().writeFile("filestore/attachments/2024/01/02/0123456789abcdef0123456789abcdef.html", html);
  EXPECT_EQ(srv().get(orphanPath).status, 404);
  // The record names the file by its path in embed_url and by its hash, and leaves the filename
  // empty. That is enough for the file to be served.
  ASSERT_TRUE(db().InsertPrepared("INSERT INTO tv_doc_attachments (user_id, driver, attach_key, filename, status, "
                                  "remote_file_id, embed_url) VALUES (?, 'local', ?, '', 1, ?, ?)",
                                  {userID_, "local_0123456789abcdef0123456789abcdef",
                                   "0123456789abcdef0123456789abcdef", orphanPath})
                  .ok());
  HttpResponse orphan = srv().get(orphanPath);
  EXPECT_EQ(orphan.status, 200);
  EXPECT_EQ(orphan.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(tv::str::hasPrefix(orphan.header("Content-Disposition"), "attachment"));
}

// Equal content in documents 10 and 11 makes two records with one key and one file on disk. The
// deletes below check that the file goes with the second record and not with the first.
TEST_F(AttachServer, SharedFileStaysUntilItsLastRecordGoes) {
  const std::string data = "shared bytes";
  Reply a = upload("notes.txt", data, "text/plain", {{"document_id", "", "", "10"}});
  Reply b = upload("notes.txt", data, "text/plain", {{"document_id", "", "", "11"}});
  ASSERT_TRUE(a.success() && b.success());
  const std::string key = a.json.get("data").get("id").text();
  const std::string pub = pathOf(a.json.get("data").get("file_url").text());
  ASSERT_TRUE(srv().fileExists(diskOf(pub)));

  // Another user's delete removes nothing.
  int64_t bob = addUser("bob", "bob@example.com", bcrypt("Bob#Pass1"));
  // A separate browser keeps bob's session apart from ann's.
  Browser other(srv());
  other.signInAs(seedSession(bob, "bob"));
  Reply foreign =
      tvtest::parseReply(other.request("POST", "/api/user/attach/delete", {{"Content-Type", "application/json"}},
                                       R"({"attach_key":")" + key + R"(","document_id":10})"));
  EXPECT_FALSE(foreign.success());
  // The answer does not say that the attachment exists and belongs to somebody else.
  EXPECT_EQ(foreign.message(), "Invalid request.");

  Reply first = remove(key, 10, 0);
  EXPECT_TRUE(first.success()) << first.http.body;
  EXPECT_TRUE(srv().fileExists(diskOf(pub))) << "another record still names the file";
  EXPECT_EQ(srv().get(pub).status, 200);
  // The key still has a record under document 11, yet this delete fails: the document is part of
  // the match, so repeating a delete cannot take another document's record.
  EXPECT_FALSE(remove(key, 10, 0).success()) << "already gone";

  Reply last = remove(key, 11, 0);
  EXPECT_TRUE(last.success()) << last.http.body;
  EXPECT_FALSE(srv().fileExists(diskOf(pub)));
  EXPECT_EQ(srv().get(pub).status, 404);
  EXPECT_EQ(tvtest::parseReply(srv().get("/api/attach/info/" + key)).message(), "Attachment not found");

  // A delete is not carried out by GET, though the user is signed in.
  EXPECT_FALSE(tvtest::parseReply(user_->get("/api/user/attach/delete")).success());
  Reply huge =
      tvtest::parseReply(user_->request("POST", "/api/user/attach/delete", {{"Content-Type", "application/json"}},
                                        R"({"attach_key":"x","pad":")" + std::string(17000, 'p') + "\"}"));
  // A body padded with 17000 characters gets the same general message as bob's attempt.
  EXPECT_EQ(huge.message(), "Invalid request.");
}

// The stored file and its record succeed or fail together: an upload whose
// record cannot be written leaves no file of its own content behind (and
// keeps one another record names), and a name longer than the column is cut
// to fit instead of failing the record.
TEST_F(AttachServer, FileAndRecordSucceedOrFailTogether) {
  std::string stem;
  for (int i = 0; i < 200; ++i) stem += "\xc3\xa9";  // two bytes each
  stem += std::string(99, 'n') + "\xff";             // and one that is no UTF-8: 300 characters
  Reply longName = upload(stem + ".txt", "long name", "text/plain");
  ASSERT_TRUE(longName.success()) << longName.http.body;
  const std::string name = longName.json.get("data").get("filename").text();
  // The limit counts characters, not bytes. Cutting the end of the stem leaves 251 characters, 200
  // two-byte ones and 51 times "n", and ".txt" brings them to 255, which is 455 bytes. The cut
  // must not split a character, and the extension has to survive.
  EXPECT_EQ(tv::str::runeCount(name), 255u);
  EXPECT_TRUE(tv::str::validUTF8(name));
  EXPECT_TRUE(tv::str::hasSuffix(name, "n.txt")) << name;
  auto stored = db().GetOnePrepared("SELECT filename FROM tv_doc_attachments WHERE attach_key = ?",
                                    {longName.json.get("data").get("id").text()});
  // The name in the answer is the shortened one from the record, not the name that was sent.
  EXPECT_EQ(stored.value.text(), name);
  EXPECT_EQ(srv().get(pathOf(longName.json.get("data").get("file_url").text())).status, 200);

  const std::string shared = "named by another record";
  // This record is written before the constraint is added, so the second row of the table below
  // has bytes that something else names.
  ASSERT_TRUE(upload("shared.txt", shared, "text/plain").success());
  // From here on no record of document 99 can be written.
  ASSERT_TRUE(
      db().UpdatePrepared("ALTER TABLE tv_doc_attachments ADD CONSTRAINT tv_test_no_99 CHECK (document_id <> 99)")
          .ok());
  // Document 99 is a draft of ann's, so both uploads pass the permission check and fail at the
  // insert. What differs is whether an older record names the same bytes, and that decides if the
  // file stays.
  struct Case {
    std::string content;
    bool fileStays;
  } cases[] = {{"nobody names these bytes", false}, {shared, true}};
  for (const Case& c : cases) {
    const std::string md5 = tv::crypto::md5Hex(c.content);
    Reply r = upload("c.txt", c.content, "text/plain", {{"document_id", "", "", "99"}});
    EXPECT_FALSE(r.success()) << c.content;
    EXPECT_EQ(r.message(), "The file was received but could not be recorded. Please try again.");
    // The expected path is worked out from the content, because a failed upload gives no link to
    // follow.
    const std::string pub = "/attach/" + today() + "/" + md5 + ".txt";
    // The folder, the direct address and the gateway must agree: a file left on disk but not
    // served, or the reverse, would fail here.
    EXPECT_EQ(srv().fileExists(diskOf(pub)), c.fileStays) << c.content;
    EXPECT_EQ(srv().get(pub).status, c.fileStays ? 200 : 404) << c.content;
    EXPECT_EQ(srv().get("/attach/dl/" + md5).status, c.fileStays ? 200 : 404) << c.content;
  }

  // With the records table gone no record can be written, and none can ever
  // name the file: the upload takes its file with it.
  ASSERT_TRUE(db().UpdatePrepared("DROP TABLE tv_doc_attachments").ok());
  // New content is needed, since bytes stored earlier in this test could leave a file behind. This
  // block stays last because the records table is gone for the rest of the test.
  const std::string orphan = "no table to record these bytes";
  Reply r = upload("o.txt", orphan, "text/plain");
  EXPECT_FALSE(r.success());
  EXPECT_EQ(r.message(), "The file was received but could not be recorded. Please try again.");
  EXPECT_FALSE(srv().fileExists(diskOf("/attach/" + today() + "/" + tv::crypto::md5Hex(orphan) + ".txt")));
}

// Content is stored once, in the folder of the day it first came; copies in
// other day folders (left by earlier versions) go with its last record, and
// none of them is served after that.
TEST_F(AttachServer, OneCopyPerContentAndNoneAfterTheLastRecord) {
  const std::string data = "the same bytes on two days";
  const std::string md5 = tv::crypto::md5Hex(data);
  const std::string earlier = "/attach/2024/01/02/" + md5 + ".txt";
  // The copy lies in an old day folder before any record names it, as if stored on that day.
  srv().writeFile(diskOf(earlier), data);
  Reply first = upload("a.txt", data, "text/plain", {{"document_id", "", "", "1"}});
  ASSERT_TRUE(first.success()) << first.http.body;
  // The upload finds the existing copy by its hash and links to it, so the address carries the old
  // date and not today's.
  EXPECT_EQ(pathOf(first.json.get("data").get("file_url").text()), earlier);
  const std::string todays = "/attach/" + today() + "/" + md5 + ".txt";
  EXPECT_FALSE(srv().fileExists(diskOf(todays))) << "no second copy";

  // The copies differ in day and one also in extension, so the cleanup has to go by the hash and
  // not by the path in the record.
  const std::vector<std::string> copies = {earlier, todays, "/attach/2023/12/31/" + md5 + ".txt",
                                           "/attach/2023/12/31/" + md5 + ".bin"};
  for (const std::string& c : copies) srv().writeFile(diskOf(c), data);
  // A second record under document 2 lets the first delete leave one behind, so the copies can be
  // checked both before and after the last one goes.
  ASSERT_TRUE(upload("b.txt", data, "text/plain", {{"document_id", "", "", "2"}}).success());
  const std::string key = "local_" + md5;
  ASSERT_TRUE(remove(key, 1, 0).success());
  for (const std::string& c : copies) EXPECT_TRUE(srv().fileExists(diskOf(c))) << c << " has a record left";
  EXPECT_EQ(srv().get(earlier).status, 200);

  ASSERT_TRUE(remove(key, 2, 0).success());
  for (const std::string& c : copies) {
    EXPECT_FALSE(srv().fileExists(diskOf(c))) << c;
    EXPECT_EQ(srv().get(c).status, 404) << c;
  }
  // With and without the "local_" prefix, the gateway must not find the content through a leftover
  // copy.
  for (const std::string& target : {"/attach/dl/" + key, "/attach/dl/" + md5}) {
    EXPECT_EQ(srv().get(target).status, 404) << target;
  }
  EXPECT_EQ(tvtest::parseReply(srv().get("/api/attach/info/" + key)).message(), "Attachment not found");
}

// Keys that differ only in letter case are other users' attachments.
TEST_F(AttachServer, KeysCompareExactly) {
  int64_t bob = addUser("bob", "bob@example.com", bcrypt("Bob#Pass1"));
  // The keys become f_abc for ann and f_ABC for bob. The driver is the image host, so each record
  // holds just an outside link, and that link shows which of the two was found.
  for (const auto& [user, id] : {std::pair{userID_, std::string("abc")}, std::pair{bob, std::string("ABC")}}) {
    ASSERT_TRUE(db().InsertPrepared("INSERT INTO tv_doc_attachments (user_id, driver, attach_key, filename, status, "
                                    "external_link) VALUES (?, 'brolac', ?, ?, 1, ?)",
                                    {user, "f_" + id, id + ".pdf", "https://files.example/" + id + ".pdf"})
                    .ok());
  }
  for (const std::string id : {"abc", "ABC"}) {
    HttpResponse h = srv().get("/attach/dl/f_" + id + "?download=1");
    // Nothing is stored locally for these records, so the gateway redirects to the link in the
    // record.
    EXPECT_EQ(h.status, 302) << id;
    EXPECT_EQ(h.header("Location"), "https://files.example/" + id + ".pdf");
    Reply info = tvtest::parseReply(srv().get("/api/attach/info/f_" + id));
    EXPECT_EQ(info.json.get("data").get("filename").text(), id + ".pdf");
  }
  // A key that matches no record exactly finds nothing, even when the difference is the case of
  // its first letter.
  EXPECT_EQ(srv().get("/attach/dl/F_abc?download=1").status, 404);
  // Ann's delete of the key in its other case finds nothing of bob's.
  EXPECT_FALSE(remove("f_ABC", 0, 0).success());
  // Both records remain, so the refused delete touched neither user's.
  EXPECT_EQ(db().GetOnePrepared("SELECT COUNT(*) FROM tv_doc_attachments").value.text(), "2");
}

// A file counts as used when a document mentions its key or its name. The index is built by
// calling the library on the test database directly, with no request to the server.
TEST_F(AttachServer, ReferencedByNameOrByADraft) {
  Reply up = upload("quarterly-figures.pdf", "%PDF-1.4 figures", "application/pdf");
  ASSERT_TRUE(up.success()) << up.http.body;
  auto p =
      db().InsertPrepared("INSERT INTO tv_projects (user_id, name, slug, status) VALUES (?, 'P', 'p', 1)", {userID_});
  ASSERT_TRUE(p.ok()) << p.err.message();
  // The published document mentions the file by name alone, and the draft holds a gateway link
  // whose key has no attachment record. Each can therefore prove one way of matching.
  ASSERT_TRUE(db().InsertPrepared("INSERT INTO tv_documents (project_id, title, slug, content_md, status) VALUES "
                                  "(?, 'Report', 'report', 'See quarterly-figures.pdf for the numbers.', 1), "
                                  "(?, 'Draft', 'draft', '/attach/dl/local_dr4ft', 0)",
                                  {p.value, p.value})
                  .ok());
  auto dbPtr = mysql_->db();
  auto site = tv::attach::buildReferenceIndex(dbPtr);
  ASSERT_TRUE(site.ok()) << site.err.message();
  EXPECT_TRUE(site.value.isReferenced(up.json.get("data").get("id").text(), "quarterly-figures.pdf"));
  // Either half is enough: the name without a key here, and the key without a name in the next
  // check.
  EXPECT_TRUE(site.value.isReferenced("", "quarterly-figures.pdf"));
  EXPECT_TRUE(site.value.isReferenced("local_dr4ft", "")) << "a draft keeps its files, as the deletion keeps them";
  tv::data::documents::AttachmentListFilter ofUser;
  ofUser.userID = userID_;
  ofUser.status.reset();
  tv::attach::IDSelection sel = tv::attach::selectAttachmentIDs(dbPtr, ofUser, site.value, "referenced");
  // Ann has one attachment record, the PDF. The key in the draft adds nothing to the counts,
  // because the selection goes through records and not through links.
  EXPECT_EQ(sel.ids.size(), 1u);
  EXPECT_EQ(sel.referenced, 1);
  EXPECT_EQ(sel.unreferenced, 0);
}

// The settings are changed step by step, and later checks lean on what earlier saves left behind,
// so the blocks cannot be reordered freely.
TEST_F(AttachServer, UploadSettingsScreen) {
  HttpResponse page = admin().get("/admin/upload-config");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(tv::str::contains(page.body, "data-upload-config"));

  Reply fresh = adminGet("upload-config-get");
  ASSERT_TRUE(fresh.success()) << fresh.http.body;
  const tv::Value& d0 = fresh.json.get("data");
  EXPECT_EQ(d0.get("doc_attach_driver").text(), "local");
  EXPECT_EQ(d0.get("local_attach_max_file_bytes").text(), "32");
  EXPECT_EQ(d0.get("brolac_max_file_bytes").text(), "32");
  EXPECT_EQ(d0.get("brolac_api_key").text(), "");
  // The flag appears once a key is stored; before that it is absent, not false.
  EXPECT_FALSE(d0.contains("brolac_api_key_set"));
  EXPECT_EQ(d0.get("doc_image_allowed_extensions").text(), "bmp,gif,jpeg,jpg,png,svg,webp");
  EXPECT_EQ(d0.get("local_path_pattern").text(), "YYYY/mm/dd/{md5hash}.ext");
  EXPECT_EQ(d0.get("brolac_ready"), tv::Value(false));

  // One save with awkward input for each rule: an unknown driver, a decimal comma, spaces around
  // the key, a full-width comma between extensions, an empty list and a key that is no setting.
  Reply saved = saveSettings(tv::Value::object({{"doc_attach_driver", "S3"},
                                                {"local_attach_max_file_bytes", "1,5"},
                                                {"brolac_api_key", " the-key "},
                                                {"brolac_api_base", "https://h.example/"},
                                                {"doc_image_allowed_extensions", "JPG\xEF\xBC\x8C png"},
                                                {"doc_video_allowed_extensions", ""},
                                                {"unknown_key", "x"}}));
  ASSERT_TRUE(saved.success()) << saved.http.body;
  EXPECT_EQ(saved.message(), "Upload settings saved.");
  // The unknown driver "S3" falls back to local storage.
  EXPECT_EQ(stored("doc_attach_driver"), "local");
  // "1,5" is read as 1.5 megabytes: 1.5 * 1048576 = 1572864 bytes.
  EXPECT_EQ(stored("local_attach_max_file_bytes"), "1572864");
  EXPECT_EQ(stored("brolac_api_key"), "the-key");
  // The trailing slash is stored as typed; it is the upload configuration for users that leaves it
  // out.
  EXPECT_EQ(stored("brolac_api_base"), "https://h.example/");
  EXPECT_EQ(stored("doc_image_allowed_extensions"), "jpg,png");
  // An empty list does not forbid all videos, it brings back the default extensions.
  EXPECT_EQ(stored("doc_video_allowed_extensions"),
            "mp4,webm,mov,mkv,avi,m4v,ogv,wmv,flv,mpeg,mpg,3gp,3g2,ts,m2ts,f4v");
  EXPECT_EQ(stored("unknown_key"), "");

  Reply masked = adminGet("upload-config-get");
  const tv::Value& d1 = masked.json.get("data");
  EXPECT_EQ(d1.get("brolac_api_key").text(), "***");
  EXPECT_EQ(d1.get("brolac_api_key_set"), tv::Value(true));
  // The whole answer is searched, so the key may not slip out under another field either.
  EXPECT_FALSE(tv::str::contains(masked.http.body, "the-key"));
  EXPECT_EQ(d1.get("local_attach_max_file_bytes").text(), "1.50");
  // Ready means that the address and the key are present; the driver in use is still local.
  EXPECT_EQ(d1.get("brolac_ready"), tv::Value(true));

  // The mask and the empty text keep the key; __CLEAR__ empties it.
  for (const char* keep : {"***", ""}) {
    // The screen gets the mask in place of the key, so saving the form unchanged sends the mask
    // back. Storing it would destroy the real key.
    ASSERT_TRUE(saveSettings(tv::Value::object({{"brolac_api_key", keep}})).success());
    EXPECT_EQ(stored("brolac_api_key"), "the-key") << keep;
  }
  ASSERT_TRUE(
      saveSettings(tv::Value::object({{"brolac_api_key", "__CLEAR__"}, {"doc_attach_driver", " BROLAC "}})).success());
  EXPECT_EQ(stored("brolac_api_key"), "");
  EXPECT_EQ(stored("doc_attach_driver"), "brolac");
  // The driver is now the image host and its key has just been cleared, so the test has to report
  // what is missing.
  Reply test = adminGet("upload-config-test");
  EXPECT_FALSE(test.success());
  EXPECT_EQ(test.message(), "The image host needs its address and API key.");

  // Refusals: an early failure keeps what was stored before it.
  Reply bad = saveSettings(tv::Value::object({{"doc_attach_driver", "local"}, {"local_attach_max_file_bytes", "x"}}));
  EXPECT_FALSE(bad.success());
  EXPECT_EQ(bad.message(), "invalid MB format");
  // The driver was "brolac" before this save and is "local" after it, although the save failed on
  // the size. Settings are written one after another and not undone.
  EXPECT_EQ(stored("doc_attach_driver"), "local");
  // The bodies are raw JSON text, so that a number in place of a string and a list in place of an
  // object can be sent as well.
  struct Refusal {
    std::string body;
    std::string message;
  } refusals[] = {
      {R"({"local_attach_max_file_bytes":"-1"})", "MB must be non-negative"},
      {R"({"local_attach_max_file_bytes":"1e20"})", "value too large"},
      {R"({"local_attach_max_file_bytes":""})", "invalid MB value"},
      {R"({"brolac_folder_id":7})", "Failed to parse parameters."},
      {R"(["x"])", "Failed to parse parameters."},
  };
  for (const Refusal& r : refusals) {
    Reply got =
        tvtest::parseReply(admin().request("POST", "/admin/upload-config-save",
                                           {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}}, r.body));
    EXPECT_FALSE(got.success()) << r.body;
    EXPECT_EQ(got.message(), r.message) << r.body;
  }
  // The number was turned down while the body was read, so nothing was stored for it.
  EXPECT_EQ(stored("brolac_folder_id"), "");
  EXPECT_EQ(tvtest::parseReply(admin().get("/admin/upload-config-save")).message(), "Invalid request method.");
  // Without the security token the save is refused by the console's gate.
  HttpResponse noToken = admin().request("POST", "/admin/upload-config-save", {{"Content-Type", "application/json"}},
                                         R"({"doc_attach_driver":"brolac"})");
  // The stored value is the proof here: the request asked for "brolac", and the driver is still
  // "local".
  EXPECT_EQ(stored("doc_attach_driver"), "local") << noToken.status;
  // A user who is not the administrator gets nothing.
  HttpResponse asUser = user_->get("/admin/upload-config-get");
  // The check is for the absence of a success and not for a certain status, so it holds however
  // the console turns the user away.
  EXPECT_FALSE(tv::str::contains(asUser.body, "\"success\":true")) << asUser.body;

  ASSERT_TRUE(saveSettings(tv::Value::object({{"doc_attach_driver", "local"}})).success());
  Reply local = adminGet("upload-config-test");
  ASSERT_TRUE(local.success()) << local.http.status << " " << local.http.body.substr(0, 300);
  EXPECT_EQ(local.json.get("data").get("public_prefix").text(), "/attach/");
  // The limit is still the 1572864 bytes saved above, as the refused saves left it alone. This
  // answer gives whole megabytes, so 1.5 appears as 1.
  EXPECT_EQ(local.json.get("data").get("max_mb").text(), "1");
}

}  // namespace
