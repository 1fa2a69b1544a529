/*
 * Converts a group's document permissions between comma-separated text and a list, and tests one
 * key against the stored text. Parsing keeps unknown words and joining drops them.
 */
#include "security/permission.h"

#include <algorithm>

#include "base/strings.h"

namespace tv::security {

bool IsDocumentPermissionKey(std::string_view key) {
  return std::any_of(documentPermissionKeys.begin(), documentPermissionKeys.end(),
                     [&](const PermissionKeyDef& d) { return d.key == key; });
}

std::vector<std::string> ParsePermissionCSV(std::string_view text) {
  std::string_view t = str::trimSpace(text);
  if (t.empty()) return {};
  // Only a lone "all" ends here; "all,document:view" becomes a two-item list, which
  // JoinPermissions turns into "all".
  if (t == kPermissionAll) return {std::string(kPermissionAll)};
  std::vector<std::string> out;
  for (const std::string& part : str::split(t, ",")) {
    std::string_view p = str::trimSpace(part);
    if (p.empty()) continue;
    if (std::find(out.begin(), out.end(), p) != out.end()) continue;
    out.emplace_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string JoinPermissions(const std::vector<std::string>& list) {
  std::vector<std::string> taken;
  for (const std::string& entry : list) {
    std::string_view e = str::trimSpace(entry);
    if (e.empty()) continue;
    // Must come before the key test, which would drop "all" because it is not a document key.
    if (e == kPermissionAll) return std::string(kPermissionAll);
    if (!IsDocumentPermissionKey(e)) continue;
    if (std::find(taken.begin(), taken.end(), e) != taken.end()) continue;
    taken.emplace_back(e);
  }
  std::sort(taken.begin(), taken.end());
  return str::join(taken, ",");
}

bool PermissionValueHas(const tv::Value& column, std::string_view key) {
  if (key.empty() || !column.isString()) return false;
  const std::string& v = column.asString();
  if (v == kPermissionAll) return true;
  for (const std::string& part : str::split(v, ",")) {
    // Whole parts are compared, so "document:edit:own" does not grant "document:edit".
    if (str::trimSpace(part) == key) return true;
  }
  return false;
}

}  // namespace tv::security
