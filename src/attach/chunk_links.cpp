#include "attach/chunk_links.h"

#include "attach/imagehost.h"
#include "attach/upload_settings.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::attach {

std::string requestBase(const http::Request& r) {
  std::string host(str::trimSpace(r.header.get("Host")));
  if (host.empty()) return "";
  bool https = r.tls || str::asciiEqualFold(str::trimSpace(r.header.get("X-Forwarded-Proto")), "https");
  return std::string(https ? "https" : "http") + "://" + host;
}

std::string toAbsolute(std::string_view baseIn, std::string_view linkIn) {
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

std::string gatewayPath(std::string_view keyIn) {
  std::string key(str::trimSpace(keyIn));
  if (key.empty()) return "";
  return "/attach/dl/" + url::pathEscape(key);
}

void absolutePayloadLinks(const std::string& reqBase, Map& p) {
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
    else if (!reqBase.empty()) it->second = toAbsolute(reqBase, v);
  }
}

void recordUpload(const session::UserInfo& user, int64_t documentID, int64_t projectID, std::string_view driver,
                  const Map& p) {
  auto db = db::GetDB();
  if (!db || user.UserID <= 0) return;
  auto text = [&](const char* k) {
    auto it = p.find(k);
    return it == p.end() ? std::string() : std::string(str::trimSpace(it->second.text()));
  };
  auto num = [&](const char* k) {
    auto it = p.find(k);
    return it == p.end() ? int64_t(0) : toInt64(it->second);
  };
  std::string key = text("id");
  if (key.empty() || key == "0") key = text("remote_file_id");
  std::string kind = text("kind");
  if (kind.empty()) kind = "doc_attachment";
  std::string filename = text("filename");
  if (filename.empty()) filename = "file";
  std::string embed = text("embed_url");
  if (embed.empty()) embed = text("external_link");
  auto isImageIt = p.find("is_image");
  bool isImage = isImageIt != p.end() && isImageIt->second.truthy();
  const int64_t now = clock::nowUnix();
  std::string table = db->table("doc_attachments");
  db::Args cols{Value(filename),       Value(num("size_bytes")),   Value(kind),
                Value(isImage ? 1 : 0), Value(num("group_id")),     Value(embed),
                Value(text("external_link")), Value(text("direct_link")), Value(text("thumb_url")),
                Value(text("detail_slug")),   Value(text("remote_file_id"))};
  auto found = db->GetOnePrepared("SELECT id FROM " + table +
                                      " WHERE user_id = ? AND driver = ? AND attach_key = ? AND document_id = ? AND "
                                      "project_id = ? AND status = 1 LIMIT 1",
                                  {Value(user.UserID), Value(driver), Value(key), Value(documentID), Value(projectID)});
  Error err;
  if (found.ok() && toInt64(found.value) > 0) {
    db::Args args = cols;
    args.emplace_back(now);
    args.emplace_back(toInt64(found.value));
    err = db->UpdatePrepared("UPDATE " + table +
                                 " SET filename=?, size_bytes=?, kind=?, is_image=?, group_id=?, embed_url=?, "
                                 "external_link=?, direct_link=?, thumb_url=?, detail_slug=?, remote_file_id=?, "
                                 "updated_at=? WHERE id=?",
                             args)
              .err;
  } else {
    db::Args args{Value(user.UserID), Value(documentID), Value(projectID), Value(num("group_id")), Value(driver),
                  Value(key)};
    args.insert(args.end(), {cols[0], cols[1], cols[2], cols[3], cols[5], cols[6], cols[7], cols[8], cols[9], cols[10]});
    args.emplace_back(now);
    args.emplace_back(now);
    err = db->InsertPrepared("INSERT INTO " + table +
                                 " (user_id, document_id, project_id, group_id, driver, attach_key, filename, "
                                 "size_bytes, kind, is_image, embed_url, external_link, direct_link, thumb_url, "
                                 "detail_slug, remote_file_id, status, created_at, updated_at) VALUES "
                                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)",
                             args)
              .err;
  }
  if (!err.ok()) log::info("[attach/store] uid={} err={}", user.UserID, err.message());
}

}  // namespace tv::attach
