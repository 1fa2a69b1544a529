/*
 * Runs a caller's function over the matches of an expression and stitches the results together
 * with the untouched text. The loop keeps three offsets: pos, where the next search begins;
 * copied, up to where s is already dealt with in the output; and lastEnd, the end of the last
 * match that counted.
 */
#include "base/regex.h"

#include <re2/re2.h>

namespace tv::rx {

std::string replaceAllFunc(std::string_view s, const re2::RE2& re,
                           const std::function<std::string(const std::vector<std::string_view>& groups)>& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(n);
  std::vector<std::string_view> groups(n);
  std::string out;
  size_t pos = 0, copied = 0, lastEnd = 0;
  bool any = false;
  while (pos <= s.size()) {
    re2::StringPiece text(s.data(), s.size());
    // The whole text goes in with an offset, not a substring, so ^ and \b still judge by what
    // precedes pos.
    if (!re.Match(text, pos, s.size(), re2::RE2::UNANCHORED, pieces.data(), n)) break;
    size_t start = static_cast<size_t>(pieces[0].data() - s.data());
    size_t end = start + pieces[0].size();
    if (start == end && any && start == lastEnd) {
      // An empty match right after the previous match does not count.
      if (start >= s.size()) break;
      size_t step = 1;
      while (start + step < s.size() && (static_cast<unsigned char>(s[start + step]) & 0xC0) == 0x80) step++;
      // Only pos moves: copied stays behind, so the bytes skipped here are still written later.
      pos = start + step;
      continue;
    }
    if (!any) {
      out.reserve(s.size() + s.size() / 4);
      any = true;
    }
    for (int i = 0; i < n; i++)
      groups[i] = pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size()) : std::string_view();
    out.append(s.substr(copied, start - copied));
    out += fn(groups);
    copied = end;
    lastEnd = end;
    if (end > start) {
      pos = end;
    } else {
      // Step over one UTF-8 character after an empty match.
      size_t step = 1;
      while (end + step < s.size() && (static_cast<unsigned char>(s[end + step]) & 0xC0) == 0x80) step++;
      // With "x*" replaced by "-", "abc" becomes "-a-b-c-".
      if (end < s.size()) {
        out.append(s.substr(end, step));
        copied = end + step;
      }
      pos = end + step;
    }
  }
  if (!any) return std::string(s);
  if (copied < s.size()) out.append(s.substr(copied));
  return out;
}

}  // namespace tv::rx
