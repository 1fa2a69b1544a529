// ServeContent-style file serving: type from the extension (else sniffed),
// Last-Modified and If-Modified-Since / If-Unmodified-Since, If-Range, single
// and multiple byte ranges (multipart/byteranges), 416 for unsatisfiable
// ranges, HEAD without a body.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::http {

// Serves the file at fsPath (no checks on the path: callers validate it).
// A missing file answers 404, an unreadable one 403/500, as plain text.
void serveFile(ResponseWriter& w, Request& r, const std::string& fsPath);
// Serves in-memory content under a name (for the type) and modification time.
void serveContent(ResponseWriter& w, Request& r, std::string_view name, time_t modtime, std::string_view content);
// "text/css; charset=utf-8" for ".css"; "" when unknown.
std::string mimeTypeByExtension(std::string_view ext);
// WHATWG MIME sniffing over the first 512 bytes.
std::string detectContentType(std::string_view data);

}  // namespace tv::http
