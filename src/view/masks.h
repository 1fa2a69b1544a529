// Privacy masks for e-mail addresses, user names, texts, URLs and IP
// addresses, the privacy widget that reveals the full value on hover, and the
// site logo defaults of the template functions.
#pragma once

#include <string>
#include <string_view>

#include "base/value.h"

namespace tv::view {

// First `head` and last `tail` characters around "***" (see the .cpp).
std::string KeepEnds(std::string_view text, int head, int tail);
std::string MaskText(std::string_view text);
std::string MaskUsername(std::string_view text);
std::string MaskEmail(std::string_view text);
std::string MaskIP(std::string_view text);
std::string MaskDisplayURL(std::string_view text);
// One span with the masked and the full value, both HTML-escaped.
std::string PrivacyHTML(std::string_view kind, std::string_view value);

// The text of a template value for the masks: nothing for no value, a text
// as it is, any other value in its natural form, trimmed.
std::string MaskInputText(const tv::Value& v);

struct LogoInfo {
  std::string Type;
  std::string Content;
  std::string IconText;
  tv::Value toValue() const;
};
LogoInfo GetSiteLogo();
std::string GetLogoIconText(std::string_view text);

}  // namespace tv::view
