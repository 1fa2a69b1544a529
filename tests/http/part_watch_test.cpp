// The multipart part watch as bodies arrive in pieces of every size: which
// bytes are kept, where a cut part ends, the refusal without discard; and a
// whole request through the reader whose oversized file part is cut.
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/reader.h"

namespace {

using tv::http::PartWatch;

std::string part(const std::string& name, const std::string& content) {
  return "--q\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name + "\"\r\n\r\n" + content + "\r\n";
}

// Feeds body in pieces of step bytes; returns the kept bytes.
std::string run(PartWatch& w, const std::string& body, size_t step, bool* ok) {
  std::string kept;
  auto keep = [&](std::string_view d) {
    kept.append(d);
    return true;
  };
  *ok = true;
  for (size_t i = 0; i < body.size() && *ok; i += step) *ok = w.feed(std::string_view(body).substr(i, step), keep);
  if (*ok) *ok = w.finish(keep);
  return kept;
}

TEST(PartWatch, CutsAnOversizedPartWhereverThePiecesFall) {
  const std::string small = part("a.md", std::string(40, 'a'));
  const std::string big = part("big.md", std::string(500, 'b'));
  const std::string tail = part("c.md", std::string(40, 'c')) + "--q--\r\n";
  const std::string body = small + big + tail;
  const size_t limit = 150;
  // The big part keeps its first 150 bytes after the delimiter ("\r\n"
  // and its headers count), then the body goes on with the next delimiter.
  const size_t bigStart = small.size() - 2;  // its delimiter begins with the CRLF ending the part before
  const std::string kept = body.substr(0, bigStart + 5 + limit) + body.substr(small.size() + big.size() - 2);
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{64}, body.size()}) {
    PartWatch w;
    w.start("q", limit, true);
    bool ok = false;
    EXPECT_EQ(run(w, body, step, &ok), kept) << step;
    EXPECT_TRUE(ok) << step;
    EXPECT_EQ(w.cuts(), (std::vector<uint64_t>{bigStart + 5 + limit})) << step;

    // Without discard the same part stops the body.
    PartWatch refuse;
    refuse.start("q", limit, false);
    run(refuse, body, step, &ok);
    EXPECT_FALSE(ok) << step;
    EXPECT_TRUE(refuse.tooLarge()) << step;
  }
  // Parts within the limit are kept whole; no boundary: no watch.
  for (const auto& [boundary, limitBytes] : {std::pair<std::string, size_t>{"q", 600}, {"", 10}}) {
    PartWatch w;
    w.start(boundary, limitBytes, true);
    bool ok = false;
    EXPECT_EQ(run(w, body, 3, &ok), body) << boundary;
    EXPECT_TRUE(ok);
    EXPECT_TRUE(w.cuts().empty());
  }
}

TEST(PartWatch, TheReaderKeepsOnlyTheFirstBytesOfACutFile) {
  const std::string body = "--q\r\nContent-Disposition: form-data; name=\"project_id\"\r\n\r\n7\r\n" +
                           part("a.md", "# one") + part("big.md", std::string(1 << 20, 'b')) + part("c.md", "# three") +
                           "--q--\r\n";
  const std::string bytes =
      "POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=q\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  tv::http::wire::ReadLimits limits;
  limits.bodyMemoryBytes = 1 << 16;
  tv::http::PolicyFn policy = [](const tv::http::Request&) {
    tv::http::RoutePolicy p;
    p.maxBodyBytes = 4 << 20;
    p.maxPartBytes = 4096;
    p.discardLargeParts = true;
    return p;
  };
  tv::http::Request r;
  ASSERT_EQ(tv::http::wire::readRequest(bytes, limits, policy, r, nullptr), 0);
  EXPECT_FALSE(r.bodyFile) << "the kept body fits the memory allowance";
  EXPECT_LT(r.body.size(), size_t{4096} * 2);
  ASSERT_TRUE(r.parseMultipartForm(4 << 20).ok());
  EXPECT_EQ(r.formValue("project_id"), "7");
  ASSERT_EQ(r.files().size(), 3u);
  EXPECT_EQ(r.files()[0].contents(), "# one");
  EXPECT_FALSE(tv::http::formFileWasCut(r, 0));
  EXPECT_TRUE(tv::http::formFileWasCut(r, 1));
  EXPECT_LT(r.files()[1].size, 4096u);
  EXPECT_EQ(r.files()[2].contents(), "# three");
  EXPECT_FALSE(tv::http::formFileWasCut(r, 2));

  // A plain value cut as it arrived fails the parse: it is never half read.
  const std::string longValue =
      "--q\r\nContent-Disposition: form-data; name=\"paths\"\r\n\r\n" + std::string(10000, 'p') + "\r\n--q--\r\n";
  tv::http::Request v;
  ASSERT_EQ(tv::http::wire::readRequest("POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                                        "boundary=q\r\nContent-Length: " +
                                            std::to_string(longValue.size()) + "\r\n\r\n" + longValue,
                                        limits, policy, v, nullptr),
            0);
  EXPECT_FALSE(v.parseMultipartForm(4 << 20).ok());
}

}  // namespace
