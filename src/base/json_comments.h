// Comments in hand-written JSON files: "//" to the end of the line and
// "/* */" blocks that stand outside strings are removed, everything else is
// kept byte for byte, so the parser sees plain JSON. Line feeds outside block
// comments stay, so a line comment never moves the lines after it.
#pragma once

#include <string>
#include <string_view>

namespace tv::json {

// The text without its comments. Each line starts outside a string (JSON
// strings hold no raw line feed); an unterminated block comment is kept for
// the parser to reject; invalid UTF-8 bytes become U+FFFD.
std::string removeComments(std::string_view text);

}  // namespace tv::json
