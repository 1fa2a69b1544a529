// Document rules without SQL or HTTP.
#pragma once

#include <string_view>

namespace tv::core {
struct Config;
}

namespace tv::docs {

// Whether a file may be imported as a Markdown document: its extension
// (with the dot, lower-cased) among document.allowed_extensions; without
// a configuration only names ending in ".md" (any case).
bool isAllowedFileType(std::string_view fileName, const tv::core::Config* config);
bool isAllowedFileType(std::string_view fileName);  // the current configuration

}  // namespace tv::docs
