// The attachment API of signed-in users: the upload configuration, the
// local upload, the list of the user's attachments and the deletion by key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::attach {

// The upload route's body limit: the active file limit plus room for the
// multipart framing and the form fields.
inline constexpr size_t kUploadBodyOverhead = 1 << 20;
size_t uploadBodyLimit();
// The largest body any upload may need (the largest limit the settings can
// hold, 2^31 - 1 bytes, plus the overhead): the server's ceiling.
inline constexpr size_t kLargestUploadBody = size_t{2147483647} + kUploadBodyOverhead;

// An upload may name a document (document_id above 0) only when the user
// may edit that document; 0 or below names none and is always allowed.
bool mayBindToDocument(const db::DatabasePtr& db, const session::UserInfo& user, int64_t documentID);

void HandleAPIUserAttachConfig(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachUpload(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachList(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachDelete(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::attach
