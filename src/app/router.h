// The hand-made dispatcher behind the install gate: paths and the query keys
// mod and act become calls of the page and API handlers of every subsystem,
// including the rewrite of public document URLs into query keys.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::app {

void Router(http::ResponseWriter& w, http::Request& r);
// The router's light trim: spaces trimmed, "" becomes "/", one trailing "/" removed.
std::string normalizeRequestPath(std::string_view path);
bool isSystemAPIRequest(std::string_view path);
void handleAPIRoute(http::ResponseWriter& w, http::Request& r);

// The query that the public document URL rewrite makes for a path, or false
// when the path is not a public document URL. Exposed for tests.
bool rewritePublicDocumentURL(const std::string& path, const std::string& rawPath, std::string* query);

}  // namespace tv::app
