// Thumbnails of attachment records for the user and admin attachment pages.
// A record of the image host is fetched from the service's preview link; a
// local record is read from its own file under the attachment root, never
// over HTTP and never from an address built from the request's headers.
// Outbound fetches go only to http(s) hosts whose every address is public
// unicast, pinned to the checked address; a redirect is followed only when
// its target passes the same check (at most 10 hops).
#pragma once

#include <cstdint>
#include <string>

#include "attach/imagehost.h"
#include "attach/store.h"
#include "attach/upload_settings.h"
#include "http/handler.h"

namespace tv::attach {

inline constexpr size_t kThumbMaxBytes = 8388608;
inline constexpr long kThumbTimeoutMs = 20000;

// The service's view of a stored record (file id, links, slug, image flag).
imagehost::FileResult fileFromRecord(const Attachment& a);

struct ThumbSource {
  enum Kind { None, Remote, Local } kind = None;
  std::string url;       // Remote: the absolute http(s) address
  std::string diskPath;  // Local: the file, checked to lie under the root ("" when missing)
};

// Where the thumbnail of a record comes from (size 0 or less is 200).
ThumbSource resolveThumbSource(const Attachment& a, const UploadSettings& s, int64_t size);

// Writes the thumbnail reply: 404 "404 page not found" without a source;
// for a local source without its file, localMissingStatus (404 or 502
// "Upstream Error"); a remote fetch that fails or is refused 502 "Bad
// Gateway", an upstream status other than 200 502 "Upstream Error"; else
// 200 with at most 8 MiB of the image, an image type (text/html and other
// non-image types become image/jpeg), cacheable for an hour.
void writeThumbnail(http::ResponseWriter& w, const ThumbSource& src, int localMissingStatus);

}  // namespace tv::attach
