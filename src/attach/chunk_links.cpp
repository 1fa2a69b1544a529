#include "attach/chunk_links.h"

#include "attach/imagehost.h"
#include "attach/upload_settings.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "db/database.h"
#include "attach/store.h"

namespace tv::attach {

std::string chunkRequestBase(const http::Request& r) {
  std::string host(str::trimSpace(r.header.get("Host")));
  if (host.empty()) return "";
  bool https = r.tls || str::asciiEqualFold(str::trimSpace(r.header.get("X-Forwarded-Proto")), "https");
  return std::string(https ? "https" : "http") + "://" + host;
}

std::string chunkToAbsolute(std::string_view baseIn, std::string_view linkIn) {
  std::string link(str::trimSpace(linkIn));
  if (link.empty()) return "";
  std::string l = str::asciiLower(link.substr(0, 8));
  if (str::hasPrefix(l, "http://") || str::hasPrefix(l, "https://")) return link;
  std::string base(str::trimRight(str::trimSpace(baseIn), "/"));
  if (base.empty()) return link;
  if (str::hasPrefix(link, "//")) {
    auto sep = base.find("://");
    return (sep == std::string::npos ? std::string("http:") : base.substr(0, sep + 1)) + link;
  }
  if (link[0] == '/') return base + link;
  return base + "/" + link;
}

std::string chunkGatewayPath(std::string_view keyIn) {
  std::string key(str::trimSpace(keyIn));
  if (key.empty()) return "";
  return "/attach/dl/" + url::pathEscape(key);
}

void chunkAbsoluteLinks(const std::string& reqBase, Map& p) {
  std::string serviceBase;
  auto d = p.find("driver");
  if (d != p.end() && str::asciiEqualFold(str::trimSpace(d->second.text()), "brolac")) {
    UploadSettings s = UploadSettings::current();
    if (s.imageHost) serviceBase = s.imageHost->baseURL;
  }
  static const char* kKeys[] = {"embed_url",    "external_link", "direct_link", "thumb_url", "image_url",   "open_url",
                                "preview_url",  "download_url",  "file_url",    "doc_link_url", "page_url"};
  for (const char* k : kKeys) {
    auto it = p.find(k);
    if (it == p.end() || it->second.isNull()) continue;
    std::string v(str::trimSpace(it->second.text()));
    if (v.empty() || v == "<nil>") continue;
    if (!serviceBase.empty() && !str::hasPrefix(v, "/attach/dl/")) it->second = imagehost::absoluteURL(serviceBase, v);
    else if (!reqBase.empty()) it->second = chunkToAbsolute(reqBase, v);
  }
}

Error chunkRecordUpload(const session::UserInfo& user, int64_t documentID, int64_t projectID, std::string_view driver,
                   const Map& p) {
  auto db = db::GetDB();
  if (!db) return Error::make("no database");
  Error e = saveRecord(db, user.UserID, documentID, projectID, driver, p);
  if (!e.ok()) log::info("[attach/store] uid={} err={}", user.UserID, e.message());
  return e;
}

}  // namespace tv::attach
