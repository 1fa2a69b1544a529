// Delivery of attachments: the stored-file route /attach/YYYY/MM/DD/<md5>.<ext>,
// the download gateway /attach/dl/<key> (inline, download, JSON description
// or a redirect to the image host) and the public info API. Every reply
// under /attach/ carries a restrictive Content-Security-Policy and nosniff;
// a file of a type a browser could run is only ever sent as a download,
// under a type that is never HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "attach/store.h"
#include "attach/upload_settings.h"
#include "base/value.h"
#include "http/handler.h"

namespace tv::attach {

inline constexpr std::string_view kAttachCSP =
    "default-src 'none'; img-src 'self' data:; media-src 'self'; style-src 'unsafe-inline'; sandbox";

// How a file is sent: its Content-Type and whether it may be shown inline
// (raster images, audio, video, plain text and PDF); every other type is a
// download (SVG among them), and active ones (HTML, XML, scripts) go as
// octet-stream.
struct ServeType {
  std::string contentType;
  bool inlineSafe = false;
};
ServeType serveTypeForExtension(std::string_view ext);

// A Content-Disposition value: the type and a filename parameter (quoted
// when needed, filename* for names outside printable ASCII).
std::string contentDisposition(bool download, std::string_view filename);

// The active record of a key (also by its bare hash or by the content hash);
// none while the table is missing, and none for a stored file that no active
// record names.
std::optional<Attachment> findPublicAttachmentByKey(const db::DatabasePtr& db, std::string_view key);
// The JSON description of a record (12 keys) against the request's base URL.
tv::Map publicAttachInfo(const Attachment& a, std::string_view base, const UploadSettings& s);

void HandleAttachFileServe(http::ResponseWriter& w, http::Request& r);
void HandleAttachDownloadGateway(http::ResponseWriter& w, http::Request& r);
void HandleAPIAttachInfo(http::ResponseWriter& w, http::Request& r);

// Wraps a handler of a path under /attach/ with the protective headers.
http::Handler withAttachHeaders(http::Handler h);

}  // namespace tv::attach
