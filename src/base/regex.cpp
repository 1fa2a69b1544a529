#include "base/regex.h"

#include <re2/re2.h>

#include <cstring>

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
    if (!re.Match(text, pos, s.size(), re2::RE2::UNANCHORED, pieces.data(), n)) break;
    size_t start = static_cast<size_t>(pieces[0].data() - s.data());
    size_t end = start + pieces[0].size();
    if (start == end && any && start == lastEnd) {
      // An empty match right after the previous match does not count.
      if (start >= s.size()) break;
      size_t step = 1;
      while (start + step < s.size() && (static_cast<unsigned char>(s[start + step]) & 0xC0) == 0x80) step++;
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

namespace {
char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

size_t findFold(std::string_view s, std::string_view lead, size_t from) {
  if (lead.empty()) return from <= s.size() ? from : std::string_view::npos;
  const char a = lowerASCII(lead[0]);
  const char b = (a >= 'a' && a <= 'z') ? static_cast<char>(a - 32) : a;
  for (size_t i = from; i + lead.size() <= s.size(); i++) {
    if (s[i] != a && s[i] != b) {
      const void* pa = std::memchr(s.data() + i, a, s.size() - i);
      const void* pb = a == b ? nullptr : std::memchr(s.data() + i, b, s.size() - i);
      const char* next = nullptr;
      if (pa && pb) next = static_cast<const char*>(pa < pb ? pa : pb);
      else next = static_cast<const char*>(pa ? pa : pb);
      if (!next) return std::string_view::npos;
      i = static_cast<size_t>(next - s.data());
      if (i + lead.size() > s.size()) return std::string_view::npos;
    }
    bool same = true;
    for (size_t k = 1; k < lead.size() && same; k++) same = lowerASCII(s[i + k]) == lowerASCII(lead[k]);
    if (same) return i;
  }
  return std::string_view::npos;
}
}  // namespace

std::string replaceAllFuncFrom(std::string_view s, const re2::RE2& re, std::string_view lead, std::string_view stop,
                               const std::function<std::string(const std::vector<std::string_view>& groups)>& fn) {
  const int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(n);
  std::vector<std::string_view> groups(n);
  std::string out;
  size_t copied = 0;
  bool any = false;
  re2::StringPiece text(s.data(), s.size());
  for (size_t pos = findFold(s, lead, 0); pos != std::string_view::npos; pos = findFold(s, lead, pos)) {
    size_t limit = findFold(s, stop, pos + lead.size());
    if (limit == std::string_view::npos) break;  // no match can end anywhere after this
    limit += stop.size();
    if (!re.Match(text, pos, limit, re2::RE2::ANCHOR_START, pieces.data(), n) || pieces[0].empty()) {
      pos++;
      continue;
    }
    if (!any) {
      out.reserve(s.size() + s.size() / 4);
      any = true;
    }
    size_t end = pos + pieces[0].size();
    for (int i = 0; i < n; i++)
      groups[i] = pieces[i].data() ? std::string_view(pieces[i].data(), pieces[i].size()) : std::string_view();
    out.append(s.substr(copied, pos - copied));
    out += fn(groups);
    copied = end;
    pos = end;
  }
  if (!any) return std::string(s);
  if (copied < s.size()) out.append(s.substr(copied));
  return out;
}

}  // namespace tv::rx
