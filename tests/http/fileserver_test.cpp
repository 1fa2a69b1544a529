/*
 * Checks how content and files on disk become HTTP answers: status, headers, and either a body in
 * memory or pieces of a file to stream. The in-memory tests go through serve(), which builds a
 * request, calls serveContent and hands back the writer for inspection. The ServeFile tests write
 * real files into a fresh temporary directory, call serveFile through a bare request and remove
 * the files afterwards. HTTP dates, content sniffing and types by extension have tables of their
 * own, since the answers rely on them for Last-Modified, conditions and Content-Type.
 */
#include "http/fileserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include "http/httpdate.h"

namespace {

using tv::http::Request;
using tv::http::ResponseWriter;

// kMod and kModText must name the same second. The conditional cases compare against 22:13:19, one
// second earlier, so changing one constant alone breaks them.
constexpr time_t kMod = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
const std::string kModText = "Tue, 14 Nov 2023 22:13:20 GMT";

struct Out {
  int status;
  ResponseWriter w;
};

// The request path is only the name with a slash in front; the name is also passed on its own, and
// its extension can decide the Content-Type. Passing mod as 0 means the modification time is
// unknown.
Out serve(std::string method, std::vector<std::pair<std::string, std::string>> headers, std::string_view content,
          std::string name = "a.txt", time_t mod = kMod) {
  Request r;
  r.method = std::move(method);
  r.path = "/" + name;
  for (auto& [k, v] : headers) r.header.add(k, v);
  Out o;
  tv::http::serveContent(o.w, r, name, mod, content);
  o.status = o.w.status();
  return o;
}

// The same instant is read from the three date forms HTTP allows, including the one with a
// two-digit year, where 23 becomes 2023. The zone must be spelled GMT: the same time ending in UTC
// is refused.
TEST(HttpDate, FormatAndParse) {
  EXPECT_EQ(tv::http::formatHTTPDate(kMod), kModText);
  time_t t = 0;
  for (const char* s :
       {"Tue, 14 Nov 2023 22:13:20 GMT", "Tuesday, 14-Nov-23 22:13:20 GMT", "Tue Nov 14 22:13:20 2023"}) {
    ASSERT_TRUE(tv::http::parseHTTPDate(s, t)) << s;
    EXPECT_EQ(t, kMod) << s;
  }
  EXPECT_FALSE(tv::http::parseHTTPDate("yesterday", t));
  EXPECT_FALSE(tv::http::parseHTTPDate("Tue, 14 Nov 2023 22:13:20 UTC", t));
}

TEST(ServeContent, FullAndHead) {
  Out get = serve("GET", {}, "hello world", "site.css");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.w.body(), "hello world");
  EXPECT_EQ(get.w.header().get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(get.w.header().get("Content-Length"), "11");
  EXPECT_EQ(get.w.header().get("Accept-Ranges"), "bytes");
  EXPECT_EQ(get.w.header().get("Last-Modified"), kModText);

  // HEAD announces the length GET would send, 11, while its body stays empty.
  Out head = serve("HEAD", {}, "hello world", "site.css");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.w.body(), "");
  EXPECT_EQ(head.w.header().get("Content-Length"), "11");

  // With no modification time there is no Last-Modified to send. The name a.bin does not settle
  // the type here, so the content "x" makes it plain text.
  Out noMod = serve("GET", {}, "x", "a.bin", 0);
  EXPECT_FALSE(noMod.w.header().has("Last-Modified"));
  EXPECT_EQ(noMod.w.header().get("Content-Type"), "text/plain; charset=utf-8");
}

// An equal date counts as not modified: If-Modified-Since at kMod gives 304, one second earlier
// gives 200, and an unreadable date is ignored, as is the header on a POST. serve() sets no ETag,
// so If-Match "abc" fails with 412 while "*" matches whatever exists. If-None-Match "*" gives 304
// to a GET but 412 to a PUT.
TEST(ServeContent, Conditional) {
  struct Case {
    std::string method, header, value;
    int status;
  };
  const Case cases[] = {
      {"GET", "If-Modified-Since", kModText, 304},
      {"GET", "If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 200},
      {"GET", "If-Modified-Since", "garbage", 200},
      {"POST", "If-Modified-Since", kModText, 200},
      {"GET", "If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 412},
      {"GET", "If-Unmodified-Since", kModText, 200},
      {"GET", "If-Match", "\"abc\"", 412},
      {"GET", "If-Match", "*", 200},
      {"GET", "If-None-Match", "*", 304},
      {"PUT", "If-None-Match", "*", 412},
  };
  for (const auto& c : cases) {
    Out o = serve(c.method, {{c.header, c.value}}, "content");
    EXPECT_EQ(o.status, c.status) << c.header << ": " << c.value;
    // A 304 sends no content, so the type describing it must be gone too.
    if (c.status == 304) {
      EXPECT_FALSE(o.w.header().has("Content-Type"));
      EXPECT_EQ(o.w.body(), "");
    }
  }
}

TEST(ServeContent, SingleRanges) {
  const std::string content = "0123456789";
  struct Case {
    std::string range;
    int status;
    std::string body, contentRange;
  };
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes= 2-2 ", 206, "2", "bytes 2-2/10"},
      {"bytes=10-", 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"bytes=5-2", 416, "invalid range\n", ""},
      {"items=0-1", 416, "invalid range\n", ""},
      {"bytes=x-1", 416, "invalid range\n", ""},
      {"bytes=0-9,0-9", 200, "0123456789", ""},  // ranges larger than the file: ignored
  };
  for (const auto& c : cases) {
    Out o = serve("GET", {{"Range", c.range}}, content);
    EXPECT_EQ(o.status, c.status) << c.range;
    EXPECT_EQ(o.w.body(), c.body) << c.range;
    EXPECT_EQ(o.w.header().get("Content-Range"), c.contentRange) << c.range;
  }
  // An empty file ignores an unsatisfiable range.
  EXPECT_EQ(serve("GET", {{"Range", "bytes=0-1"}}, "").status, 200);
}

// The range is honoured only if the client's copy is still current: a date equal to kMod gives
// 206. An older date, or a tag when the answer has none, gives the whole content, so that old and
// new bytes are not joined.
TEST(ServeContent, IfRange) {
  Out match = serve("GET", {{"Range", "bytes=0-1"}, {"If-Range", kModText}}, "abcdef");
  EXPECT_EQ(match.status, 206);
  Out stale = serve("GET", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}}, "abcdef");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.w.body(), "abcdef");
  Out etag = serve("GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"tag\""}}, "abcdef");
  EXPECT_EQ(etag.status, 200);
}

TEST(ServeContent, MultipleRanges) {
  Out o = serve("GET", {{"Range", "bytes=0-1,4-5"}}, "abcdefgh", "x.txt");
  EXPECT_EQ(o.status, 206);
  std::string ct = o.w.header().get("Content-Type");
  ASSERT_EQ(ct.rfind("multipart/byteranges; boundary=", 0), 0u) << ct;
  // The boundary is taken from the answer rather than fixed in the test, then used to build the
  // exact body expected. The first delimiter has no line break before it; later ones do.
  std::string b = ct.substr(ct.find('=') + 1);
  std::string want =
      "--" + b + "\r\nContent-Range: bytes 0-1/8\r\nContent-Type: text/plain; " + "charset=utf-8\r\n\r\nab\r\n--" + b +
      "\r\nContent-Range: bytes 4-5/8\r\nContent-Type: text/plain; " + "charset=utf-8\r\n\r\nef\r\n--" + b + "--\r\n";
  EXPECT_EQ(o.w.body(), want);
  EXPECT_EQ(o.w.header().get("Content-Length"), std::to_string(want.size()));
  // Only the length is compared with the GET, so the boundary text may differ between the two
  // answers but its length may not.
  Out head = serve("HEAD", {{"Range", "bytes=0-1,4-5"}}, "abcdefgh", "x.txt");
  EXPECT_EQ(head.w.header().get("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(head.w.body(), "");
}

TEST(ServeFile, MissingDirectoryAndLarge) {
  char dir[] = "/tmp/tv-fs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  {
    std::ofstream(d + "/small.js") << "let a = 1;";
    // Both streams are closed by the end of this block, so the bytes are on disk before serveFile
    // reads them. Four blocks of 65536 make 262144 bytes, the 1 << 18 used below.
    std::ofstream big(d + "/big.dat", std::ios::binary);
    std::string block(1 << 16, 'z');
    for (int i = 0; i < 4; ++i) big << block;
  }
  auto run = [&](std::string path, std::vector<std::pair<std::string, std::string>> hs = {}) {
    Request r;
    r.method = "GET";
    for (auto& [k, v] : hs) r.header.add(k, v);
    auto w = std::make_unique<ResponseWriter>();
    tv::http::serveFile(*w, r, path);
    return w;
  };
  auto small = run(d + "/small.js");
  EXPECT_EQ(small->status(), 200);
  EXPECT_EQ(small->body(), "let a = 1;");
  EXPECT_EQ(small->header().get("Content-Type"), "text/javascript; charset=utf-8");

  auto missing = run(d + "/nope.css");
  EXPECT_EQ(missing->status(), 404);
  EXPECT_EQ(missing->body(), "404 page not found\n");
  // A directory gets the same 404 as a missing file, not a listing.
  EXPECT_EQ(run(d)->status(), 404);

  auto big = run(d + "/big.dat", {{"Range", "bytes=100-"}});
  EXPECT_EQ(big->status(), 206);
  // The large file is described by offset and length instead of being copied into the body: from
  // byte 100, 262144 - 100 = 262044 bytes remain.
  EXPECT_TRUE(big->hasFileBody());
  EXPECT_EQ(big->fileOffset(), 100u);
  EXPECT_EQ(big->fileLength(), (1u << 18) - 100);
  EXPECT_EQ(big->header().get("Content-Type"), "text/plain; charset=utf-8");  // sniffed

  // rmdir removes only an empty directory, so the files go first.
  std::remove((d + "/small.js").c_str());
  std::remove((d + "/big.dat").c_str());
  rmdir(dir);
}

// Samples containing NUL bytes are built with an explicit length, since a plain literal would end
// at the first NUL and test something shorter. Leading white space is skipped and tag case
// ignored, but an HTML tag needs a byte after it to end it.
TEST(Sniff, DetectContentType) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"plain words", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no terminating byte
      {"<p>hi</p>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
      {std::string("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOF2xxxx", "font/woff2"},
      {"PK\x03\x04rest", "application/zip"},
      {"\x1f\x8b\x08\x00", "application/x-gzip"},
      {std::string("\x00\x00\x00\x18"
                   "ftypmp42\x00\x00\x00\x00mp42isom",
                   24),
       "video/mp4"},
      {"\xef\xbb\xbftext", "text/plain; charset=utf-8"},
      {std::string("bin\x00ary", 7), "application/octet-stream"},
      {"{\"json\": true}", "text/plain; charset=utf-8"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(tv::http::detectContentType(data), want) << data;
}

// The lookup ignores case and includes the dot. An unknown or empty extension gives an empty
// string, not a default type.
TEST(Mime, ByExtension) {
  EXPECT_EQ(tv::http::mimeTypeByExtension(".CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(tv::http::mimeTypeByExtension(".woff2"), "font/woff2");
  EXPECT_EQ(tv::http::mimeTypeByExtension(".svg"), "image/svg+xml");
  EXPECT_EQ(tv::http::mimeTypeByExtension(".unknown"), "");
  EXPECT_EQ(tv::http::mimeTypeByExtension(""), "");
}

}  // namespace

// Several ranges of a large file: HEAD makes no body at all, GET hands the
// server pieces of the file to stream instead of a body assembled in memory.
TEST(ServeFile, MultipleRangesOfALargeFileAreNotBuiltInMemory) {
  char dir[] = "/tmp/tv-fs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/big.bin";
  std::string data;
  // Each line is 15 digits and a newline, 16 bytes, so 65536 lines make exactly 1 MiB.
  for (int i = 0; i < (1 << 20) / 16; ++i) data += fmt::format("{:015d}\n", i);
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // served.
  std::ofstream(path, std::ios::binary) << data;
  auto run = [&](const char* method) {
    Request r;
    r.method = method;
    r.header.add("Range", "bytes=0-9,500000-500099");
    auto w = std::make_unique<ResponseWriter>();
    tv::http::serveFile(*w, r, path);
    return w;
  };
  auto get = run("GET");
  ASSERT_EQ(get->status(), 206);
  EXPECT_TRUE(get->body().empty());
  ASSERT_TRUE(get->hasFileBody());
  ASSERT_EQ(get->filePieces().size(), 2u);
  EXPECT_EQ(get->filePieces()[1].offset, 500000u);
  EXPECT_EQ(get->filePieces()[1].length, 100u);
  // The file length counts the whole multipart answer, part headers and trailer included, not just
  // the 10 + 100 bytes of the ranges.
  EXPECT_EQ(std::to_string(get->fileLength()), get->header().get("Content-Length"));
  std::string b = get->header().get("Content-Type").substr(std::string("multipart/byteranges; boundary=").size());
  EXPECT_EQ(get->fileTrailer(), "\r\n--" + b + "--\r\n");

  auto head = run("HEAD");
  EXPECT_EQ(head->status(), 206);
  EXPECT_TRUE(head->body().empty());
  EXPECT_FALSE(head->hasFileBody());
  EXPECT_EQ(head->header().get("Content-Length"), get->header().get("Content-Length"));
  std::remove(path.c_str());
  rmdir(dir);
}

// A NUL in the name would make open(2) read "a.txt" for "a.txt\0.css".
TEST(ServeFile, ControlBytesInTheNameAreRefused) {
  char dir[] = "/tmp/tv-fs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  std::ofstream(d + "/a.txt") << "secret";
  // The length 11 keeps the NUL and the ".css" after it: 6 + 1 + 4. Without it the string would be
  // plain "/a.txt" and the request a valid one.
  for (std::string name : {std::string("/a.txt\0.css", 11), std::string("/a.txt\n"), std::string("/a.txt\x7f")}) {
    Request r;
    r.method = "GET";
    ResponseWriter w;
    tv::http::serveFile(w, r, d + name);
    EXPECT_EQ(w.status(), 400);
    EXPECT_EQ(w.body().find("secret"), std::string::npos);
  }
  std::remove((d + "/a.txt").c_str());
  rmdir(dir);
}
