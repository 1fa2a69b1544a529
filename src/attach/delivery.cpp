/*
 * Answers public requests for stored attachments: the direct file path, the gateway by attachment
 * key, and a JSON info call. Each handler delivers only what an active record names. Content on
 * local disk is streamed, while image-host files are answered with a redirect. Local delivery from
 * both file routes meets in serveStoredFile, where the extension of the file on disk decides the
 * content type and whether inline display is allowed. withAttachHeaders wraps a handler so that
 * its replies carry the security headers.
 */
#include "attach/delivery.h"

#include <sys/stat.h>

#include "attach/imagehost.h"
#include "attach/local_store.h"
#include "attach/payload.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/url.h"
#include "db/database.h"
#include "http/fileserver.h"
#include "http/reply.h"
#include "http/token.h"
#include "pages/json_reply.h"
#include "site/not_found_page.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

void methodNotAllowed(W& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(405);
  w.write("method");
}

bool isGetOrHead(const R& r) { return r.method == "GET" || r.method == "HEAD"; }

bool regularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the base name is searched, so a dot in a folder name does not count; archive.tar.GZ gives
// .gz, and no dot gives an empty string.
std::string extensionOfPath(std::string_view path) {
  std::string base = fs::baseName(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? "" : str::asciiLower(base.substr(dot));
}

// Sends a stored file: the type by its extension, the disposition (forced
// to a download for any type that is not safe inline) and the long cache.
void serveStoredFile(W& w, R& r, const std::string& diskPath, std::string name, bool download, bool withName) {
  ServeType t = serveTypeForExtension(extensionOfPath(diskPath));
  w.header().set("Content-Type", t.contentType);
  if (!t.inlineSafe) {
    download = true;
    withName = true;
  }
  // Without a name, an inline type is sent with no Content-Disposition at all; when a name is
  // wanted but blank, the file's name on disk is used.
  if (withName) {
    if (str::trimSpace(name).empty()) name = fs::baseName(diskPath);
    w.header().set("Content-Disposition", contentDisposition(download, name));
  }
  // 31536000 seconds are 365 days, during which a browser may reuse its copy without asking again.
  w.header().set("Cache-Control", "public, max-age=31536000, immutable");
  http::serveFile(w, r, diskPath);
}

// The local answer of a record: its embed link (else external link) must be
// a stored file's public path under the root.
void serveLocalFromRecord(W& w, R& r, const Attachment& a, bool download) {
  // The external link is used only when the embed link is blank; an embed link that fails the path
  // check gives 404 without trying the other.
  std::string source(str::trimSpace(a.embedURL));
  if (source.empty()) source = std::string(str::trimSpace(a.externalLink));
  std::string disk;
  if (!validateAttachPublicPath(source, localAttachRoot(), &disk) || !regularFile(disk))
    return site::NotFoundHandler(w, r);
  serveStoredFile(w, r, disk, std::string(str::trimSpace(a.filename)), download, true);
}

void serveInline(W& w, R& r, const Attachment& a, const UploadSettings& s) {
  // An image-host record without an open link falls through to the local road, which answers 404
  // unless its link is a stored file's public path.
  if (a.driver == kDriverImageHost) {
    if (std::string open = recordOpenURL(a, s); !open.empty()) return http::redirect(w, r, open, 302);
  }
  serveLocalFromRecord(w, r, a, false);
}

// For the image host the targets are tried in order: the download address built from the file id,
// the external link, the record's page, then 404.
void serveDownload(W& w, R& r, const Attachment& a, const UploadSettings& s) {
  if (a.driver != kDriverImageHost) return serveLocalFromRecord(w, r, a, true);
  imagehost::FileResult f = remoteFileOf(a, s);
  // Without image-host settings the external link is used as stored, because there is no base
  // address to complete it with.
  std::string target(str::trimSpace(f.externalLink));
  if (s.imageHost) {
    std::string id = imagehost::resolveFileID(f.fileID, f.externalLink);
    std::string dl = imagehost::downloadURL(s.imageHost->baseURL, id);
    target = imagehost::absoluteURL(s.imageHost->baseURL, dl.empty() ? f.externalLink : dl);
  }
  if (!target.empty()) return http::redirect(w, r, target, 302);
  if (std::string page = recordPageURL(a, s); !page.empty()) return http::redirect(w, r, page, 302);
  site::NotFoundHandler(w, r);
}

std::string firstQueryValue(const R& r, std::string_view key) { return r.queryValue(key); }

// The Accept test is a substring match, so a list such as text/html, application/json also counts
// as asking for JSON.
bool wantsJSON(const R& r) {
  if (str::asciiEqualFold(str::trimSpace(firstQueryValue(r, "format")), "json")) return true;
  return str::contains(str::asciiLower(r.header.get("Accept")), "application/json");
}

bool wantsDownload(const R& r) {
  return str::asciiLower(str::trimSpace(firstQueryValue(r, "disposition"))) == "attachment";
}

}  // namespace

// The extension must bring its dot: .PNG matches after lower-casing, while png without a dot gets
// the octet-stream answer.
ServeType serveTypeForExtension(std::string_view ext) {
  struct Row {
    const char* ext;
    const char* type;
    bool inlineSafe;
  };
  static const Row kRows[] = {
      {".png", "image/png", true},
      {".jpg", "image/jpeg", true},
      {".jpeg", "image/jpeg", true},
      {".gif", "image/gif", true},
      {".webp", "image/webp", true},
      {".bmp", "image/bmp", true},
      {".avif", "image/avif", true},
      {".ico", "image/vnd.microsoft.icon", true},
      // An SVG keeps its type so documents can show it as an image (where
      // its scripts never run); opened directly it is only ever a download.
      {".svg", "image/svg+xml", false},
      {".mp4", "video/mp4", true},
      {".m4v", "video/mp4", true},
      {".webm", "video/webm", true},
      {".ogv", "video/ogg", true},
      {".mov", "video/quicktime", true},
      {".mp3", "audio/mpeg", true},
      {".ogg", "audio/ogg", true},
      {".wav", "audio/wav", true},
      {".txt", "text/plain; charset=utf-8", true},
      {".pdf", "application/pdf", true},
      {".zip", "application/zip", false},
      {".gz", "application/gzip", false},
      {".rar", "application/vnd.rar", false},
      {".7z", "application/x-7z-compressed", false},
      {".doc", "application/msword", false},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
      {".xls", "application/vnd.ms-excel", false},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
      {".ppt", "application/vnd.ms-powerpoint", false},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", false},
      {".md", "text/markdown; charset=utf-8", false},
      {".markdown", "text/markdown; charset=utf-8", false},
      {".csv", "text/csv; charset=utf-8", false},
      {".mkv", "video/x-matroska", false},
      {".avi", "video/x-msvideo", false},
  };
  std::string e = str::asciiLower(ext);
  for (const Row& row : kRows)
    if (e == row.ext) return {row.type, row.inlineSafe};
  // HTML, XML, scripts and anything unknown: bytes to save, never to run.
  return {"application/octet-stream", false};
}

// Chooses one of three forms by the characters in the name. A pure token stays bare, as in
// filename=a.pdf; other printable ASCII is quoted, as in filename="a b.pdf"; anything else is
// percent-encoded byte by byte, so é.png in UTF-8 becomes filename*=utf-8''%C3%A9.png.
std::string contentDisposition(bool download, std::string_view filename) {
  std::string out = download ? "attachment" : "inline";
  if (filename.empty()) return out;
  bool ascii = true, token = true;
  for (unsigned char c : filename) {
    // Control characters are treated like non-ASCII ones, so a line break in a name is
    // percent-encoded and cannot end the header line.
    if (c < 0x20 || c >= 0x7f) ascii = false;
    if (!http::isTokenChar(c)) token = false;
  }
  if (!ascii) {
    out += "; filename*=utf-8''";
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : filename) {
      // Star, quote and percent are legal in a token but not in the extended value, where quotes
      // part off the charset and percent starts an escape.
      if (http::isTokenChar(c) && c != '*' && c != '\'' && c != '%') {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      }
    }
    return out;
  }
  out += "; filename=";
  if (token) return out + std::string(filename);
  out.push_back('"');
  for (char c : filename) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::optional<Attachment> findPublicAttachmentByKey(const db::DatabasePtr& db, std::string_view key) {
  if (!db || !recordTableReady(db)) return std::nullopt;
  std::string_view k = str::trimSpace(key);
  if (k.empty()) return std::nullopt;
  for (const std::string& c : lookupCandidates(k))
    if (auto a = findActiveByKey(db, c)) return a;
  // A key that carries a content hash can still match through another active local record of the
  // same content.
  std::string md5 = localAttachHashFromKey(k);
  if (!md5.empty())
    if (auto a = findActiveLocalByHash(db, md5)) return a;
  // A stored file that no active record names is not delivered.
  return std::nullopt;
}

tv::Map publicAttachInfo(const Attachment& a, std::string_view base, const UploadSettings& s) {
  tv::Map payload = recordPayload(a, nullptr, s);
  std::string key = a.attachKey.empty() ? payload["id"].text() : a.attachKey;
  std::string gateway = toAbsoluteURL(base, gatewayPath(key));
  // The file link: the payload's, else the first stored link.
  std::string file(str::trimSpace(payload["file_url"].text()));
  if (file.empty()) {
    for (const std::string* l : {&a.externalLink, &a.embedURL, &a.directLink}) {
      std::string_view t = str::trimSpace(*l);
      if (t.empty()) continue;
      file = a.driver == kDriverImageHost && s.imageHost ? imagehost::absoluteURL(s.imageHost->baseURL, t)
                                                         : std::string(t);
      break;
    }
  }
  if (!file.empty() && !str::hasPrefix(str::asciiLower(file), "http")) file = toAbsoluteURL(base, file);
  std::string page = recordPageURL(a, s);
  std::string download = gateway.empty() ? "" : gateway + "?download=1";
  std::string open = page;
  const bool video = recordIsVideo(a, s);
  if (video && a.driver == kDriverImageHost) {
    if (std::string d = recordDirectLinkURL(a, s); !d.empty()) open = download = file = d;
  }
  // A local record without a page keeps an empty open_url; only other drivers fall back to the
  // file link.
  if (a.driver != kDriverLocal && page.empty() && open.empty()) open = file;
  return tv::Map{{"attach_key", key},
                 {"filename", a.filename},
                 {"size_human", payload["size_human"]},
                 {"driver", a.driver},
                 {"is_local", a.driver == kDriverLocal},
                 {"is_image", recordIsImage(a, s)},
                 {"is_video", video},
                 {"gateway_url", gateway},
                 {"file_url", file},
                 {"download_url", download},
                 {"page_url", page},
                 {"open_url", open}};
}

void HandleAttachFileServe(W& w, R& r) {
  if (!isGetOrHead(r)) return methodNotAllowed(w);
  std::string disk;
  // The path check also yields the disk path, and it runs before the database is touched, so a bad
  // path costs no query.
  if (!validateAttachPublicPath(r.path, localAttachRoot(), &disk) || !regularFile(disk))
    return site::NotFoundHandler(w, r);
  // A stored file is public only while an active record names its content:
  // a file left by a failed upload or outliving its records is not served.
  auto db = db::GetDB();
  const std::string md5 = attachHashFromPublicURL(r.path);
  if (!db || md5.empty() || !recordTableReady(db)) return site::NotFoundHandler(w, r);
  // Several records can share one content, so the latest active one supplies the name and kind.
  auto a = latestActiveLocalByHash(db, md5);
  if (!a) return site::NotFoundHandler(w, r);
  std::string name(str::trimSpace(a->filename));
  bool download = false;
  if (!name.empty()) {
    UploadSettings s = UploadSettings::current();
    // A named file that is neither image nor video is sent as a download, so report.pdf is saved
    // although its type may be shown inline. A nameless one follows its type's default.
    download = !(recordIsImage(*a, s) || recordIsVideo(*a, s));
  }
  serveStoredFile(w, r, disk, name, download, !name.empty());
}

void HandleAttachDownloadGateway(W& w, R& r) {
  if (!isGetOrHead(r)) return methodNotAllowed(w);
  std::string key = parseGatewayKey(r.path);
  auto db = db::GetDB();
  if (key.empty() || !db) return site::NotFoundHandler(w, r);
  auto a = findPublicAttachmentByKey(db, key);
  if (!a) return site::NotFoundHandler(w, r);
  UploadSettings s = UploadSettings::current();
  // Images and videos are answered before the query is read, so download=1 or format=json changes
  // nothing for them.
  if (recordIsImage(*a, s) || recordIsVideo(*a, s)) return serveInline(w, r, *a, s);
  // Download is tested before JSON, so a request asking for both gets the file.
  if (str::trimSpace(firstQueryValue(r, "download")) == "1" || wantsDownload(r)) return serveDownload(w, r, *a, s);
  if (wantsJSON(r)) return pages::jsonResponse(w, true, "", tv::Value(publicAttachInfo(*a, requestBaseURL(r), s)));
  if (a->driver == kDriverImageHost) {
    if (std::string page = recordPageURL(*a, s); !page.empty()) return http::redirect(w, r, page, 302);
  }
  serveDownload(w, r, *a, s);
}

void HandleAPIAttachInfo(W& w, R& r) {
  if (r.method != "GET") return methodNotAllowed(w);
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database not initialized.");
  std::vector<std::string> segs = str::split(str::trim(r.path, "/"), "/");
  if (segs.size() < 3 || segs[0] != "api" || segs[1] != "attach" || segs[2] != "info")
    return pages::jsonResponse(w, false, "Invalid request path");
  // The rest of the path is joined again before unescaping, so a key may contain slashes: a/b%20c
  // after info gives the key "a/b c".
  std::vector<std::string> rest(segs.begin() + 3, segs.end());
  std::string decoded;
  // A bad escape clears the key, so the request ends in the "attach_key required" reply.
  if (!url::pathUnescape(str::join(rest, "/"), decoded)) decoded.clear();
  std::string key(str::trimSpace(decoded));
  if (key.empty()) return pages::jsonResponse(w, false, "attach_key required");
  auto a = findPublicAttachmentByKey(db, key);
  if (!a) return pages::jsonResponse(w, false, "Attachment not found");
  pages::jsonResponse(w, true, "", tv::Value(publicAttachInfo(*a, requestBaseURL(r), UploadSettings::current())));
}

http::Handler withAttachHeaders(http::Handler h) {
  return [h = std::move(h)](W& w, R& r) {
    // Set before the handler runs, since the handler writes the reply; its redirects and 404
    // replies get them too. nosniff holds the browser to the declared type, on which the table of
    // inline types relies.
    w.header().set("Content-Security-Policy", std::string(kAttachCSP));
    w.header().set("X-Content-Type-Options", "nosniff");
    h(w, r);
  };
}

}  // namespace tv::attach
