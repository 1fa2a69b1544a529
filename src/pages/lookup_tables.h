// Small fixed tables the handlers share; built once, read-only afterwards.
#pragma once

#include <string>
#include <string_view>

namespace tv::pages {

// ".png", ".jpg", ".jpeg", ".gif", ".webp" (compared as given).
bool isLogoImageExtension(std::string_view ext);
// The icon class of a built-in public page stem; "" for other stems.
std::string_view publicPageIcon(std::string_view stem);
// The translation key of a report reason (trimmed, lower-cased first);
// "" when the reason is not one of the accepted ones.
std::string_view reportReasonKey(std::string_view reason);
// A user project identifier: 3 to 100 characters of a-z, 0-9, "-" and "_",
// beginning and ending with a letter or digit.
bool isValidProjectIdentifier(std::string_view id);

}  // namespace tv::pages
