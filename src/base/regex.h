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

}  // namespace tv::rx
