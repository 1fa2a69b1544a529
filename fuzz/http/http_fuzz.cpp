// Feeds arbitrary bytes to the hand-written HTTP parsers: URL escaping and
// parsing, query values, media types, multipart bodies, cookies and byte
// ranges. None may crash or hang, and escaping must round-trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/fileserver.h"
#include "http/multipart.h"
#include "http/request.h"
#include "http/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string out;
  if (url::pathUnescape(url::escapePath(in), out) && out != in) std::abort();
  if (url::queryUnescape(url::queryEscape(in), out) && out != in) std::abort();
  if (url::pathUnescape(url::pathEscape(in), out) && out != in) std::abort();
  (void)url::pathUnescape(in, out);
  std::string cleaned = url::cleanPath(in);
  if (url::cleanPath(cleaned) != cleaned) std::abort();
  url::URL u;
  if (url::parse(in, u)) (void)u.string();

  http::Values v = http::Values::parse(in);
  std::string enc = v.encode();
  if (http::Values::parse(enc).encode() != enc) std::abort();

  http::MediaType mt;
  (void)http::parseMediaType(in, mt);

  // The first line names the boundary, the rest is the body.
  size_t nl = in.find('\n');
  std::string_view boundary = nl == std::string_view::npos ? "b" : in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? in : in.substr(nl + 1);
  http::Values vals;
  std::vector<http::FormFile> files;
  http::MultipartLimits lim;
  lim.maxParts = 50;
  (void)http::parseMultipartBody(body, boundary, lim, vals, files);

  http::Request r;
  r.method = "GET";
  r.header.add("Cookie", in);
  (void)r.cookies();
  r.header.add("Range", std::string(boundary));
  r.header.add("If-Range", std::string(body.substr(0, 40)));
  http::ResponseWriter w;
  http::serveContent(w, r, "x.txt", 1700000000, "0123456789abcdefghij");
  return 0;
}
