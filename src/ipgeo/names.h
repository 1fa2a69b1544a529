// The two name tables of the place labels (exact-key lookups).
#pragma once

#include <string_view>

namespace tv::ipgeo::names {

// English name of a Chinese place name; "" when the table lacks it.
std::string_view place(std::string_view chinese);
// Short English name of an upper-case ISO 3166-1 alpha-2 code; "" when unknown.
std::string_view country(std::string_view code);

}  // namespace tv::ipgeo::names
