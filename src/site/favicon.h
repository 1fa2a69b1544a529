// The site's favicon: ./favicon.ico or a custom image under ./cache/favicon
// named by the site settings (favicon_url, favicon_revision), served at
// /favicon.ico; the admin upload and reset.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "http/handler.h"

namespace tv::site {

inline constexpr size_t kFaviconMaxBytes = 131072;
inline constexpr size_t kFaviconMaxBody = 196608;

// The valid custom icon path ("/cache/favicon/<name>.<ico|png|jpg|jpeg|gif|webp>"), else "".
std::string sanitizeFaviconWebPath(std::string_view text);
std::string EffectiveFaviconURL();
// "/favicon.ico", with "?v=<revision>" when the revision is above 0.
std::string FaviconPublicHref();
// (href, type) of the page's icon link.
std::pair<std::string, std::string> FaviconHrefForHTML();
std::string FaviconMIMEForPath(std::string_view path);
std::string FaviconAbsPath(std::string_view webPath);
// Size and signature checks; the error's message is shown to the editor.
Error ValidateFaviconImage(std::string_view data);
// Writes the bytes (through a temporary file and a rename); the web path.
Result<std::string> SaveFaviconFile(std::string_view data);
void RemoveFaviconFile(std::string_view webPath);
Error SaveFaviconSettings(std::string_view webPath, int64_t revision);

// GET and HEAD of /favicon.ico.
void ServeFavicon(http::ResponseWriter& w, http::Request& r);
// The acts "favicon-upload" and "favicon-clear" (behind the console's gate).
void AdminFaviconUploadHandler(http::ResponseWriter& w, http::Request& r);
void AdminFaviconClearHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::site
