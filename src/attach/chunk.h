// The image-host upload relay: init, chunk and merge under /api/user/brolac/.
// The browser never sees the service's key; this server relays each call.
// A task is remembered at init for the user whose init created it, with the
// upload URLs the service issued: a chunk or merge of a task this user's
// init did not create is refused, and a chunk's upload URL must be one the
// init reply named, before any request leaves the server.
#pragma once

#include <cstdint>
#include <string>

#include "http/handler.h"
#include "session/session.h"

namespace tv::attach {

// The gate of every attachment change: signed in, a database, and the right
// to create documents. On none the reply has been written.
session::UserInfoPtr requireAttachWriter(http::ResponseWriter& w, http::Request& r);

void HandleAPIUserBrolacInit(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserBrolacChunk(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserBrolacMerge(http::ResponseWriter& w, http::Request& r);

// The largest chunk request body (the image-host file limit and 1 MiB).
size_t brolacChunkBodyLimit();

namespace chunk_tasks {
// Remembers a task of a user with every text and number value of the init
// reply's data (nested values included).
void remember(int64_t userID, const std::string& taskID, const Value& data);
// True when the user's init created the task.
bool owns(int64_t userID, const std::string& taskID);
// True when the user's init of the task named this upload URL.
bool issuedURL(int64_t userID, const std::string& taskID, const std::string& uploadURL);
// Drops the task (after a successful merge).
void forget(int64_t userID, const std::string& taskID);
}  // namespace chunk_tasks

}  // namespace tv::attach
