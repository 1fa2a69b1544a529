/*
 * Finds the picture that stands for an attachment and writes it as the reply. resolveThumbSource
 * first turns a record into a source, which is a file on disk, a remote address or nothing, and
 * writeThumbnail then serves that source. Local and remote pictures share the same header and type
 * steps, so a successful reply is always labelled as an image. Remote fetches are limited in time
 * and size, and their redirects are followed here one hop at a time.
 */
#include "attach/thumbnail.h"

#include <sys/stat.h>

#include <fstream>

#include "attach/local_store.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/fileserver.h"
#include "http/reply.h"
#include "netclient/client.h"

namespace tv::attach {

namespace {

bool isHTTP(std::string_view s) {
  std::string l = str::asciiLower(s.substr(0, 8));
  return str::hasPrefix(l, "http://") || str::hasPrefix(l, "https://");
}

// The file name is a second chance for records whose image flag was not set.
bool recordLooksImage(const Attachment& a, const UploadSettings& s) {
  return a.isImage != 0 || s.isImageFilename(a.filename, "");
}

// The address a record opens at: its embed link, else its external link.
std::string openLinkOf(const Attachment& a) {
  std::string e(str::trimSpace(a.embedURL));
  return e.empty() ? std::string(str::trimSpace(a.externalLink)) : e;
}

// The image type of a reply: text/html, an empty type and anything that is
// not an image become image/jpeg.
std::string imageType(std::string_view raw) {
  std::string t(str::trimSpace(raw));
  std::string l = str::asciiLower(t);
  if (t.empty() || str::contains(l, "text/html") || !str::hasPrefix(l, "image/")) return "image/jpeg";
  return t;
}

void thumbHeaders(http::ResponseWriter& w, const std::string& type) {
  w.header().set("Content-Type", type);
  // Only its owner (or the console) may see it: kept by the browser, never
  // by a shared cache.
  w.header().set("Cache-Control", "private, max-age=3600");
  // imageType may have relabelled the content, so the browser must keep to the declared type and
  // not guess another.
  w.header().set("X-Content-Type-Options", "nosniff");
  // An SVG opened on its own is a document that can carry scripts; this policy blocks them and
  // outside loads, and allows inline styles.
  w.header().set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
}

// The next hop of a redirect: an absolute http(s) address, "//host/..." or a
// path on the same origin; "" for anything else.
std::string nextHop(const std::string& current, const std::string& location) {
  std::string loc(str::trimSpace(location));
  if (loc.empty()) return "";
  if (isHTTP(loc)) return loc;
  // Scheme and host come from the hop that sent the redirect, which may differ from the first
  // address.
  url::URL cur;
  if (!url::parse(current, cur)) return "";
  if (str::hasPrefix(loc, "//")) return cur.scheme + ":" + loc;
  if (loc[0] == '/') return cur.scheme + "://" + cur.host + loc;
  // A relative path such as thumb/a.jpg ends here, and serveRemote answers it with 502.
  return "";
}

void serveLocal(http::ResponseWriter& w, const ThumbSource& src, int missingStatus) {
  struct stat st {};
  // An empty path means the record's file was not found. The regular-file test also turns away a
  // directory, which stat accepts.
  if (src.diskPath.empty() || ::stat(src.diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return http::error(w, missingStatus == 404 ? "404 page not found" : "Upstream Error", missingStatus);
  }
  std::ifstream in(src.diskPath, std::ios::binary);
  if (!in) return http::error(w, missingStatus == 404 ? "404 page not found" : "Upstream Error", missingStatus);
  std::string ext = str::toLower(str::trimLeft(fileExtension(src.diskPath), "."));
  std::string type = ext.empty() ? "" : mimeFromExt(ext);
  // When the extension says nothing useful, the type is taken from the first bytes. gcount gives
  // the number really read, as a file may be shorter than the buffer.
  if (type.empty() || type == "application/octet-stream") {
    char head[512];
    in.read(head, sizeof head);
    type = http::detectContentType(std::string_view(head, static_cast<size_t>(in.gcount())));
  }
  // A file larger than the limit is sent only up to it.
  uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), kThumbMaxBytes);
  thumbHeaders(w, imageType(type));
  w.writeHeader(200);
  w.sendFile(src.diskPath, 0, length);
}

void serveRemote(http::ResponseWriter& w, const std::string& first) {
  std::string u = first;
  // Hops 0 to 10 make at most 11 requests, so ten redirects are followed and an eleventh ends in
  // 502.
  for (int hop = 0; hop <= 10; ++hop) {
    net::GetOptions opt;
    opt.timeoutMs = kThumbTimeoutMs;
    opt.maxBody = kThumbMaxBytes;
    // Set anew for each hop, so a redirect target is held to the same limits as the first address.
    opt.publicUnicastOnly = true;
    auto res = net::get(u, opt);
    if (!res.ok()) {
      if (res.err.is(ErrorKind::Refused)) log::info("[attach/thumb] {} ({})", res.err.message(), u);
      return http::error(w, "Bad Gateway", 502);
    }
    int st = res.value.status;
    if (st >= 300 && st < 400 && !res.value.location.empty()) {
      std::string next = nextHop(u, res.value.location);
      if (next.empty()) return http::error(w, "Bad Gateway", 502);
      u = next;
      continue;
    }
    // Any other status, a 404 included, is reported as 502, since the failure lies with the remote
    // host.
    if (st != 200) return http::error(w, "Upstream Error", 502);
    thumbHeaders(w, imageType(res.value.contentType));
    w.writeHeader(200);
    w.write(res.value.body);
    return;
  }
  http::error(w, "Bad Gateway", 502);
}

}  // namespace

// The record has one thumbnail address, so it fills both thumbnail fields of the result.
imagehost::FileResult fileFromRecord(const Attachment& a) {
  imagehost::FileResult f;
  f.fileID = imagehost::resolveRecordFileID(a.attachKey, a.remoteFileID, a.externalLink);
  f.filename = a.filename;
  f.size = a.sizeBytes;
  f.externalLink = a.externalLink;
  f.directLink = a.directLink;
  f.detailSlug = a.detailSlug;
  f.thumbURL = a.thumbURL;
  f.thumb200 = a.thumbURL;
  f.isImage = a.isImage != 0;
  return f;
}

// The stored thumbnail comes first, and the opening link stands in only for images. A local PDF
// without a thumbnail therefore gives None. The size matters only for remote previews, where zero
// or less becomes 200.
ThumbSource resolveThumbSource(const Attachment& a, const UploadSettings& s, int64_t size) {
  ThumbSource out;
  if (size <= 0) size = 200;
  const bool remote = str::toLower(str::trimSpace(a.driver)) == "brolac";
  std::string candidate(str::trimSpace(a.thumbURL));
  if (candidate.empty() && recordLooksImage(a, s)) candidate = openLinkOf(a);
  if (remote) {
    std::string u;
    if (s.imageHost) {
      u = imagehost::imagePreviewURL(s.imageHost->baseURL, size, fileFromRecord(a));
      // Without a preview address, the stored link is used, resolved against the image host's base
      // address.
      if (u.empty()) u = imagehost::absoluteURL(s.imageHost->baseURL, candidate);
    } else {
      u = candidate;
    }
    // Only an absolute http(s) address is ever fetched.
    if (!u.empty() && isHTTP(u)) {
      out.kind = ThumbSource::Remote;
      out.url = u;
    }
    return out;
  }
  if (candidate.empty()) return out;
  // A local record: a stored public path of the store, else its own file.
  out.kind = ThumbSource::Local;
  // The kind is already Local here, so if no file is found the path stays empty and the reply
  // carries the caller's missing status.
  const std::string root = localAttachRoot();
  std::string path, disk;
  url::URL parsed;
  // Only an address without a host can name a path in the local store. Parsing also separates the
  // path from a query, and the path must pass validation before its disk location is used.
  if (!isHTTP(candidate) && !str::hasPrefix(candidate, "//") && url::parse(candidate, parsed)) path = parsed.path;
  if (!path.empty() && validateAttachPublicPath(path, root, &disk)) {
    out.diskPath = disk;
    return out;
  }
  // The hash in the key is tried first, then the one in the record's link.
  std::string md5 = localAttachHashFromKey(a.attachKey);
  if (md5.empty()) md5 = attachHashFromPublicURL(openLinkOf(a));
  std::string pub;
  if (!md5.empty() && findLocalAttachDiskPathByHash(root, md5, &disk, &pub)) out.diskPath = disk;
  return out;
}

// localMissingStatus applies to local sources only; a record with no picture at all always gets
// 404.
void writeThumbnail(http::ResponseWriter& w, const ThumbSource& src, int localMissingStatus) {
  switch (src.kind) {
    case ThumbSource::None: return http::error(w, "404 page not found", 404);
    case ThumbSource::Local: return serveLocal(w, src, localMissingStatus);
    case ThumbSource::Remote: return serveRemote(w, src.url);
  }
}

}  // namespace tv::attach
