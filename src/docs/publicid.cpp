#include "docs/publicid.h"

namespace tv::docs {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool IsShortID(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isAlnum(c)) return false;
  return true;
}

bool IsLikelyPublicDocumentIDSegment(std::string_view segment) {
  if (segment.empty()) return false;
  bool allDigits = true;
  for (char c : segment) allDigits = allDigits && isDigit(c);
  if (allDigits) return true;
  return segment.size() > 8 && IsShortID(segment);
}

IDSegment FindPublicDocumentIDSegmentIndex(const std::vector<std::string>& segments) {
  for (size_t i = 0; i < segments.size(); i++) {
    if (IsLikelyPublicDocumentIDSegment(segments[i])) return {static_cast<int>(i), segments[i], true};
  }
  return {};
}

}  // namespace tv::docs
