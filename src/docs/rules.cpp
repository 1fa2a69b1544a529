/*
 * Decides from a file's name alone, never its content, whether it may be imported; the
 * one-argument form passes the current configuration to the other.
 */
#include "docs/rules.h"

#include "base/strings.h"
#include "config/config.h"

namespace tv::docs {

bool isAllowedFileType(std::string_view fileName, const tv::core::Config* config) {
  std::string lower = str::asciiLower(fileName);
  if (!config) return str::hasSuffix(lower, ".md");
  size_t slash = lower.rfind('/');
  size_t dot = lower.rfind('.');
  // A dot in a folder name is no extension: "v1.2/readme" has its last dot at 2 and slash at 4, so
  // it is refused.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = lower.substr(dot);
  for (const std::string& allowed : config->document.allowed_extensions)
    if (str::asciiLower(allowed) == ext) return true;
  return false;
}

bool isAllowedFileType(std::string_view fileName) {
  tv::core::ConfigPtr cfg = tv::core::GetConfig();
  return isAllowedFileType(fileName, cfg.get());
}

}  // namespace tv::docs
