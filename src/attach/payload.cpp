/*
 * Turns a stored attachment record into the map the browser receives. The video test decides first
 * and the image test depends on it; the link functions then choose by these two and by driver, and
 * recordPayload collects their results. For image-host records, remoteFileOf rebuilds the file
 * description that the link builders of imagehost take. Local links come out site-relative, so
 * absolutePayloadURLs is a separate pass over the finished map. gatewayPath and parseGatewayKey
 * are the two directions of the download path, and lookupCandidates widens a key for lookup.
 */
#include "attach/payload.h"

#include "attach/extension_rules.h"
#include "attach/imagehost.h"
#include "base/strings.h"
#include "base/url.h"
#include "session/clientip.h"

namespace tv::attach {

namespace {

bool isRemote(const Attachment& a) { return a.driver == kDriverImageHost; }

std::string firstNonEmpty(std::initializer_list<const std::string*> links) {
  for (const std::string* l : links) {
    std::string_view t = str::trimSpace(*l);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

}  // namespace

bool recordIsVideo(const Attachment& a, const UploadSettings& s) {
  // The kind wins whatever the name says; the extension is tried only when the kind is not video.
  if (str::equalFold(str::trimSpace(a.kind), kKindVideo)) return true;
  std::string e = normalizeExtension(fileExtension(str::toLower(a.filename)));
  return !e.empty() && s.videoExtensions.count(e) > 0;
}

imagehost::FileResult remoteFileOf(const Attachment& a, const UploadSettings& s) {
  imagehost::FileResult f;
  f.fileID = a.remoteFileID;
  // A key "f_abc" gives the id "abc" when no remote id is stored.
  if (f.fileID.empty() && str::hasPrefix(a.attachKey, "f_")) f.fileID = a.attachKey.substr(2);
  f.externalLink = a.externalLink;
  f.directLink = a.directLink;
  f.detailSlug = a.detailSlug;
  f.thumbURL = a.thumbURL;
  if (!a.thumbURL.empty()) {
    // The record has one thumbnail link, but the file description keeps API thumbnails apart from
    // plain ones, so the link's text decides which field it fills.
    if (str::contains(a.thumbURL, "file-thumbnail") || str::contains(a.thumbURL, "thumbnail_api"))
      f.thumbAPI200 = a.thumbURL;
    else f.thumb200 = a.thumbURL;
  }
  f.isImage = recordIsImage(a, s);
  return f;
}

bool recordIsImage(const Attachment& a, const UploadSettings& s) {
  // Must come first: a record flagged as an image whose extension is in the video set is a video,
  // so no record is both.
  if (recordIsVideo(a, s)) return false;
  if (a.isImage == 1) return true;
  // A flag other than 1 does not rule an image out: "photo.JPG" with flag 0 still counts by its
  // name.
  std::string name = str::toLower(a.filename);
  for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".svg"})
    if (str::hasSuffix(name, ext)) return true;
  return false;
}

std::string recordDirectLinkURL(const Attachment& a, const UploadSettings& s) {
  if (!s.imageHost) return "";
  std::string slug = imagehost::resolveDetailSlug(remoteFileOf(a, s));
  return slug.empty() ? "" : imagehost::directLinkURL(s.imageHost->baseURL, slug);
}

std::string recordOpenURL(const Attachment& a, const UploadSettings& s) {
  // A remote video opens by its direct link; when no slug can be resolved it falls through to the
  // links below.
  if (isRemote(a) && recordIsVideo(a, s)) {
    if (std::string d = recordDirectLinkURL(a, s); !d.empty()) return d;
  }
  std::string link = firstNonEmpty({&a.embedURL, &a.externalLink, &a.directLink});
  if (isRemote(a) && s.imageHost) {
    // A link built from the current settings wins over the stored ones, which serve as fallback.
    // Without image-host settings the stored link is returned unchanged.
    if (std::string e = imagehost::imageEmbedURL(s.imageHost->baseURL, remoteFileOf(a, s)); !e.empty()) return e;
    return imagehost::absoluteURL(s.imageHost->baseURL, link);
  }
  return link;
}

std::string recordThumbURL(const Attachment& a, const UploadSettings& s) {
  if (!recordIsImage(a, s)) return "";
  std::string thumb(str::trimSpace(a.thumbURL));
  if (isRemote(a) && s.imageHost) {
    if (std::string p = imagehost::imagePreviewURL(s.imageHost->baseURL, 200, remoteFileOf(a, s)); !p.empty()) return p;
    if (!thumb.empty()) return imagehost::absoluteURL(s.imageHost->baseURL, thumb);
  }
  if (!thumb.empty()) return thumb;
  // A local image without a thumbnail shows itself in full; a remote one gets "" and leaves the
  // fallback to the caller.
  if (!isRemote(a)) return recordOpenURL(a, s);
  return "";
}

std::string recordPageURL(const Attachment& a, const UploadSettings& s) {
  if (!isRemote(a)) return "";
  if (s.imageHost) {
    std::string slug = imagehost::resolveDetailSlug(remoteFileOf(a, s));
    if (!slug.empty()) {
      if (std::string p = imagehost::fileViewURL(s.imageHost->baseURL, slug); !p.empty()) return p;
    }
  }
  return recordOpenURL(a, s);
}

tv::Map recordPayload(const Attachment& a, const std::map<int64_t, std::string>* groupNames, const UploadSettings& s) {
  const bool video = recordIsVideo(a, s);
  const bool image = recordIsImage(a, s);
  const std::string open = recordOpenURL(a, s);
  const std::string thumb = recordThumbURL(a, s);
  // A record without a key is named by its row: id 17 gives "att_17".
  std::string id = a.attachKey.empty() ? "att_" + std::to_string(a.id) : a.attachKey;
  std::string direct = a.directLink;
  std::string remoteDirect = isRemote(a) && video ? recordDirectLinkURL(a, s) : "";
  if (!remoteDirect.empty()) direct = remoteDirect;
  std::string gateway = gatewayPath(id);
  std::string docLink, download;
  // Remote videos download from the service, or by the open link when no direct link exists.
  // Images use their open link and get no document link. Everything else, local videos included,
  // goes through the gateway: key "local_ab" gives "/attach/dl/local_ab" for both.
  if (isRemote(a) && video) {
    docLink = remoteDirect;
    download = remoteDirect.empty() ? open : remoteDirect;
  } else if (image) {
    download = open;
  } else {
    docLink = gateway;
    download = gateway;
  }
  std::string groupName;
  // A group missing from the map leaves the name empty while group_id is still sent.
  if (a.groupID > 0 && groupNames) {
    if (auto it = groupNames->find(a.groupID); it != groupNames->end()) groupName = it->second;
  }
  return tv::Map{
      {"id", id},
      {"db_id", a.id},
      {"filename", a.filename},
      {"size_bytes", a.sizeBytes},
      {"size_human", formatBytesHuman(a.sizeBytes)},
      {"group_id", a.groupID},
      {"group_name", groupName},
      {"external_link", a.externalLink},
      {"embed_url", open},
      {"image_url", image ? open : ""},
      {"direct_link", direct},
      {"thumb_url", thumb},
      {"open_url", open},
      {"preview_url", thumb.empty() && image ? open : thumb},
      {"file_url", a.externalLink.empty() ? open : a.externalLink},
      {"doc_link_url", docLink},
      {"page_url", recordPageURL(a, s)},
      {"download_url", download},
      {"thumbnail_link_200", thumb},
      {"detail_slug", a.detailSlug},
      {"remote_file_id", a.remoteFileID},
      {"is_image", image},
      {"is_video", video},
      {"kind", a.kind},
      {"driver", a.driver},
      {"document_id", a.documentID},
      {"project_id", a.projectID},
      {"created_at", a.createdAt},
      {"updated_at", a.updatedAt},
  };
}

std::string gatewayPath(std::string_view keyIn) {
  std::string key(str::trimSpace(keyIn));
  if (key.empty()) return "";
  return std::string(kGatewayPrefix) + url::pathEscape(key);
}

std::string parseGatewayKey(std::string_view path) {
  std::string_view p = str::trimSpace(path);
  if (!str::hasPrefix(p, kGatewayPrefix)) return "";
  p.remove_prefix(kGatewayPrefix.size());
  // The query and outer slashes are cut before decoding, so a %3F or %2F belonging to the key
  // survives.
  if (size_t q = p.find('?'); q != std::string_view::npos) p = p.substr(0, q);
  p = str::trim(p, "/");
  std::string decoded;
  if (!url::pathUnescape(p, decoded)) return std::string(p);
  return std::string(str::trimSpace(decoded));
}

// The key as given comes first, then its other form: a bare 32-character key is also tried with
// "local_" in front, and "local_x" also as "x". Only the length and the lack of "_" are tested,
// not hex digits.
std::vector<std::string> lookupCandidates(std::string_view key) {
  std::vector<std::string> out;
  auto add = [&](std::string k) {
    if (k.empty()) return;
    for (const auto& o : out)
      if (o == k) return;
    out.push_back(std::move(k));
  };
  std::string k(str::trimSpace(key));
  if (k.empty()) return out;
  add(k);
  if (k.size() == 32 && k.find('_') == std::string::npos) add("local_" + k);
  if (str::hasPrefix(k, "local_")) add(std::string(str::trimSpace(std::string_view(k).substr(6))));
  return out;
}

std::string requestBaseURL(const http::Request& r) { return session::requestScheme(r) + "://" + r.host; }

std::string toAbsoluteURL(std::string_view base, std::string_view link) {
  std::string l(str::trimSpace(link));
  if (l.empty()) return "";
  // The lower-case copy serves the scheme test only; the link keeps its own case.
  std::string lower = str::asciiLower(l);
  if (str::hasPrefix(lower, "http://") || str::hasPrefix(lower, "https://")) return l;
  std::string b(str::trimRight(str::trimSpace(base), "/"));
  if (b.empty()) return l;
  if (str::hasPrefix(l, "//")) {
    size_t at = b.find("://");
    return at == std::string::npos ? "http:" + l : b.substr(0, at + 1) + l;
  }
  if (l.front() == '/') return b + l;
  return b + "/" + l;
}

void absolutePayloadURLs(std::string_view requestBase, tv::Map& payload, const UploadSettings& s) {
  std::string serviceBase;
  // Only the map is at hand here, so the driver is read back from it; the payload must still hold
  // that key.
  auto drv = payload.find("driver");
  if (drv != payload.end() && str::equalFold(str::trimSpace(drv->second.text()), kDriverImageHost) && s.imageHost)
    serviceBase = s.imageHost->baseURL;
  for (const char* key : {"embed_url", "external_link", "direct_link", "thumb_url", "image_url", "open_url",
                          "preview_url", "download_url", "file_url", "doc_link_url", "page_url"}) {
    auto it = payload.find(key);
    if (it == payload.end() || it->second.isNull()) continue;
    std::string v = it->second.text();
    std::string_view t = str::trimSpace(v);
    if (t.empty() || t == "<nil>") continue;
    if (!serviceBase.empty()) {
      // Gateway paths belong to this site even for an image-host record, so they take the
      // request's base; the other links are resolved against the service.
      it->second =
          str::hasPrefix(t, kGatewayPrefix) ? toAbsoluteURL(requestBase, v) : imagehost::absoluteURL(serviceBase, v);
    } else if (!requestBase.empty()) {
      it->second = toAbsoluteURL(requestBase, v);
    }
  }
}

}  // namespace tv::attach
