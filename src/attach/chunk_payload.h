// The payload of a file stored at the image host (instant or merged), the
// links filled in from the service's access links, and the finishing step
// of both upload roads (record, absolute links, reply).
#pragma once

#include <string>
#include <string_view>

#include "attach/imagehost.h"
#include "attach/upload_settings.h"
#include "base/error.h"
#include "base/value.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::attach {

// Fails Refused ("doc_image_only") when the kind is doc_image and the file is no
// image. Asks the service for access links when the record lacks some.
Result<Map> buildImageHostPayload(const UploadSettings& settings, const ImageHostConfig& cfg, std::string_view kind,
                                  std::string_view contentType, imagehost::FileResult file);
// Fills the links the file lacks from the service's access links.
void enrichMergeLinks(const imagehost::Client& client, const std::string& base, imagehost::FileResult& file);
// Copies each link the target lacks from the access-links record.
void applyAccessLinks(imagehost::FileResult& target, const imagehost::FileResult& links);

// Records the upload for the user and answers with the payload, its links
// made absolute.
void finishImageHostUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user, int64_t groupID,
                           int64_t documentID, int64_t projectID, Map payload);

}  // namespace tv::attach
