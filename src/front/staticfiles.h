// The static file server behind /static/, /cache/logo/ and /template/: only
// listed extensions, no hidden files, no "..", nothing outside its root; every
// refusal (a missing file included) answers 403 "Forbidden".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"

namespace tv::front {

inline constexpr std::string_view staticFileExtensions[] = {
    ".css", ".js", ".svg", ".png", ".jpg", ".jpeg", ".gif", ".webp",
    ".ico", ".woff", ".woff2", ".ttf", ".eot", ".html", ".htm", ".map"};

// The handler expects the route prefix already removed from the path.
http::Handler SecureStaticFileServer(const std::string& root);
// On success fills *fsPath with the file to serve; the error text is "forbidden".
Error validateStaticFileRequest(std::string_view requestPath, const std::string& absRoot,
                                std::string* fsPath = nullptr);
// True when target, cleaned, lies inside root, cleaned.
bool isPathInsideRoot(std::string_view root, std::string_view target);
// Removes prefix from the request's path (and raw path) before calling inner.
http::Handler StripPrefix(std::string prefix, http::Handler inner);

}  // namespace tv::front
