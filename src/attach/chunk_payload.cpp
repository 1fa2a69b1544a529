/*
 * Turns a file result from the image host into the payload map that is both recorded and sent to
 * the browser. buildImageHostPayload classifies the file, has enrichMergeLinks fetch missing
 * links, then picks the embed, open, document, download and page links by type. The file result is
 * filled in place, so later links depend on earlier steps. finishImageHostUpload writes the record
 * first and answers success only when that write worked.
 */
#include "attach/chunk_payload.h"

#include "attach/chunk_links.h"
#include "attach/deletion.h"
#include "attach/extension_rules.h"
#include "attach/payload.h"
#include "attach/store.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"

namespace tv::attach {

namespace {

bool debugOn() {
  auto c = core::GetConfig();
  return c && c->app.debug;
}

void fillIfEmpty(std::string& target, const std::string& from) {
  if (target.empty()) target = from;
}

}  // namespace

// A link already present wins over the fetched one; the file id, name and size are not touched.
void applyAccessLinks(imagehost::FileResult& t, const imagehost::FileResult& l) {
  fillIfEmpty(t.detailSlug, l.detailSlug);
  fillIfEmpty(t.directLink, l.directLink);
  fillIfEmpty(t.externalLink, l.externalLink);
  fillIfEmpty(t.thumb200, l.thumb200);
  fillIfEmpty(t.thumb800, l.thumb800);
  fillIfEmpty(t.thumbAPI200, l.thumbAPI200);
  fillIfEmpty(t.thumbAPI800, l.thumbAPI800);
  fillIfEmpty(t.thumbURL, l.thumbURL);
  fillIfEmpty(t.fileViewURL, l.fileViewURL);
}

// Changes the file in place and reports nothing: when the request fails, the file keeps the links
// it had and the caller builds on those.
void enrichMergeLinks(const imagehost::Client& client, const std::string& base, imagehost::FileResult& f) {
  std::string id = imagehost::resolveFileID(f.fileID, f.externalLink);
  if (id.empty()) return;
  f.fileID = id;
  // Runs before the early return, so a complete record still gets its general thumbnail: thumb200
  // first, then thumbAPI200.
  if (f.thumbURL.empty()) f.thumbURL = f.thumb200;
  if (f.thumbURL.empty()) f.thumbURL = f.thumbAPI200;
  // With thumbnail, slug and direct link all present the service is not asked, which saves a
  // network call.
  if (!f.thumb200.empty() && !imagehost::resolveDetailSlug(f).empty() && !str::trimSpace(f.directLink).empty()) return;
  auto links = client.fetchAccessLinks(id);
  if (!links.ok() || !links.value.data) {
    if (debugOn())
      log::info("[brolac/access-links] file_id={} err={}", id, links.ok() ? "no data" : links.err.message());
    return;
  }
  applyAccessLinks(f, imagehost::parseAccessLinksData(links.value.dataMap()));
  if (f.thumbURL.empty()) f.thumbURL = imagehost::imagePreviewURL(base, 200, f);
}

Result<Map> buildImageHostPayload(const UploadSettings& settings, const ImageHostConfig& cfg, std::string_view kind,
                                  std::string_view contentTypeIn, imagehost::FileResult f) {
  const std::string& base = cfg.baseURL;
  std::string name = safeOriginalFilename(f.filename);
  std::string ext = str::toLower(str::trimLeft(fileExtension(name), "."));
  std::string contentType(str::trimSpace(contentTypeIn));
  if (contentType.empty()) contentType = mimeFromExt(ext);
  f.fileID = imagehost::resolveFileID(f.fileID, f.externalLink);
  const bool image = f.isImage || settings.isImageFilename(name, contentType);
  const bool video =
      kind == "doc_video" || settings.isVideoFilename(name) || str::hasPrefix(str::toLower(contentType), "video/");
  // Tested before enrichment, so a refused file costs no access-links call.
  if (kind == "doc_image" && !image) return {{}, Error::make(ErrorKind::Refused, "doc_image_only")};
  imagehost::Client client(cfg.baseURL, cfg.apiKey);
  enrichMergeLinks(client, base, f);
  // The slug is read only after enrichment, since the fetched links may have supplied it.
  std::string slug = imagehost::resolveDetailSlug(f);
  if (!slug.empty()) f.detailSlug = slug;
  if (image && f.thumbURL.empty()) f.thumbURL = imagehost::imagePreviewURL(base, 200, f);
  if (!slug.empty() && str::trimSpace(f.directLink).empty()) f.directLink = imagehost::directLinkURL(base, slug);
  std::string embed = imagehost::imageEmbedURL(base, f);
  std::string thumb = f.thumbURL;
  // The gateway path is built from the same key that becomes the payload's id: file id abc gives
  // f_abc in both.
  std::string key = "f_" + (f.fileID.empty() ? std::to_string(f.size) : f.fileID);
  std::string gateway = gatewayPath(key);

  // A video with a slug uses one direct link everywhere; without one it falls back to the embed
  // link. An image leaves the document link empty. Other files open at the embed link but are
  // linked and downloaded through the gateway.
  std::string openURL, docLink, download;
  if (video && !slug.empty()) {
    std::string d = imagehost::directLinkURL(base, slug);
    embed = openURL = docLink = download = d;
    f.directLink = d;
  } else if (video) {
    openURL = docLink = download = embed;
  } else if (image) {
    openURL = download = embed;
  } else {
    openURL = embed;
    docLink = download = gateway;
  }
  std::string directOut = (video && !slug.empty()) ? f.directLink : embed;

  std::string page;
  if (!image) {
    if (!f.fileViewURL.empty()) {
      page = imagehost::absoluteURL(base, f.fileViewURL);
      // A view link without /detail/ in it is replaced by the page built from the slug, when there
      // is one.
      if (!str::contains(str::toLower(page), "/detail/") && !slug.empty()) page = imagehost::fileViewURL(base, slug);
    } else if (!slug.empty()) {
      page = imagehost::fileViewURL(base, slug);
    }
  }
  const int64_t now = clock::nowUnix();
  Map p;
  p["id"] = key;
  p["filename"] = name;
  p["size_bytes"] = f.size;
  p["size_human"] = formatBytesHuman(f.size);
  p["external_link"] = f.externalLink;
  p["embed_url"] = embed;
  p["open_url"] = openURL;
  p["direct_link"] = directOut;
  p["doc_link_url"] = docLink;
  p["download_url"] = download;
  p["image_url"] = image ? embed : std::string();
  p["detail_slug"] = f.detailSlug;
  p["thumb_url"] = thumb;
  p["thumbnail_link_200"] = f.thumb200;
  p["file_url"] = imagehost::absoluteURL(base, f.externalLink);
  p["page_url"] = page;
  p["is_image"] = image;
  p["is_video"] = video;
  p["remote_file_id"] = f.fileID;
  p["kind"] = std::string(kind);
  p["created_at"] = now;
  p["updated_at"] = now;
  return {std::move(p), {}};
}

void finishImageHostUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user, int64_t groupID,
                           int64_t documentID, int64_t projectID, Map payload) {
  payload["driver"] = "brolac";
  if (groupID > 0) payload["group_id"] = groupID;
  // An upload that cannot be listed or deleted later is reported as failed.
  if (Error e =
          chunkRecordUpload(user, std::max<int64_t>(documentID, 0), std::max<int64_t>(projectID, 0), "brolac", payload);
      !e.ok()) {
    // No file stays at the service that no record names.
    if (Error d = removeUnrecordedRemoteFile(db::GetDB(), payloadString(payload, "id"),
                                             payloadString(payload, "remote_file_id"),
                                             payloadString(payload, "external_link"));
        !d.ok())
      log::info("[brolac/delete] unrecorded file kept: {}", d.message());
    // The user sees a failure whether or not the clean-up worked; a failed clean-up is only
    // logged.
    return pages::jsonResponse(w, false, pages::T(r, "user_brolac_upload_failed"));
  }
  // Comes after the save, so the record write gets the payload as built and only the reply carries
  // links completed for this request.
  absolutePayloadURLs(requestBaseURL(r), payload, UploadSettings::current());
  pages::jsonResponse(w, true, "", Value(std::move(payload)));
}

}  // namespace tv::attach
