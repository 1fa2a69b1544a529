// Escaping of text for HTML element content and quoted attribute values.
#pragma once

#include <string>
#include <string_view>

namespace tv::html {

// Replaces & < > " ' by their character references.
void appendEscaped(std::string& out, std::string_view s);
std::string escape(std::string_view s);

}  // namespace tv::html
