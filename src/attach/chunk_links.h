// What the image-host road needs of the attachment records and links: the
// request base, absolute payload links, the download gateway path and the
// record write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "http/request.h"
#include "session/session.h"

namespace tv::attach {

// "https" over TLS or with X-Forwarded-Proto https, else "http", then
// "://" and the Host header; "" without a Host.
std::string chunkRequestBase(const http::Request& r);
// A site-relative link made absolute against the base.
std::string chunkToAbsolute(std::string_view base, std::string_view link);
// "/attach/dl/" and the key as one path segment.
std::string chunkGatewayPath(std::string_view key);
// The payload's links absolute: against the service for an image-host
// payload (gateway paths against the request base), else the request base.
void chunkAbsoluteLinks(const std::string& requestBase, Map& payload);
// Writes or refreshes the user's record of the upload; a failure is logged
// and returned (the upload then is reported as failed).
Error chunkRecordUpload(const session::UserInfo& user, int64_t documentID, int64_t projectID, std::string_view driver,
                   const Map& payload);

}  // namespace tv::attach
