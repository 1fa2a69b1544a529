// Internal steps of the directory cache, shared with the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "site/directories.h"

namespace tv::site::detail {

// Creates ./cache (mode 0755) when missing.
Error ensureDirectoryCacheDir();
// Writes the roots and the default prefix to the cache file (mode 0644).
Error writeDirectoryFileCache(const std::vector<tv::Map>& rows, const std::string& defaultPrefix);
// Reads the cache file; false when it cannot be read or parsed.
bool readDirectoryFileCache(DirectorySnapshot& out);
// Decodes the cache file's text; false when it is not a valid cache object.
bool parseDirectoryFileCache(std::string_view text, DirectorySnapshot& out);
// The file's text for rows and a default prefix written at updatedAt.
std::string encodeDirectoryFileCache(const std::vector<tv::Map>& rows, const std::string& defaultPrefix,
                                     int64_t updatedAt);
// Stores a snapshot in memory under the write lock and returns it.
DirectorySnapshotPtr setMemoryDirectoryCache(std::vector<tv::Map> rows, std::string defaultPrefix);
// Empties the memory cache (it then counts as not filled).
void clearMemoryDirectoryCache();
// The memory snapshot, or nullptr while the cache is not filled.
DirectorySnapshotPtr memoryDirectoryCache();

}  // namespace tv::site::detail
