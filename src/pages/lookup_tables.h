// Small fixed tables the handlers share; built once, read-only afterwards.
#pragma once

#include <string>
#include <string_view>

namespace tv::pages {

// The translation key of a report reason (trimmed, lower-cased first);
// "" when the reason is not one of the accepted ones.
std::string_view reportReasonKey(std::string_view reason);

}  // namespace tv::pages
