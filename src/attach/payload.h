// Attachments as the browser sees them: the payload object of a record,
// the record's image and video tests and resolved links, the download
// gateway path (/attach/dl/<key>), and making a payload's links absolute
// against the request's own scheme and host.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "attach/imagehost.h"
#include "attach/store.h"
#include "attach/upload_settings.h"
#include "base/value.h"
#include "http/request.h"

namespace tv::attach {

inline constexpr std::string_view kGatewayPrefix = "/attach/dl/";

// A video by kind, or by its name's extension in the configured video set.
bool recordIsVideo(const Attachment& a, const UploadSettings& s);
// Never for a video; by the stored flag, else by a fixed list of image names.
bool recordIsImage(const Attachment& a, const UploadSettings& s);

// The link that opens the record (local: its site-relative public path).
std::string recordOpenURL(const Attachment& a, const UploadSettings& s);
// The thumbnail link of an image ("" for anything else).
std::string recordThumbURL(const Attachment& a, const UploadSettings& s);
// The service's direct link of an image-host record ("" when not configured).
std::string recordDirectLinkURL(const Attachment& a, const UploadSettings& s);
// The image-host file record rebuilt from a stored record.
imagehost::FileResult remoteFileOf(const Attachment& a, const UploadSettings& s);
// The service's detail page for an image-host record, else its open link;
// "" for a local one.
std::string recordPageURL(const Attachment& a, const UploadSettings& s);

// The payload of a stored record (29 keys), group names from the map.
tv::Map recordPayload(const Attachment& a, const std::map<int64_t, std::string>* groupNames, const UploadSettings& s);

// "/attach/dl/" and the trimmed key escaped as one path segment; "" for a blank key.
std::string gatewayPath(std::string_view key);
// The key of a gateway path (decoded once more), "" when there is none.
std::string parseGatewayKey(std::string_view path);
// The keys to look a request's key up by, in order.
std::vector<std::string> lookupCandidates(std::string_view key);

// "https" (TLS or a trusted proxy's X-Forwarded-Proto https) or "http", "://" and the Host.
std::string requestBaseURL(const http::Request& r);
// A site-relative link made absolute against base; absolute links unchanged.
std::string toAbsoluteURL(std::string_view base, std::string_view link);
// Rewrites the payload's eleven link keys in place.
void absolutePayloadURLs(std::string_view requestBase, tv::Map& payload, const UploadSettings& s);

}  // namespace tv::attach
