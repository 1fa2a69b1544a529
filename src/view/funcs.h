// The functions every page template may call, the time formats, versioned
// asset URLs and the translation hook that T and Tf go through.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/value.h"
#include "tmpl/template.h"

namespace tv::view {

// Translation of keys, supplied by the language store once it exists.
class Translator {
 public:
  virtual ~Translator() = default;
  virtual std::string Translate(const std::string& lang, const std::string& key) const = 0;
  virtual std::string TranslateWithParams(const std::string& lang, const std::string& key,
                                          const std::map<std::string, std::string>& params) const;
};
// Replaces the translator; nullptr restores the default, which answers the
// key itself (placeholders of Tf still filled).
void SetTranslator(std::shared_ptr<const Translator> t);
std::shared_ptr<const Translator> GetTranslator();

// "2006-01-02 15:04" and "2006-01-02" in the server's local time zone, from
// a Unix time (number or decimal text) or an RFC 3339 text.
std::string FormatUnixTime(const tv::Value& v);
std::string FormatUnixDate(const tv::Value& v);

// The path with "v=<version>" added; the version is the modification time
// of the file behind the path, else the fallback, else the built-in version.
std::string AssetURL(std::string_view path);
void SetAssetVersion(std::string_view version);

// The full function map, with T and Tf bound to lang.
tmpl::FuncMap TemplateFuncs(const std::string& lang);
// Only T and Tf bound to lang: the per-render overrides.
tmpl::FuncMap TranslationFuncs(const std::string& lang);

}  // namespace tv::view
