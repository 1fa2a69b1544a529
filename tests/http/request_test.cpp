/*
 * Checks how a request turns its query, body and headers into form values, files and cookies. Most
 * tests build a Request in memory, without the reader, and then ask for values, which parses the
 * body on demand, or call a parse function directly to see its error. Others call the multipart
 * and media type parsers on their own. The last ones follow large parts into temporary files,
 * whose lifetime is tied to the request.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include "http/multipart.h"

#include <unistd.h>

namespace {

using tv::http::MediaType;
using tv::http::Request;

// Builds a POST by setting the fields directly. An empty content type leaves the header out
// altogether instead of setting it to an empty value.
Request post(std::string contentType, std::string body, std::string query = "") {
  Request r;
  r.method = "POST";
  r.path = "/x";
  r.setRawQuery(std::move(query));
  if (!contentType.empty()) r.header.set("Content-Type", contentType);
  r.body = std::move(body);
  return r;
}

// The lookups before the second setRawQuery matter: they make the request work out its values
// once, so the later checks would fail if values from the old query were kept.
TEST(Request, QueryFollowsReplacedRawQuery) {
  Request r;
  r.method = "GET";
  r.setRawQuery("lang=en&a=1");
  EXPECT_EQ(r.queryValue("lang"), "en");
  EXPECT_EQ(r.formValue("a"), "1");
  r.setRawQuery("directory=guide");
  EXPECT_EQ(r.queryValue("lang"), "");
  EXPECT_EQ(r.queryValue("directory"), "guide");
  EXPECT_EQ(r.formValue("directory"), "guide");
  EXPECT_FALSE(r.form().has("a"));
}

// The merged form lists body values ahead of query values, so formValue("a") gives "body" and not
// "query". postFormValue sees the body alone, hence the empty answer for c, which is only in the
// query.
TEST(Request, UrlencodedBodyValuesComeBeforeQueryValues) {
  Request r = post("application/x-www-form-urlencoded; charset=UTF-8", "a=body&b=2&a=body2", "a=query&c=3");
  EXPECT_TRUE(r.parseForm().ok());
  EXPECT_EQ(r.form().all("a"), (std::vector<std::string>{"body", "body2", "query"}));
  EXPECT_EQ(r.formValue("a"), "body");
  EXPECT_EQ(r.formValue("c"), "3");
  EXPECT_EQ(r.postFormValue("c"), "");
  EXPECT_EQ(r.postFormValue("b"), "2");
}

TEST(Request, BodyIgnoredForGetAndOtherTypes) {
  Request g = post("application/x-www-form-urlencoded", "a=1");
  // The method is changed before the first lookup, as the form is parsed when a value is first
  // asked for.
  g.method = "GET";
  EXPECT_EQ(g.formValue("a"), "");
  Request j = post("application/json", "a=1");
  EXPECT_EQ(j.formValue("a"), "");
}

// Covers the awkward shapes in one body: text before the first delimiter and after the last, a
// repeated name, a filename with directories, a content line that merely starts like the
// delimiter, and a part with no name.
const char kMultipart[] =
    "preamble text\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"a\"\r\n"
    "\r\n"
    "part-a\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"../../dir/notes.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line1\r\n--XyZnot-a-boundary\r\nline2\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"a\"\r\n"
    "\r\n"
    "second\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; filename=\"nameless.bin\"\r\n"
    "\r\n"
    "skipped\r\n"
    "--XyZ--\r\n"
    "epilogue";

// For multipart the order is the reverse of the urlencoded case: the query value comes first, then
// the parts in body order.
TEST(Request, MultipartQueryFirstThenParts) {
  Request r = post("multipart/form-data; boundary=XyZ", kMultipart, "a=query");
  ASSERT_TRUE(r.parseMultipartForm().ok());
  EXPECT_EQ(r.form().all("a"), (std::vector<std::string>{"query", "part-a", "second"}));
  EXPECT_EQ(r.postForm().all("a"), (std::vector<std::string>{"part-a", "second"}));
  const auto* f = r.formFile("file");
  ASSERT_NE(f, nullptr);
  // Only the last path component is kept, so a client cannot name a directory through the
  // filename.
  EXPECT_EQ(f->filename, "notes.txt");
  EXPECT_EQ(f->contentType, "text/plain");
  // The CRLF before a delimiter belongs to the delimiter and is not content, so the data ends
  // right after "line2".
  EXPECT_EQ(f->data, "line1\r\n--XyZnot-a-boundary\r\nline2");
  // The nameless part is dropped even though it has a filename.
  EXPECT_EQ(r.files().size(), 1u);
  EXPECT_EQ(r.formFile("missing"), nullptr);
}

// No explicit parse here: formValue triggers it, and the quoted boundary must be unquoted to match
// the delimiters.
TEST(Request, MultipartViaFormValue) {
  Request r = post("multipart/form-data; boundary=\"XyZ\"", kMultipart);
  EXPECT_EQ(r.formValue("a"), "part-a");
  EXPECT_NE(r.formFile("file"), nullptr);
}

TEST(Request, MultipartErrors) {
  struct Case {
    std::string ct, body;
    size_t max;
    std::string err;
  };
  // A body that stops before its closing delimiter and one with no delimiter at all give the same
  // EOF error. In the last case the 200-byte value exceeds the limit of 100 passed to the parse.
  const Case cases[] = {
      {"text/plain", "x", 1 << 20, "request Content-Type isn't multipart/form-data"},
      {"multipart/form-data", "x", 1 << 20, "no multipart boundary param in Content-Type"},
      {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nv", 1 << 20,
       "multipart: NextPart: EOF"},
      {"multipart/form-data; boundary=b", "no delimiter at all", 1 << 20, "multipart: NextPart: EOF"},
      {"multipart/form-data; boundary=b", "--b\r\nno colon here\r\n\r\nv\r\n--b--\r\n", 1 << 20,
       "multipart: malformed MIME header line"},
      {"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n" + std::string(200, 'x') + "\r\n--b--\r\n", 100,
       "multipart: message too large"},
  };
  for (const auto& c : cases) {
    Request r = post(c.ct, c.body);
    tv::Error e = r.parseMultipartForm(c.max);
    ASSERT_FALSE(e.ok()) << c.body;
    EXPECT_EQ(e.message(), c.err) << c.body;
    // A second call must report the first call's error again, not succeed on a form that was never
    // completed.
    EXPECT_EQ(r.parseMultipartForm(c.max).message(), c.err) << "runs once";
  }
}

TEST(Request, MultipartPartLimit) {
  std::string body;
  for (int i = 0; i < 5; ++i) body += "--b\r\nContent-Disposition: form-data; name=k\r\n\r\nv\r\n";
  body += "--b--\r\n";
  tv::http::Values vals;
  std::vector<tv::http::FormFile> files;
  tv::http::MultipartLimits lim;
  // The limit is inclusive: with five parts, 4 fails and 5 passes.
  lim.maxParts = 4;
  EXPECT_EQ(tv::http::parseMultipartBody(body, "b", lim, vals, files).message(), "multipart: too many parts");
  lim.maxParts = 5;
  // Cleared so that values left by the failed call cannot add to the count of 5 checked below.
  vals = {};
  EXPECT_TRUE(tv::http::parseMultipartBody(body, "b", lim, vals, files).ok());
  EXPECT_EQ(vals.all("k").size(), 5u);
}

TEST(Request, MultipartLFOnlyAndEmptyForm) {
  // Bare LF line endings are accepted for delimiters and headers alike.
  Request lf = post("multipart/form-data; boundary=b", "--b\nContent-Disposition: form-data; name=\"k\"\n\nv\n--b--\n");
  EXPECT_EQ(lf.formValue("k"), "v");
  // A closing delimiter with no part before it is a valid, empty form, not an error.
  Request empty = post("multipart/form-data; boundary=b", "--b--\r\n");
  EXPECT_TRUE(empty.parseMultipartForm().ok());
  EXPECT_TRUE(empty.form().empty());
}

// The type and parameter names are matched in lower case, and a backslash in a quoted value
// escapes the next character. When both are given, filename* wins over filename, and its
// percent-encoded bytes are decoded: %E6%96%87 becomes three bytes of UTF-8.
TEST(MediaType, Parse) {
  MediaType m;
  ASSERT_TRUE(tv::http::parseMediaType("Multipart/Form-Data; Boundary=\"a b\\\"c\"; x=y", m));
  EXPECT_EQ(m.type, "multipart/form-data");
  EXPECT_EQ(m.param("boundary"), "a b\"c");
  EXPECT_EQ(m.param("x"), "y");
  ASSERT_TRUE(tv::http::parseMediaType("form-data; name=f; filename=\"plain.txt\"; filename*=UTF-8''%E6%96%87.txt", m));
  EXPECT_EQ(m.param("filename"), "\xe6\x96\x87.txt");
  // Malformed values are refused as a whole, including a repeated parameter, since picking either
  // k would be a guess.
  for (const char* bad : {"", "/x", "text/", "a/b; =v", "a/b; k", "a/b; k=\"open", "a/b; k=1; k=2"}) {
    EXPECT_FALSE(tv::http::parseMediaType(bad, m)) << bad;
  }
}

// Bad pairs are skipped one by one without losing their neighbours: a name with a space, a value
// with a backslash, an empty segment. An empty value is kept, so d is present but "".
TEST(Request, Cookies) {
  Request r;
  r.header.add("Cookie", "a=1; b=\"quoted\"; bad name=x; c=has\\slash; ; d=");
  r.header.add("cookie", "a=second; e=5");
  EXPECT_EQ(r.cookie("a").value_or("?"), "1");
  EXPECT_EQ(r.cookie("b").value_or("?"), "quoted");
  EXPECT_FALSE(r.cookie("c").has_value());
  EXPECT_EQ(r.cookie("d").value_or("?"), "");
  EXPECT_EQ(r.cookie("e").value_or("?"), "5");
  EXPECT_FALSE(r.cookie("zzz").has_value());
  auto all = r.cookies();
  // What remains is a, b, d from the first header, then a, e from the second, so index 3 is the
  // second a. cookies() keeps the duplicate, while cookie("a") returns the first.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[3], (std::pair<std::string, std::string>{"a", "second"}));
}

}  // namespace

namespace spill {

// One plain value followed by one file part, so the tests can check that a value stays readable
// whether or not the file beside it spills.
std::string multipartBody(const std::string& fileContent) {
  return "--XB\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhello\r\n"
         "--XB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"../big.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         fileContent + "\r\n--XB--\r\n";
}

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

}  // namespace spill

// A file part over the memory budget lives in a temporary file, removed with
// the request; small parts stay in memory. The body itself may come from a
// temporary file too (a spilled upload).
TEST(Request, LargeMultipartPartsSpillToTemporaryFiles) {
  // 3 MiB is over the default memory budget that parseMultipartForm() applies below.
  const std::string big(3 << 20, 'q');
  for (bool bodyOnDisk : {false, true}) {
    // The paths are declared outside the inner block because the request, which owns the files, is
    // destroyed at its end, and the files are looked for afterwards.
    std::string tempPath;
    std::string bodyPath;
    {
      Request r = post("multipart/form-data; boundary=XB", spill::multipartBody(big));
      if (bodyOnDisk) {
        r.bodyFile = tv::http::TempFile::create();
        ASSERT_TRUE(r.bodyFile);
        ASSERT_TRUE(r.bodyFile->append(r.body));
        // Emptied so that the parse can take its input only from the file.
        r.body.clear();
        bodyPath = r.bodyFile->path();
      }
      ASSERT_TRUE(r.parseMultipartForm().ok());
      EXPECT_EQ(r.formValue("title"), "hello");
      const tv::http::FormFile* f = r.formFile("f");
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->filename, "big.bin");
      // A spilled part leaves data empty, so code that needs the bytes must go through contents(),
      // which reads either place, and size still gives the full length.
      EXPECT_TRUE(f->data.empty());
      ASSERT_TRUE(f->file);
      EXPECT_EQ(f->size, big.size());
      EXPECT_TRUE(f->contents() == big);
      tempPath = f->file->path();
      EXPECT_TRUE(spill::exists(tempPath));
    }
    EXPECT_FALSE(spill::exists(tempPath)) << "the part's file outlived the request";
    if (bodyOnDisk) {
      EXPECT_FALSE(spill::exists(bodyPath));
    }
  }
  // Small parts never touch the disk.
  Request r = post("multipart/form-data; boundary=XB", spill::multipartBody("tiny"));
  // formFile parses on demand as well, with no parseMultipartForm call before it.
  const tv::http::FormFile* f = r.formFile("f");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->file);
  EXPECT_EQ(f->data, "tiny");
  EXPECT_EQ(f->contents(), "tiny");
}

// Plain values are always in memory, so together they are bounded.
TEST(Request, MultipartValuesOverTheMemoryBudgetFail) {
  // The value is 1048577 bytes, one past 1 MiB. Having no filename it cannot spill to a file as
  // the 3 MiB part above does, so the parse fails.
  std::string body =
      "--XB\r\nContent-Disposition: form-data; name=\"v\"\r\n\r\n" + std::string((1 << 20) + 1, 'v') + "\r\n--XB--\r\n";
  Request r = post("multipart/form-data; boundary=XB", body);
  EXPECT_FALSE(r.parseMultipartForm().ok());
}
