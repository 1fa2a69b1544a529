// What the two configuration files hold and how their text is read and
// written: config.json (the core file) and ./cache/site_settings.json (the
// site settings). Each record has one field table (files.cpp) that serves
// both directions; the text written is JSON indented by two spaces, members
// in table order, without a final line feed. Fields read but never written:
// the appearance members and version of the core file's app section, the
// sections the site settings own (token, document, upload, language,
// template, directories) in the core file, and oauth2 in the site settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace tv::core::files {

// What ./cache/site_settings.json holds.
struct SiteSettings {
  AppConfig app;  // appearance fields only
  TokenConfig token;
  LanguageConfig language;
  DocumentConfig document;
  UploadConfig upload;
  TemplateConfig template_;
  std::optional<OAuth2Config> oauth2;  // legacy files only; never written
  DirectoriesConfig directories;
};

// Comment removal, parsing and decoding of one file's text into out (decoded
// over what out holds).
Error parseCore(std::string_view text, Config& out);
Error parseSite(std::string_view text, SiteSettings& out);
// True when the core file's text names both IP-database paths.
bool coreTextCarriesIPGeo(std::string_view text);

std::string encodeCore(const Config& c);
std::string encodeSite(const SiteSettings& s);

// Copies the appearance members of an app section, the homepage mode
// normalised.
void copyAppearance(const AppConfig& from, AppConfig& to);

}  // namespace tv::core::files
