// RE2 helpers that RE2 itself lacks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tv::rx {

// Replaces every non-overlapping match of re in s, from left to right, by
// what fn returns for it; fn gets the whole match as groups[0] and the
// capturing groups after it (an unmatched group is empty). Replacement text
// is not scanned again; text between matches is copied unchanged. After an
// empty match the next search starts one character further on, and an
// empty match right after a match is ignored.
std::string replaceAllFunc(std::string_view s, const re2::RE2& re,
                           const std::function<std::string(const std::vector<std::string_view>& groups)>& fn);

// The same for a pattern whose every match begins with lead and ends at or
// before the end of the first occurrence of stop after its start (both
// compared in ASCII case-insensitively): only the places where lead occurs
// are tried, anchored and bounded, in order. That finds the same leftmost
// matches, far faster on long texts.
std::string replaceAllFuncFrom(std::string_view s, const re2::RE2& re, std::string_view lead, std::string_view stop,
                               const std::function<std::string(const std::vector<std::string_view>& groups)>& fn);

}  // namespace tv::rx
