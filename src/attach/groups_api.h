// The group endpoints under /api/user/attach/: the listing (a signed-in
// user) and the five changing ones behind the attachment writer's gate.
// Every reply is the JSON envelope with status 200, except the plain 405
// "method" for a method the route does not take.
#pragma once

#include "http/handler.h"

namespace tv::attach {

void HandleAPIUserAttachGroups(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachGroupCreate(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachGroupUpdate(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachGroupDelete(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachAssignGroup(http::ResponseWriter& w, http::Request& r);
void HandleAPIUserAttachBatchAssignGroup(http::ResponseWriter& w, http::Request& r);

// "%d" placeholders of a translated text filled in order.
std::string fillCounts(std::string text, int64_t first, int64_t second);

}  // namespace tv::attach
