// The directory screens' rules as pure functions (no HTTP, no SQL): the
// checks of a directory-map entry, the shape of a path the screens are sent,
// and what the logical directories say about one path. A refusal is a text
// key of the language packs with the argument its text takes; an empty key
// passes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"

namespace tv::admin {

// A refusal: the key, its %s argument, and for a name already mapped the
// prefix that holds it (%p).
struct DirectoryRefusal {
  DirectoryRefusal() = default;
  DirectoryRefusal(std::string_view k, std::string a = {}, std::optional<std::string> held = std::nullopt)
      : key(k), arg(std::move(a)), heldBy(std::move(held)) {}

  std::string_view key;
  std::string arg;
  std::optional<std::string> heldBy;
  bool ok() const { return key.empty(); }
};

// A new map entry's own fields: both present, both valid map tokens.
DirectoryRefusal directoryMapFieldsProblem(std::string_view prefix, std::string_view name);
// The entry against the map: the prefix maps to another name, or another
// prefix maps to this name.
DirectoryRefusal directoryMapEntryProblem(const core::DirectoriesConfig& map, const std::string& prefix,
                                          const std::string& name);
// A folder to create below parent: both present, a valid directory name.
DirectoryRefusal newFolderProblem(std::string_view parent, std::string_view name);

// The slugs to look a path's first segment up by: as sent, then decoded
// when that differs, else encoded when it holds no "%".
std::vector<std::string> segmentSlugCandidates(const std::string& segment);
// The directories among paths directly below path.
int64_t childDirectoryCount(const std::set<std::string>& paths, const std::string& path);

}  // namespace tv::admin
