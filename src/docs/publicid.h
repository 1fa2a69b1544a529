// Public document IDs as they appear in URL segments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::docs {

// Non-empty and only ASCII letters and digits.
bool IsShortID(std::string_view text);
// All digits (any length), or longer than 8 bytes and IsShortID: short
// alphabetic folder names never count as IDs.
bool IsLikelyPublicDocumentIDSegment(std::string_view segment);

struct IDSegment {
  int index = -1;
  std::string segment;
  bool found = false;
};
// The first segment that looks like a public document ID.
IDSegment FindPublicDocumentIDSegmentIndex(const std::vector<std::string>& segments);

}  // namespace tv::docs
