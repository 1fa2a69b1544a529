// The static file server behind /static/, /cache/logo/ and /template/: only
// listed extensions, no hidden files, no "..", nothing outside its root; every
// refusal (a missing file included) answers 403 "Forbidden". Under
// /template/ only assets are served (styles, scripts, images, fonts), never
// the page templates themselves.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"

namespace tv::front {

inline constexpr std::string_view staticFileExtensions[] = {".css", ".js",   ".svg", ".png",  ".jpg",   ".jpeg",
                                                            ".gif", ".webp", ".ico", ".woff", ".woff2", ".ttf",
                                                            ".eot", ".html", ".htm", ".map"};
inline constexpr std::string_view templateAssetExtensions[] = {
    ".css", ".js", ".svg", ".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico", ".woff", ".woff2", ".ttf", ".eot"};

// The handler expects the route prefix already removed from the path.
// extensions: the names it serves (compared lower-cased, with the dot).
http::Handler SecureStaticFileServer(const std::string& root,
                                     std::span<const std::string_view> extensions = staticFileExtensions);
// On success fills *fsPath with the file to serve; the error text is "forbidden".
Error validateStaticFileRequest(std::string_view requestPath, const std::string& absRoot, std::string* fsPath = nullptr,
                                std::span<const std::string_view> extensions = staticFileExtensions);
// Removes prefix from the request's path (and raw path) before calling inner.
http::Handler StripPrefix(std::string prefix, http::Handler inner);

}  // namespace tv::front
