/*
 * Turns the stored text settings into one typed UploadSettings value and answers questions about
 * limits, kinds and file types from it. current() hands the system-settings getter to read(),
 * which trims and checks the values and fills in defaults, so the methods below work on plain
 * fields and do no lookups of their own. The image host's values exist only as a pair of address
 * and key, and a selected but unconfigured host is a state that the limit, payload and template
 * methods each handle. The local storage root is worked out separately from the application
 * config.
 */
#include "attach/upload_settings.h"

#include <cstdint>

#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"

namespace tv::attach {

namespace {

// The settings' integer reading: blank gives def, else the leading integer
// (0 without one), and def outside the signed 32-bit range.
int64_t readInt(const UploadSettings::Getter& get, std::string_view key, int64_t def) {
  // Both "unset" and "set to spaces" end as blank here, so a cleared form field behaves like a
  // missing setting.
  std::string raw = get(key, "");
  std::string_view s = str::trimSpace(raw);
  if (s.empty()) return def;
  int64_t n = tv::toInt64(tv::Value(s));
  // For example, 3000000000 is above 2147483647 and gives def, not a clipped value.
  if (n < INT32_MIN || n > INT32_MAX) return def;
  return n;
}

// Zero and negative limits become the 32 MiB default, so a limit is at least 1 byte and 0 can't be
// used to mean "unlimited".
int64_t readLimit(const UploadSettings::Getter& get, std::string_view key) {
  int64_t v = readInt(get, key, kDefaultMaxFileBytes);
  return v < 1 ? kDefaultMaxFileBytes : v;
}

ExtensionSet readSet(const UploadSettings::Getter& get, std::string_view key, std::string_view defCSV,
                     const ExtensionSet& fallback) {
  // The getter's default covers a missing key; the second test covers a key stored as blank. The
  // fallback set goes to the parser along with the text.
  std::string v(str::trimSpace(get(key, defCSV)));
  if (v.empty()) v = std::string(defCSV);
  return parseExtensionSet(v, &fallback);
}

}  // namespace

UploadSettings UploadSettings::read(const Getter& get, bool haveDatabase) {
  UploadSettings s;
  std::string driver = str::toLower(str::trimSpace(get("doc_attach_driver", kDriverLocal)));
  // Any value other than the image host's name, including a misspelt one, selects the local disk.
  // " Brolac " still matches after trimming and lowercasing.
  s.driver = driver == kDriverImageHost ? std::string(kDriverImageHost) : std::string(kDriverLocal);
  s.localMaxBytes = readLimit(get, "local_attach_max_file_bytes");
  if (haveDatabase) {
    std::string base(str::trimRight(str::trimSpace(get("brolac_api_base", "")), "/"));
    std::string key(str::trimSpace(get("brolac_api_key", "")));
    // Address and key must both be present. With one missing, imageHost stays empty and enabled()
    // is false if that driver is selected.
    if (!base.empty() && !key.empty()) {
      ImageHostConfig c;
      c.baseURL = std::move(base);
      c.apiKey = std::move(key);
      c.maxBytes = readLimit(get, "brolac_max_file_bytes");
      c.folderID = readInt(get, "brolac_folder_id", 0);
      s.imageHost = std::move(c);
    }
  }
  s.imageExtensions =
      readSet(get, "doc_image_allowed_extensions", kDefaultImageExtensionsCSV, builtinImageExtensions());
  s.videoExtensions =
      readSet(get, "doc_video_allowed_extensions", kDefaultVideoExtensionsCSV, builtinVideoExtensions());
  s.attachExtensions =
      readSet(get, "doc_attach_allowed_extensions", kDefaultAttachExtensionsCSV, defaultDocAttachExtensions());
  return s;
}

UploadSettings UploadSettings::current() {
  return read([](std::string_view key, std::string_view def) { return db::GetSystemConfig(key, def); },
              db::GetDB() != nullptr);
}

int64_t UploadSettings::maxBytes() const {
  // Both tests are needed: the host may be configured while the local driver is active, or
  // selected without being configured.
  if (imageHostSelected() && imageHost) return imageHost->maxBytes;
  return localMaxBytes;
}

const ExtensionSet& UploadSettings::extensionsFor(std::string_view kind) const {
  std::string k = str::toLower(str::trimSpace(kind));
  if (k == kKindImage) return imageExtensions;
  if (k == kKindVideo) return videoExtensions;
  return attachExtensions;
}

bool UploadSettings::extensionAllowed(std::string_view ext, std::string_view kind) const {
  std::string e = normalizeExtension(ext);
  return !e.empty() && extensionsFor(kind).count(e) > 0;
}

bool UploadSettings::isImageFilename(std::string_view filename, std::string_view contentType) const {
  std::string e = normalizeExtension(fileExtension(filename));
  // The extension set decides first; the content type can only add images. With "bin" outside the
  // set, "scan.bin" sent as "image/png" still counts as an image.
  if (!e.empty() && imageExtensions.count(e)) return true;
  return str::hasPrefix(str::toLower(str::trimSpace(contentType)), "image/");
}

bool UploadSettings::isVideoFilename(std::string_view filename) const {
  std::string e = normalizeExtension(fileExtension(filename));
  return !e.empty() && videoExtensions.count(e) > 0;
}

tv::Map UploadSettings::configPayload() const {
  auto list = [](const ExtensionSet& set) {
    tv::List out;
    for (auto& e : extensionDisplayList(set)) out.emplace_back(e);
    return tv::Value(std::move(out));
  };
  int64_t max = maxBytes();
  tv::Map m{{"enabled", enabled()},
            {"driver", driver},
            {"max_bytes", max},
            {"max_mb", max / 1048576},
            {"image_extensions", list(imageExtensions)},
            {"attach_extensions", list(attachExtensions)},
            {"video_extensions", list(videoExtensions)}};
  if (imageHostSelected() && imageHost) {
    m["brolac_base"] = imageHost->baseURL;
    m["home_url"] = imageHost->baseURL;
  }
  return m;
}

UploadSettings::TemplateValues UploadSettings::templateValues() const {
  TemplateValues t;
  t.enabled = enabled();
  t.driver = driver;
  t.maxMB = maxBytes() / 1048576;
  if (imageHostSelected()) t.serviceAddress = imageHost ? imageHost->baseURL : std::string(kDefaultImageHostAddress);
  return t;
}

std::string localAttachRootFor(std::string_view savePath) {
  std::string base(str::trimSpace(savePath));
  if (base.empty()) base = "./filestore";
  return url::cleanPath(base + "/attachments");
}

std::string localAttachRoot() {
  auto cfg = core::GetConfig();
  // Without a loaded config the path is empty, which localAttachRootFor replaces with its default
  // folder.
  return localAttachRootFor(cfg ? std::string_view(cfg->upload.save_path) : std::string_view());
}

}  // namespace tv::attach
