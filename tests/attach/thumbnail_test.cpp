// Thumbnails of the user attachments page against the running site: a local
// image read from disk whatever Host the request names, the upstream
// statuses, an HTML upstream served as an image, the 8 MiB cut, and rows of
// other users.
#include <gtest/gtest.h>

#include "attach/fake_site.h"

using tvtest::Browser;
using tvtest::FakeAnswer;
using tvtest::FakeRequest;
using tvtest::HttpResponse;

namespace {

// Requests the thumbnail page over HTTP as the author and checks status, headers and body for the
// different origins of an image. The tests insert attachment rows, script the answers of a fake
// image service and ask for a row by its id. The service's request log then shows whether and how
// it was contacted. Local rows must be answered without it, remote rows are fetched from it with
// redirect targets checked, and a row of another user looks like one that does not exist.
class Thumbnails : public tvtest::ImageHostSite {
 protected:
  // A thumb link without a host is resolved against the fake service, so passing a path is enough
  // to have the image fetched from there.
  int64_t remoteImage(const std::string& thumb) {
    return addAttachment({{"user_id", authorID_},
                          {"driver", "brolac"},
                          {"attach_key", "f_9"},
                          {"remote_file_id", "9"},
                          {"filename", "p.png"},
                          {"kind", "doc_image"},
                          {"is_image", 1},
                          {"thumb_url", thumb}});
  }
  HttpResponse thumb(Browser& b, int64_t id, const std::string& extra = "", tvtest::Headers h = {}) {
    return b.get("/user/attachment-thumb?id=" + std::to_string(id) + extra, std::move(h));
  }
};

TEST_F(Thumbnails, LocalImageComesFromDiskWhateverTheHost) {
  Browser b = author();
  const std::string md5 = "fedcba9876543210fedcba9876543210";
  // The bytes are the 8-byte PNG signature and the 5 letters of LOCAL, hence the length of 13.
  int64_t id = addLocalImage(authorID_, md5, std::string("\x89PNG\r\n\x1a\nLOCAL", 13));
  // The Host names the fake service: a file read over HTTP would reach it.
  for (const std::string& host : {"127.0.0.1:" + std::to_string(fake_.port()), std::string("evil.example")}) {
    // The request is built with a Host of the test's choosing; neither that nor the forwarded
    // protocol may change where the image is read.
    auto [status, body] = getWithHost("/user/attachment-thumb?id=" + std::to_string(id), host, author_.header(),
                                      "X-Forwarded-Proto: https\r\n");
    EXPECT_EQ(status, "HTTP/1.1 200 OK") << host;
    EXPECT_EQ(body, std::string("\x89PNG\r\n\x1a\nLOCAL", 13)) << host;
  }
  HttpResponse h = thumb(b, id);
  EXPECT_EQ(h.header("Content-Type"), "image/png");
  EXPECT_EQ(h.header("Cache-Control"), "private, max-age=3600");
  // One of the two hosts carried the port of the fake service, so a count of 0 shows that the
  // image was not fetched through the Host header.
  EXPECT_EQ(fake_.count(), 0u);
  // A local file that is no image and has no thumbnail: nothing to show.
  int64_t pdf =
      addAttachment({{"user_id", authorID_}, {"driver", "local"}, {"attach_key", "local_x"}, {"filename", "x.pdf"}});
  EXPECT_EQ(thumb(b, pdf).status, 404);
  // An image whose file is gone.
  int64_t lost = addAttachment({{"user_id", authorID_},
                                {"driver", "local"},
                                {"attach_key", "local_00000000000000000000000000000000"},
                                {"filename", "lost.png"},
                                {"is_image", 1},
                                {"embed_url", "/attach/2024/01/01/00000000000000000000000000000000.png"}});
  HttpResponse gone = thumb(b, lost);
  // A row with nothing to show gives 404, but an image row whose file cannot be read is a failed
  // source and gives 502.
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(gone.body, "Upstream Error\n");
}

TEST_F(Thumbnails, UpstreamAnswers) {
  Browser b = author();
  int64_t id = remoteImage("/thumb/ok.png");
  HttpResponse ok = thumb(b, id);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNGDATA/thumb/ok.png");
  EXPECT_EQ(ok.header("Content-Type"), "image/png");
  auto got = fake_.requests("/thumb/ok.png");
  ASSERT_EQ(got.size(), 1u);
  // The fetch must not pass on the reader's cookies or the service's API key.
  EXPECT_EQ(got[0].header("cookie"), "");
  EXPECT_EQ(got[0].header("x-api-key"), "");
  // Size 400 asks the thumbnail API of the service.
  fake_.set("/api.html?act=file-thumbnail", FakeAnswer{200, "T400", "image/webp"});
  HttpResponse s400 = thumb(b, id, "&size=400");
  EXPECT_EQ(s400.body, "T400");
  // Size 400 does not use the stored thumb link; it sends the file id 9 to the service's own API.
  EXPECT_EQ(fake_.requests("/api.html").back().query, "act=file-thumbnail&id=9&size=400");

  struct Case {
    FakeAnswer answer;
    int status;
    std::string type, body;
  };
  // An upstream error becomes a 502 with the page's own text, so nope is not passed on. A 200 that
  // does not declare an image type keeps its body but is labelled image/jpeg, and together with
  // nosniff this keeps a browser from rendering the markup as a page.
  const Case cases[] = {
      {FakeAnswer{404, "nope", "text/plain"}, 502, "text/plain; charset=utf-8", "Upstream Error\n"},
      {FakeAnswer{200, "<html>x</html>", "text/html; charset=utf-8"}, 200, "image/jpeg", "<html>x</html>"},
      {FakeAnswer{200, "x", ""}, 200, "image/jpeg", "x"},
      {FakeAnswer{200, "<svg onload=alert(1)>", "application/xml"}, 200, "image/jpeg", "<svg onload=alert(1)>"},
  };
  for (const auto& c : cases) {
    fake_.set("/thumb/ok.png", c.answer);
    HttpResponse h = thumb(b, id);
    EXPECT_EQ(h.status, c.status) << c.answer.body;
    EXPECT_EQ(h.header("Content-Type"), c.type) << c.answer.body;
    EXPECT_EQ(h.body, c.body);
    if (c.status == 200) {
      EXPECT_EQ(h.header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(Thumbnails, LargeUpstreamIsCutAtEightMiB) {
  Browser b = author();
  int64_t id = remoteImage("/thumb/big.png");
  // The source holds 10 MiB. Reading stops at 8 << 20, or 8388608 bytes, and the answer is still a
  // 200, so a larger image arrives cut short instead of being refused.
  fake_.set("/thumb/big.png", FakeAnswer{200, std::string(10 << 20, 'B'), "image/png"});
  HttpResponse h = thumb(b, id);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body.size(), size_t(8 << 20));
}

TEST_F(Thumbnails, RedirectsAreCheckedAndPrivateTargetsRefused) {
  Browser b = author();
  int64_t id = remoteImage("/thumb/moved.png");
  // A hop to another path of the same (allowed) host is followed.
  FakeAnswer moved{302, "", "", "Found"};
  // A target without a host is resolved against the host that sent the redirect.
  moved.location = "/thumb/here.png";
  fake_.set("/thumb/moved.png", moved);
  HttpResponse followed = thumb(b, id);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "PNGDATA/thumb/here.png");
  // A hop to a private address is refused; so is a 302 without a target.
  moved.location = "http://192.168.7.7/inner.png";
  fake_.set("/thumb/moved.png", moved);
  EXPECT_EQ(thumb(b, id).status, 502);
  // A failed connection could give a 502 too, so the log line is needed to show that the address
  // itself was refused.
  EXPECT_TRUE(srv().waitForLog("refused: address 192.168.7.7"));
  moved.location = "";
  fake_.set("/thumb/moved.png", moved);
  EXPECT_EQ(thumb(b, id).status, 502);
  // A stored link to a private address is refused before any connection.
  int64_t priv = addAttachment({{"user_id", authorID_},
                                {"driver", "brolac"},
                                {"attach_key", "f_10"},
                                {"filename", "q.png"},
                                {"is_image", 1},
                                {"thumb_url", "http://10.1.2.3/t.png"}});
  HttpResponse h = thumb(b, priv);
  EXPECT_EQ(h.status, 502);
  // The text differs from the Upstream Error of a fetch that was tried and failed.
  EXPECT_EQ(h.body, "Bad Gateway\n");
  EXPECT_TRUE(srv().waitForLog("refused: address 10.1.2.3"));
}

TEST_F(Thumbnails, OtherUsersRowsAndBadIDs) {
  Browser b = author();
  int64_t other = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  int64_t theirs = addAttachment({{"user_id", other},
                                  {"driver", "brolac"},
                                  {"attach_key", "f_9"},
                                  {"filename", "p.png"},
                                  {"is_image", 1},
                                  {"thumb_url", "/thumb/theirs.png"}});
  // A foreign row, the id 0 and an id that is no number get the same answer, so the reply does not
  // give away that the foreign row exists.
  for (const std::string& q : {std::to_string(theirs), std::string("0"), std::string("abc")}) {
    HttpResponse h = b.get("/user/attachment-thumb?id=" + q);
    EXPECT_EQ(h.status, 404) << q;
    EXPECT_EQ(h.body, "404 page not found\n");
  }
  // Another method is turned down with 405 whoever owns the row, and the count below confirms that
  // none of these requests reached the image service.
  EXPECT_EQ(b.request("POST", "/user/attachment-thumb?id=" + std::to_string(theirs)).status, 405);
  EXPECT_EQ(fake_.count(), 0u);
}

}  // namespace
