// File helpers. State files are written through a temporary file in the same
// folder and a rename, so a crash never leaves a truncated file.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv::fs {

// Reads a whole file. Errors carry the system's text ("open x: No such file or directory").
Error readFile(const std::string& path, std::string& out);
// Writes data to path via path.tmp-XXXXXX and rename(2); the file gets mode.
Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);
// Creates a directory and its parents with mode (existing ones are fine).
Error mkdirAll(const std::string& path, mode_t mode = 0755);
bool exists(const std::string& path);
bool isDir(const std::string& path);
// Directory part of a slash-separated path ("." when there is none).
std::string dirName(std::string_view path);
std::string baseName(std::string_view path);
// Whether target lies at or under root, both cleaned lexically first; an
// absolute path is never under a relative root, nor the other way round.
bool pathInsideRoot(std::string_view root, std::string_view target);

}  // namespace tv::fs
