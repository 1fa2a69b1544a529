/*
 * Checks, stores, replaces and serves the site icon. An upload passes size, signature and
 * dimension checks before a new file is written; then the settings are pointed at that file, and
 * last the former one is deleted. Stored paths go through sanitizeFaviconWebPath before use, so an
 * unusable setting counts as no custom icon. The revision saved with a change gives the icon a new
 * public address.
 */
#include "site/favicon.h"

#include <unistd.h>

#include <chrono>

#include "base/clock.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/config.h"
#include "http/fileserver.h"
#include "http/reply.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "site/image_bytes.h"

namespace tv::site {

namespace {

constexpr const char* kFaviconDir = "./cache/favicon";
constexpr const char* kFaviconPrefix = "/cache/favicon/";
constexpr const char* kDefaultFavicon = "./favicon.ico";

// The first letter of what picks "min" or "max", so it must be "small" or "large". With ("small",
// 16, 8, 8) the text is "favicon is too small (min 16×16 px, got 8×8)".
std::string sizeText(const char* what, int limit, int w, int h) {
  return std::string("favicon is too ") + what + " (" + (what[0] == 's' ? "min " : "max ") + std::to_string(limit) +
         "×" + std::to_string(limit) + " px, got " + std::to_string(w) + "×" + std::to_string(h) + ")";
}

bool readNonEmpty(const std::string& path, std::string& out) { return fs::readFile(path, out).ok() && !out.empty(); }

// The href and type are read from the configuration at the time of the call, so the handlers build
// this reply only after saving the settings.
tv::Value iconReply(const std::string& url, bool custom, int64_t revision) {
  auto [href, type] = FaviconHrefForHTML();
  return tv::Value::object({{"href", href}, {"type", type}, {"url", url}, {"custom", custom}, {"revision", revision}});
}

}  // namespace

// Accepts a single file name directly under the prefix, because FaviconAbsPath turns the result
// into a path that is read and unlinked. "/cache/favicon/a.PNG" comes back unchanged, since
// extensionOf lowercases for the comparison; "/cache/favicon/x/a.png" gives "".
std::string sanitizeFaviconWebPath(std::string_view text) {
  std::string p(str::trimSpace(text));
  if (!str::hasPrefix(p, kFaviconPrefix)) return "";
  std::string name = p.substr(std::string_view(kFaviconPrefix).size());
  if (name.empty() || str::contains(name, "/") || str::contains(name, "\\") || str::contains(name, "..")) return "";
  std::string ext = extensionOf(name);
  static const char* kExts[] = {".ico", ".png", ".jpg", ".jpeg", ".gif", ".webp"};
  for (const char* e : kExts)
    if (ext == e) return p;
  return "";
}

std::string EffectiveFaviconURL() {
  auto cfg = core::GetConfig();
  return cfg ? sanitizeFaviconWebPath(cfg->app.favicon_url) : "";
}

// A new revision makes a new address, so a browser still holding the day-long cached copy fetches
// the icon again.
std::string FaviconPublicHref() {
  auto cfg = core::GetConfig();
  int64_t rev = cfg ? cfg->app.favicon_revision : 0;
  return rev > 0 ? "/favicon.ico?v=" + std::to_string(rev) : "/favicon.ico";
}

std::pair<std::string, std::string> FaviconHrefForHTML() {
  std::string custom = EffectiveFaviconURL();
  return {FaviconPublicHref(), custom.empty() ? "image/x-icon" : FaviconMIMEForPath(custom)};
}

std::string FaviconMIMEForPath(std::string_view path) {
  std::string ext = extensionOf(path);
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  return "image/x-icon";
}

// "/cache/favicon/a.png" becomes "./cache/favicon/a.png", relative to the working directory. A
// refused path gives "", which RemoveFaviconFile takes as nothing to delete.
std::string FaviconAbsPath(std::string_view webPath) {
  std::string p = sanitizeFaviconWebPath(webPath);
  if (p.empty()) return "";
  return std::string(kFaviconDir) + "/" + p.substr(std::string_view(kFaviconPrefix).size());
}

Error ValidateFaviconImage(std::string_view data) {
  if (data.empty()) return Error::make("uploaded file is empty");
  if (data.size() > kFaviconMaxBytes) return Error::make("favicon must be smaller than 128 KB");
  int w = 0, h = 0;
  if (data.size() >= 6 && data.substr(0, 4) == std::string_view("\0\0\1\0", 4)) {
    size_t count = static_cast<unsigned char>(data[4]) | static_cast<unsigned char>(data[5]) << 8;
    // Each directory entry takes 16 bytes after the 6-byte header, so an icon with two entries
    // needs at least 38 bytes. The loop below relies on this check for its reads.
    if (count < 1 || count > 32 || data.size() < 6 + 16 * count) return Error::make("invalid ICO file");
    for (size_t i = 0; i < count; ++i) {
      int ew = static_cast<unsigned char>(data[6 + 16 * i]), eh = static_cast<unsigned char>(data[7 + 16 * i]);
      // One byte cannot hold 256, so a stored 0 means that. The largest width and height are kept:
      // entries of 16 and 48 pixels measure as 48×48.
      w = std::max(w, ew == 0 ? 256 : ew);
      h = std::max(h, eh == 0 ? 256 : eh);
    }
  } else if (!pngSize(data, w, h) && !jpegSize(data, w, h) && !gifSize(data, w, h) && !webpExtendedSize(data, w, h)) {
    return Error::make("unable to detect favicon size; use ICO, PNG, JPG, GIF or WEBP");
  }
  if (w < 16 || h < 16) return Error::make(sizeText("small", 16, w, h));
  if (w > 256 || h > 256) return Error::make(sizeText("large", 256, w, h));
  return {};
}

Result<std::string> SaveFaviconFile(std::string_view data) {
  if (data.empty()) return {"", Error::make("uploaded file is empty")};
  if (Error e = fs::mkdirAll(kFaviconDir, 0755); !e.ok()) {
    return {"", Error::make("failed to create favicon directory: " + e.message())};
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The clock value gives the upload its own name, so the former icon stays in place until the
  // settings stop naming it. The extension comes from the bytes, not from the name the client
  // sent.
  std::string name = "favicon_" + std::to_string(ns.count()) + faviconExtension(data);
  if (Error e = fs::writeFileAtomic(std::string(kFaviconDir) + "/" + name, data, 0644); !e.ok()) {
    return {"", Error::make("failed to save favicon: " + e.message())};
  }
  return {kFaviconPrefix + name, {}};
}

void RemoveFaviconFile(std::string_view webPath) {
  std::string abs = FaviconAbsPath(webPath);
  if (!abs.empty()) ::unlink(abs.c_str());
}

Error SaveFaviconSettings(std::string_view webPath, int64_t revision) {
  auto cfg = core::GetConfig();
  if (!cfg) return Error::make("system configuration not loaded");
  core::Config copy = *cfg;
  copy.app.favicon_url = sanitizeFaviconWebPath(webPath);
  copy.app.favicon_revision = revision;
  return core::SaveSiteSettings(copy);
}

void ServeFavicon(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") {
    w.header().set("Allow", "GET, HEAD");
    return http::error(w, "Method Not Allowed", 405);
  }
  std::string custom = EffectiveFaviconURL();
  std::string data, type = "image/x-icon";
  bool found = false;
  if (!custom.empty()) {
    found = readNonEmpty(FaviconAbsPath(custom), data);
    if (found) type = FaviconMIMEForPath(custom);
  }
  // A custom file that is missing or empty falls back to the default icon, and type then still
  // holds image/x-icon.
  if (!found) found = readNonEmpty(kDefaultFavicon, data);
  if (!found) return http::error(w, "404 page not found", 404);
  w.header().set("Content-Type", type);
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Cache-Control", "public, max-age=86400");
  http::serveContent(w, r, "favicon.ico", 0, data);
}

void AdminFaviconUploadHandler(http::ResponseWriter& w, http::Request& r) {
  if (pages::refuseWhenDiskNearlyFull(w, r)) return;
  // The body may be 64 KB larger than the image limit, which leaves room for the multipart
  // framing; the image itself is held to kFaviconMaxBytes below.
  if (r.body.size() > kFaviconMaxBody || !r.parseMultipartForm(kFaviconMaxBody).ok()) {
    return pages::jsonFailure(w, "Favicon is too large (max 128KB).");
  }
  const http::FormFile* file = r.formFile("favicon");
  if (!file) return pages::jsonFailure(w, "Please choose a favicon image.");
  if (file->size == 0) return pages::jsonFailure(w, "Uploaded file is empty.");
  if (file->size > kFaviconMaxBytes) return pages::jsonFailure(w, "Favicon is too large (max 128KB).");
  const std::string bytes = file->contents();
  if (!IsFaviconBytes(bytes)) return pages::jsonFailure(w, "Only ICO, PNG, JPG, GIF or WEBP images are allowed.");
  if (Error e = ValidateFaviconImage(bytes); !e.ok()) return pages::jsonFailure(w, e.message());
  // Read before the settings change, since afterwards this would name the new file.
  std::string previous = EffectiveFaviconURL();
  auto saved = SaveFaviconFile(bytes);
  if (!saved.ok()) return pages::jsonFailure(w, saved.err.message());
  int64_t revision = clock::nowUnix();
  if (Error e = SaveFaviconSettings(saved.value, revision); !e.ok()) {
    // The settings were not saved, so nothing would refer to the new file.
    RemoveFaviconFile(saved.value);
    return pages::jsonFailure(w, "Failed to save favicon settings: " + e.message());
  }
  if (!previous.empty() && previous != saved.value) RemoveFaviconFile(previous);
  pages::jsonResponse(w, true, "Favicon updated successfully.", iconReply(saved.value, true, revision));
}

void AdminFaviconClearHandler(http::ResponseWriter& w, http::Request&) {
  std::string previous = EffectiveFaviconURL();
  int64_t revision = clock::nowUnix();
  // The settings are cleared before the file is deleted, so a failed save leaves the custom icon
  // in use.
  if (Error e = SaveFaviconSettings("", revision); !e.ok()) {
    return pages::jsonFailure(w, "Failed to save favicon settings: " + e.message());
  }
  if (!previous.empty()) RemoveFaviconFile(previous);
  pages::jsonResponse(w, true, "Favicon restored to default.", iconReply("", false, revision));
}

}  // namespace tv::site
