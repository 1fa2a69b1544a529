// The image-hosting client: the envelope and its flexible data, the readers
// of a file record, the links at the service, the requests as the service
// receives them (against the fake on 127.0.0.1), and the upload-URL rule.
#include <gtest/gtest.h>

#include "attach/fake_imagehost.h"
#include "attach/imagehost.h"
#include "base/json.h"
#include "netclient/address.h"
#include "netclient/client.h"

namespace ih = tv::attach::imagehost;
using tvtest::FakeAnswer;
using tvtest::FakeImageHost;
using tvtest::FakeRequest;

namespace {

// Checks the image-host client from plain functions up to real requests. Envelopes, file records
// and links are tested as direct calls: mapOf turns JSON text into the map a reader takes, and the
// reader's FileResult is what the preview and embed links are built from. The later tests run a
// fake service, set the answer for a path before each call and then look at the requests it
// recorded. Those are read by position, so their indexes depend on the order of the calls above
// them.
tv::Map mapOf(const std::string& jsonText) {
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(jsonText, v)) << jsonText;
  return v.isMap() ? v.asMap() : tv::Map{};
}

TEST(ImageHostEnvelope, DecodesFlexibleDataAndRefusesWrongTypes) {
  struct Case {
    const char* body;
    bool ok;
    const char* dataJSON;  // "" = no map
  };
  // Data that is not a map is wrapped in one, under a key chosen by its type: text under message,
  // a list under items, a number or boolean under value. Null and absent data both give no map. A
  // wrong type in success, error_code or message fails the whole decode, so "true" as text is no
  // success.
  const Case cases[] = {
      {R"({"success":true,"data":"hello"})", true, R"({"message":"hello"})"},
      {R"({"success":true,"data":[1,2]})", true, R"({"items":[1,2]})"},
      {R"({"success":true,"data":5})", true, R"({"value":5})"},
      {R"({"success":true,"data":false})", true, R"({"value":false})"},
      {R"({"success":true,"data":null})", true, ""},
      {R"({"success":true})", true, ""},
      {R"({"success":true,"data":{"a":"b"}})", true, R"({"a":"b"})"},
      {R"({"success":"true"})", false, ""},
      {R"({"success":true,"error_code":"7"})", false, ""},
      {R"({"success":true,"message":3})", false, ""},
      {"<html>oops</html>", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    auto env = ih::decodeEnvelope(c.body);
    EXPECT_EQ(env.ok(), c.ok) << c.body;
    // A refused body was expected to be refused, and it has no envelope to look into.
    if (!env.ok()) continue;
    if (std::string(c.dataJSON).empty()) {
      EXPECT_FALSE(env.value.data.has_value()) << c.body;
    } else {
      ASSERT_TRUE(env.value.data.has_value()) << c.body;
      EXPECT_EQ(tv::json::encode(tv::Value(*env.value.data)), c.dataJSON) << c.body;
    }
  }
}

TEST(ImageHostReaders, MapStrReadsNumbersTextsAndSkipsBlanks) {
  // Keys are tried in the order given, and a blank, null or missing one passes the turn on: of
  // blank, n, missing and t, only t yields a text, trimmed to x. A whole number written as 2.0
  // loses its fraction.
  tv::Map m = mapOf(R"({"i":123,"f":1.5,"w":2.0,"blank":"  ","t":" x ","b":true,"n":null})");
  EXPECT_EQ(ih::mapStr(&m, {"i"}), "123");
  EXPECT_EQ(ih::mapStr(&m, {"f"}), "1.5");
  EXPECT_EQ(ih::mapStr(&m, {"w"}), "2");
  EXPECT_EQ(ih::mapStr(&m, {"blank", "n", "missing", "t"}), "x");
  EXPECT_EQ(ih::mapStr(&m, {"b"}), "true");
  EXPECT_EQ(ih::mapStr(nullptr, {"i"}), "");
}

TEST(ImageHostReaders, MergeResultFallbacks) {
  // The file id from download_url's id, the slug from page_url.
  tv::Map a = mapOf(R"({"download_url":"https://h/api.html?act=file-download&id=77","page_url":"https://h/detail/abc",
                        "size":12.9,"is_image":"yes","thumbnail_api_200":"/t/200"})");
  // Nothing here names the file id or the slug directly: 77 comes from the id parameter of
  // download_url, and abc is what follows /detail/ in page_url.
  ih::FileResult f = ih::parseMergeResult(&a);
  EXPECT_EQ(f.externalLink, "https://h/api.html?act=file-download&id=77");
  EXPECT_EQ(f.fileID, "77");
  EXPECT_EQ(f.detailSlug, "abc");
  EXPECT_EQ(f.fileViewURL, "https://h/detail/abc");
  // The fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(f.size, 12);
  // The text "yes" does not count as true; the boolean in the next record does.
  EXPECT_FALSE(f.isImage);
  // Without a thumb_url the general thumbnail link falls back to the 200 link. The next record
  // shows the reverse.
  EXPECT_EQ(f.thumbURL, "/t/200");
  // The slug from the direct link, the 200 link from thumb_url.
  tv::Map b =
      mapOf(R"({"file_id":123,"direct_link":"https://h/directlink/AbC.png?x=1","thumb_url":"/th","is_image":true})");
  f = ih::parseMergeResult(&b);
  EXPECT_EQ(f.fileID, "123");
  // The extension and the query are dropped from AbC.png?x=1, and the letter case is kept.
  EXPECT_EQ(f.detailSlug, "AbC");
  EXPECT_EQ(f.thumb200, "/th");
  EXPECT_TRUE(f.isImage);
  // No map: an empty record.
  f = ih::parseMergeResult(nullptr);
  EXPECT_TRUE(f.fileID.empty() && f.externalLink.empty() && f.detailSlug.empty());
  // Access links prefer page_url and never read filename, size or is_image.
  tv::Map c = mapOf(R"({"file_id":"9","page_url":"https://h/detail/p","file_view_url":"https://h/detail/q",
                        "filename":"x.png","size":5,"is_image":true})");
  f = ih::parseAccessLinksData(&c);
  EXPECT_EQ(f.fileViewURL, "https://h/detail/p");
  // The slug follows the link that won, so it is p and not q.
  EXPECT_EQ(f.detailSlug, "p");
  EXPECT_TRUE(f.filename.empty());
  EXPECT_EQ(f.size, 0);
  EXPECT_FALSE(f.isImage);
}

// The extractors work on untidy input. "%2042" decodes to a blank and 42 and is trimmed, and the
// first id wins over the second. A slug loses its fragment, outer slashes and last extension only,
// so b.c.png becomes b.c, while the leading dot of .hidden starts no extension. An explicit file
// id beats the one in an f_ key; a bare f_ gives nothing even when the URL has an id, whereas a
// local_ key does take the id from the URL.
TEST(ImageHostLinks, FragmentsAndLinks) {
  struct Case {
    std::string got, want;
  };
  // The two records are each half empty to force the fallbacks: one has an id and a stored 200
  // link but no slug, the other only a page link from which the slug must be read.
  ih::FileResult onlyID;
  onlyID.fileID = "42";
  onlyID.thumb200 = "/stored/200";
  ih::FileResult slugOnly;
  slugOnly.fileViewURL = "https://h/detail/sl";
  // A link starting with // takes the scheme of the base, or https when the base has none. Size 0
  // means 200, in thumbnails as in previews, so a preview of size 0 uses the stored 200 link.
  // Without a file id, preview and embed links go through the slug instead.
  const Case cases[] = {
      {ih::extractFileIDFromURL(" https://h/x?id=%2042&id=9 "), "42"},
      {ih::extractFileIDFromURL("https://h/x"), ""},
      {ih::extractDetailSlug("https://h/detail/abc///"), "abc"},
      {ih::extractDetailSlug("abc"), ""},
      {ih::extractDirectLinkSlug("https://h/directlink/ /a/b.c.png/#x"), "a/b.c"},
      {ih::extractDirectLinkSlug("https://h/directlink/.hidden"), ".hidden"},
      {ih::extractDirectLinkSlug("https://h/file/x"), ""},
      {ih::resolveRecordFileID("f_", "", "https://h/?id=1"), ""},
      {ih::resolveRecordFileID(" f_42 ", "", ""), "42"},
      {ih::resolveRecordFileID("f_42", " 7 ", ""), "7"},
      {ih::resolveRecordFileID("local_0123", "", "https://h/x"), ""},
      {ih::resolveRecordFileID("local_0123", "", "https://h/x?id=5"), "5"},
      {ih::fileViewURL("https://h/", "a/b/c.jpg"), "https://h/detail/c"},
      {ih::fileViewURL("https://h", ".hidden"), "https://h/detail/.hidden"},
      {ih::fileViewURL("", "c"), ""},
      {ih::directLinkURL(" https://h// ", " s "), "https://h/directlink/s"},
      {ih::directLinkURL("https://h", " "), ""},
      {ih::downloadURL("https://h", "9"), "https://h/api.html?act=file-download&id=9"},
      {ih::thumbnailURL("https://h", "9", 0), "https://h/api.html?act=file-thumbnail&id=9&size=200"},
      {ih::thumbnailURL("https://h", "", 0), ""},
      {ih::absoluteURL("http://h", "//cdn/x"), "http://cdn/x"},
      {ih::absoluteURL("h.example", "//cdn/x"), "https://cdn/x"},
      {ih::absoluteURL("https://h/", "/a"), "https://h/a"},
      {ih::absoluteURL("https://h", "a"), "https://h/a"},
      {ih::absoluteURL("https://h", "HTTPS://o/a"), "HTTPS://o/a"},
      {ih::absoluteURL("", "a"), "a"},
      {ih::absoluteURL("https://h", "  "), ""},
      // Size 400 ignores the stored links and asks the thumbnail API.
      {ih::imagePreviewURL("https://h", 400, onlyID), "https://h/api.html?act=file-thumbnail&id=42&size=400"},
      {ih::imagePreviewURL("https://h", 0, onlyID), "https://h/stored/200"},
      {ih::imagePreviewURL("https://h", 800, onlyID), "https://h/api.html?act=file-thumbnail&id=42&size=800"},
      {ih::imagePreviewURL("https://h", 200, slugOnly), "https://h/directlink/sl"},
      {ih::imageEmbedURL("https://h", slugOnly), "https://h/directlink/sl"},
      {ih::imageEmbedURL("https://h", onlyID), "https://h/api.html?act=file-download&id=42"},
  };
  // The rows were computed while the table was built, so the index is what leads from a failure
  // back to its row.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(ImageHostAddressRule, OnlyPublicUnicastOutsideTheTestSwitch) {
  struct Case {
    const char* ip;
    bool isPublic;
  };
  const Case cases[] = {
      {"8.8.8.8", true},        {"2001:4860::8888", true}, {"127.0.0.1", false},   {"::1", false},
      {"10.0.0.1", false},      {"172.16.3.4", false},     {"192.168.0.9", false}, {"169.254.169.254", false},
      {"100.64.0.1", false},    {"0.1.2.3", false},        {"224.0.1.1", false},   {"255.255.255.255", false},
      {"240.0.0.1", false},     {"198.18.0.1", false},     {"192.0.2.1", false},   {"fd00::1", false},
      {"fe80::1", false},       {"ff0e::1", false},        {"2001:db8::1", false}, {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true}, {"2002:a00:1::", false},   {"not an ip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::net::ipIsPublicUnicast(c.ip), c.isPublic) << c.ip;
    // The test switch opens loopback and nothing else.
    bool loop = std::string(c.ip) == "127.0.0.1" || std::string(c.ip) == "::1";
    // The expected value asks the switch itself, so the test holds in builds with and without it.
    EXPECT_EQ(tv::net::publicTargetAllowed(c.ip), c.isPublic || (loop && tv::net::loopbackAllowedForTests())) << c.ip;
  }
}

TEST(ImageHostAddressRule, UploadURLsRefusedWithNothingSent) {
  // Runs only so that a request that does get out to it would be counted.
  FakeImageHost fake;
  ASSERT_TRUE(fake.ok());
  // Besides private targets, the list covers blank text, user information before the host, another
  // scheme, a URL without a host, and a name under .invalid, which is reserved and never resolves.
  const std::string refused[] = {
      "",
      "   ",
      "http://8.8.8.8/upload",    // plain http to a public host
      "https://10.0.0.1/upload",  // private
      "https://192.168.1.10/upload",
      "https://[fd00::1]/upload",
      "https://user@127.0.0.1:" + std::to_string(fake.port()) + "/presigned/x",  // user information
      "ftp://127.0.0.1/x",
      "/presigned/relative",
      "https://no-such-host.invalid/x",
  };
  for (const auto& u : refused) {
    // Each refusal gives the same text, so the message does not tell which rule applied.
    EXPECT_EQ(ih::putChunkToPresignedURL(u, "abc").message(), "upload url required") << u;
  }
  EXPECT_EQ(fake.count(), 0u);
}

class ImageHostClient : public ::testing::Test {
 protected:
  // Fatal, so a test body does not run against a fake that failed to start.
  void SetUp() override { ASSERT_TRUE(fake_.ok()); }
  // GoogleTest builds a new fixture for each test, so the recorded requests start empty.
  FakeImageHost fake_;
};

TEST_F(ImageHostClient, EnvelopeDecidesNotTheStatus) {
  // Trailing slashes on the base and blanks around the key are dropped; the recorded path and the
  // x-api-key header below prove it.
  ih::Client c(fake_.base() + "//", "  k1  ");
  // Status 500 with a success envelope is a success, while status 200 with HTML is an error.
  fake_.set("/api/merge", FakeAnswer{500, R"({"success":true,"data":{"file_id":"3"}})"});
  auto r = c.mergeUpload("t1");
  EXPECT_TRUE(r.ok()) << r.err.message();
  fake_.set("/api/merge", FakeAnswer{200, "<html>hi</html>", "text/html"});
  r = c.mergeUpload("t1");
  // Only the prefix is compared, since the rest is the decoder's own text.
  EXPECT_EQ(r.err.message().rfind("brolac api decode: ", 0), 0u) << r.err.message();
  fake_.set("/api/merge", FakeAnswer{200, R"({"success":false,"message":"  "})"});
  r = c.mergeUpload("t1");
  // A blank message counts as none and is replaced by a fixed text.
  EXPECT_EQ(r.err.message(), "brolac api error");
  fake_.set("/api/merge", FakeAnswer{200, R"({"success":false,"message":" quota full ","data":{"x":1}})"});
  r = c.mergeUpload("t1");
  EXPECT_EQ(r.err.message(), "quota full");
  ASSERT_TRUE(r.value.data.has_value());  // the envelope comes back with the error
  auto reqs = fake_.requests("/api/merge");
  // Four calls, four requests: a failed answer is not tried again.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("x-api-key"), "k1");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"task_id":"t1"})");
}

TEST_F(ImageHostClient, RequestsAsTheServiceSeesThem) {
  ih::Client c(fake_.base(), "key");
  // The empty path sets the answer for paths without one of their own, here all of those called
  // below.
  fake_.set("", FakeAnswer{200, R"({"success":true})"});
  ASSERT_TRUE(c.initUpload("a.png", 10, "  ", 4).ok());
  ASSERT_TRUE(c.initUpload("a.png", 10, " h1 ", 4).ok());
  ASSERT_TRUE(c.fetchAccessLinks(" a b ").ok());
  ASSERT_TRUE(c.deleteFile(" 9 ").ok());
  // The length is given because the chunk starts with a zero byte; built from the bare literal,
  // the string would be empty.
  ASSERT_TRUE(c.uploadChunk("t 1", 3, std::string("\0\x01zz", 4)).ok());
  // Blank ids fail without a request; an unconfigured client sends nothing.
  EXPECT_EQ(c.deleteFile("   ").message(), "file_id required");
  EXPECT_EQ(c.fetchAccessLinks("").err.message(), "file_id required");
  // Base and key are both needed, and a blank key counts as missing.
  EXPECT_EQ(ih::Client("", "key").mergeUpload("t").err.message(), "brolac not configured");
  EXPECT_EQ(ih::Client(fake_.base(), " ").mergeUpload("t").err.message(), "brolac not configured");

  auto reqs = fake_.requests();
  // Two inits, the links, the delete and the chunk; the four refused calls added nothing.
  ASSERT_EQ(reqs.size(), 5u);
  tv::Value init0, init1;
  ASSERT_TRUE(tv::json::parse(reqs[0].body, init0));
  ASSERT_TRUE(tv::json::parse(reqs[1].body, init1));
  EXPECT_EQ(reqs[0].path, "/api/init");
  // The blank hash is left out of the body altogether, while " h1 " is sent trimmed.
  EXPECT_EQ(tv::json::encode(init0), R"({"filename":"a.png","folder_id":4,"size":10})");
  EXPECT_EQ(init1.get("hash").text(), "h1");
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].path, "/api.html");
  // The outer blanks are trimmed and the inner one is encoded as a plus sign.
  EXPECT_EQ(reqs[2].query, "mod=file&act=api-discuz-access-links&file_id=a+b");
  EXPECT_EQ(reqs[2].body, "");
  EXPECT_EQ(reqs[3].query, "mod=file&act=api-discuz-delete");
  EXPECT_EQ(reqs[3].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[3].body, "file_id=9");
  EXPECT_EQ(reqs[4].path, "/api/upload/chunk");
  std::string ct = reqs[4].header("content-type");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  // Taken from the header, because the body must use the very boundary announced there.
  std::string boundary = ct.substr(ct.find('=') + 1);
  const std::string& b = reqs[4].body;
  // A multipart field carries its text as it is, so the blank in the task id is not encoded as it
  // was in the query.
  EXPECT_NE(b.find("name=\"task_id\"\r\n\r\nt 1\r\n"), std::string::npos);
  EXPECT_NE(b.find("name=\"chunk_index\"\r\n\r\n3\r\n"), std::string::npos);
  // The zero byte has to arrive unchanged, and the closing boundary right after the chunk shows
  // that it is the last part.
  EXPECT_NE(b.find("name=\"chunk\"; filename=\"chunk\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                   std::string("\0\x01zz", 4) + "\r\n--" + boundary + "--"),
            std::string::npos);
  for (const auto& r : reqs) EXPECT_EQ(r.header("x-api-key"), "key");
}

TEST_F(ImageHostClient, ChunkFailureTexts) {
  ih::Client c(fake_.base(), "key");
  fake_.set("/api/upload/chunk", FakeAnswer{200, R"({"success":false})"});
  // Without a message a chunk gets its own fallback text, not the one mergeUpload gives.
  EXPECT_EQ(c.uploadChunk("t", 0, "x").message(), "chunk upload failed");
  fake_.set("/api/upload/chunk", FakeAnswer{200, R"({"success":false,"message":"bad index"})"});
  EXPECT_EQ(c.uploadChunk("t", 0, "x").message(), "bad index");
  fake_.set("/api/upload/chunk", FakeAnswer{200, "not json"});
  auto e = c.uploadChunk("t", 0, "x");
  EXPECT_FALSE(e.ok());
  EXPECT_EQ(e.message().find("brolac api decode"), std::string::npos);  // the decoder's error alone
}

TEST_F(ImageHostClient, PresignedPutStatusesAndNoKey) {
  // Where loopback is closed, the upload-URL rule would refuse the fake's address before any
  // request.
  if (!tv::net::loopbackAllowedForTests()) GTEST_SKIP() << "needs the loopback test build";
  std::string u = fake_.base() + "/presigned/t1/0?sig=abc";
  fake_.set("/presigned/t1/0", FakeAnswer{200, ""});
  EXPECT_TRUE(ih::putChunkToPresignedURL(u, "bytes").ok());
  fake_.set("/presigned/t1/0", FakeAnswer{403, "", "", "Forbidden"});
  // With an empty body the error text falls back to the status line; otherwise it is the trimmed
  // body, as in the next case.
  EXPECT_EQ(ih::putChunkToPresignedURL(u, "bytes").message(), "r2 chunk upload failed (403): 403 Forbidden");
  fake_.set("/presigned/t1/0", FakeAnswer{500, "  SignatureDoesNotMatch \n", "text/plain"});
  EXPECT_EQ(ih::putChunkToPresignedURL(u, "bytes").message(), "r2 chunk upload failed (500): SignatureDoesNotMatch");
  // A redirect is not followed.
  fake_.set("/presigned/t1/0", FakeAnswer{302, "", "", "Found"});
  EXPECT_EQ(ih::putChunkToPresignedURL(u, "bytes").message(), "r2 chunk upload failed (302): 302 Found");
  auto reqs = fake_.requests("/presigned/t1/0");
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].query, "sig=abc");
  EXPECT_EQ(reqs[0].body, "bytes");
  EXPECT_EQ(reqs[0].header("content-type"), "application/octet-stream");
  // The put is a free function that is given no key, so none may show up at the storage address.
  EXPECT_EQ(reqs[0].header("x-api-key"), "");
  // The total equals the count for this path, so nothing went to another one.
  EXPECT_EQ(fake_.count(), 4u);
}

}  // namespace
