// The upload settings: the active storage driver, the size limits, the
// extension sets of the three attachment kinds, the local storage root and
// the image-hosting service's connection settings. One read gives one
// snapshot of all of them (through the system-settings cache), so a request
// asks every question against the same values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "attach/extension_rules.h"
#include "base/value.h"

namespace tv::attach {

inline constexpr int64_t kDefaultMaxFileBytes = 32 << 20;
inline constexpr std::string_view kDriverLocal = "local";
inline constexpr std::string_view kDriverImageHost = "brolac";
// The service address shown while the image host is selected but not set up.
inline constexpr std::string_view kDefaultImageHostAddress = "https://img.example.com";

// The image-hosting service as configured (base URL without trailing "/").
struct ImageHostConfig {
  std::string baseURL;
  std::string apiKey;
  int64_t folderID = 0;
  int64_t maxBytes = kDefaultMaxFileBytes;
};

struct UploadSettings {
  std::string driver = std::string(kDriverLocal);  // "local" or "brolac"
  int64_t localMaxBytes = kDefaultMaxFileBytes;
  std::optional<ImageHostConfig> imageHost;  // set when base URL and key are
  ExtensionSet imageExtensions, videoExtensions, attachExtensions;

  // Reads the settings through get(key, default) (the system settings by
  // default); without a database the image host counts as not configured.
  using Getter = std::function<std::string(std::string_view key, std::string_view def)>;
  static UploadSettings read(const Getter& get, bool haveDatabase);
  static UploadSettings current();

  bool imageHostSelected() const { return driver == kDriverImageHost; }
  // The image host needs its settings; the local disk is always available.
  bool enabled() const { return imageHostSelected() ? imageHost.has_value() : true; }
  // The limit of the active driver (the local one while the image host is
  // selected but not configured).
  int64_t maxBytes() const;
  // The set of a kind: images, videos, or (any other kind) attachments.
  const ExtensionSet& extensionsFor(std::string_view kind) const;
  // False for an extension that normalises to "".
  bool extensionAllowed(std::string_view ext, std::string_view kind) const;
  // By the name's extension in the image set, else by an image/ content type.
  bool isImageFilename(std::string_view filename, std::string_view contentType) const;
  bool isVideoFilename(std::string_view filename) const;

  // What the browser reads: enabled, driver, max_bytes, max_mb, the three
  // display lists, and brolac_base/home_url for a configured image host.
  tv::Map configPayload() const;
  // The editor's template values.
  struct TemplateValues {
    bool enabled = true;
    std::string driver;
    int64_t maxMB = 0;
    std::string serviceAddress;
  };
  TemplateValues templateValues() const;
};

// Where local attachments live: upload.save_path (default "./filestore")
// joined with "attachments", cleaned.
std::string localAttachRoot();
// The same from a given save path (for tests and callers holding a config).
std::string localAttachRootFor(std::string_view savePath);

}  // namespace tv::attach
