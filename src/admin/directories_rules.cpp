/*
 * Decides whether a directory map entry or a new folder is acceptable, and derives lookup slugs
 * and child counts from path text. The refusal functions return at the first rule broken, so the
 * order of their tests chooses the message. Their results depend on the arguments alone.
 */
#include "admin/directories_rules.h"

#include "base/strings.h"
#include "base/url.h"
#include "site/logical_path.h"

namespace tv::admin {

DirectoryRefusal directoryMapFieldsProblem(std::string_view prefix, std::string_view name) {
  if (prefix.empty() || name.empty()) return {"admin_directories_empty_fields"};
  if (!site::isValidDirectoryMapToken(prefix)) return {"admin_directories_prefix_invalid"};
  if (!site::isValidDirectoryMapToken(name)) return {"admin_directories_name_invalid"};
  return {};
}

DirectoryRefusal directoryMapEntryProblem(const core::DirectoriesConfig& map, const std::string& prefix,
                                          const std::string& name) {
  auto same = map.find(prefix);
  // An identical pair passes: with "a" mapped to "x", the entry "a", "x" is not refused here, and
  // the loop skips its own prefix.
  if (same != map.end() && same->second != name) return {"admin_directories_prefix_exists", prefix};
  for (const auto& [p, n] : map)
    if (p != prefix && n == name) return {"admin_directories_name_used", name, p};
  return {};
}

DirectoryRefusal newFolderProblem(std::string_view parent, std::string_view name) {
  if (parent.empty()) return {"admin_directories_parent_empty"};
  if (name.empty()) return {"admin_directories_folder_empty"};
  if (!site::isValidDirectoryName(name)) return {"admin_directories_folder_invalid"};
  return {};
}

std::vector<std::string> segmentSlugCandidates(const std::string& segment) {
  std::vector<std::string> out{segment};
  std::string decoded;
  // A segment with "%" that cannot be decoded yields itself alone.
  if (url::queryUnescape(segment, decoded) && decoded != segment) {
    out.push_back(decoded);
  } else if (segment.find('%') == std::string::npos) {
    out.push_back(url::queryEscape(segment));
  }
  return out;
}

int64_t childDirectoryCount(const std::set<std::string>& paths, const std::string& path) {
  int64_t n = 0;
  for (const auto& p : paths) {
    if (!str::hasPrefix(p, path + "/")) continue;
    // For path "a", "a/b" leaves "b" and counts, "a/b/c" leaves "b/c" and does not.
    std::string rest = p.substr(path.size() + 1);
    if (!rest.empty() && rest.find('/') == std::string::npos) ++n;
  }
  return n;
}

}  // namespace tv::admin
