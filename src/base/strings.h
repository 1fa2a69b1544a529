// Text helpers. "Trim" means Unicode white space (U+0085, U+00A0, U+3000
// included); invalid UTF-8 bytes count as one code point (U+FFFD).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::str {

// Decodes one code point at s[i]; advances i. Invalid bytes give U+FFFD and
// advance by one byte.
char32_t decodeRune(std::string_view s, size_t& i);
void appendRune(std::string& out, char32_t r);
bool isUnicodeSpace(char32_t r);

std::string_view trimSpace(std::string_view s);       // Unicode white space
std::string_view trimASCIISpace(std::string_view s);  // " \t\r\n\v\f"
std::string_view trim(std::string_view s, std::string_view cutset);
std::string_view trimLeft(std::string_view s, std::string_view cutset);
std::string_view trimRight(std::string_view s, std::string_view cutset);

// Simple Unicode lower/upper mapping (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic basics); never locale-dependent.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
std::string asciiLower(std::string_view s);
bool equalFold(std::string_view a, std::string_view b);
// Letter case ignored for ASCII only (header names, tokens).
bool asciiEqualFold(std::string_view a, std::string_view b);

inline bool hasPrefix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
inline bool hasSuffix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
inline bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

bool validUTF8(std::string_view s);
// Replaces every invalid byte sequence by U+FFFD.
std::string toValidUTF8(std::string_view s);
// Number of code points, invalid bytes counting as one each.
size_t runeCount(std::string_view s);

}  // namespace tv::str
