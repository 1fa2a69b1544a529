// Attachments of the local driver: files named by the MD5 of their content
// in a folder of the upload's day under the storage root
// (<root>/YYYY/MM/DD/<md5>.<ext>), served under the public path
// /attach/YYYY/MM/DD/<md5>.<ext>. This file builds the paths, writes and
// removes the files, and turns public paths and keys back into hashes and
// disk paths that are checked to lie under the root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "attach/extension_rules.h"
#include "base/error.h"

namespace tv::attach {

inline constexpr std::string_view kPublicPrefix = "/attach/";
inline constexpr std::string_view kLocalKeyPrefix = "local_";
inline constexpr std::string_view kLocalPathPattern = "YYYY/mm/dd/{md5hash}.ext";

struct LocalPaths {
  std::string publicPath;  // "/attach/2024/05/07/<md5>.png"
  std::string diskPath;    // root joined with the same relative path
  std::string md5;         // 32 lower-case hex digits
};

// The paths of content with this MD5 stored at time `now` (the server's
// local date). The extension is normalised ("" becomes ".bin"); without a
// set the 36 default extensions apply. Error "extension not allowed" when
// the set lacks it. Nothing is written.
Result<LocalPaths> buildLocalAttachPaths(std::string_view root, std::string_view md5, std::string_view ext,
                                         const ExtensionSet* allowed, int64_t now);

// Writes the bytes unless a complete file (same size) is already there: via
// a temporary file in the same folder, synced and renamed into place, so a
// failed or short write never leaves a file under the final name. Creates
// the day folder (0755); the file gets 0644.
Error writeLocalAttachFile(const std::string& diskPath, std::string_view bytes);

// Removes a file; a blank path or a file already gone is success.
Error removeLocalAttachFile(std::string_view diskPath);

// The hash a public path names ("" for anything not of the public form, or
// a hash not in lower case).
std::string attachHashFromPublicURL(std::string_view path);
// The disk path of a well-formed public path, checked to lie under the root;
// false for anything else (no disk access).
bool validateAttachPublicPath(std::string_view path, std::string_view root, std::string* diskPath);

// The MD5 of a local key ("local_<md5>" or the bare hash), "" otherwise.
std::string localAttachHashFromKey(std::string_view key);

// The first stored file (in byte order of its path) with this hash on the
// three folder levels under the root; false when none.
bool findLocalAttachDiskPathByHash(std::string_view root, std::string_view md5, std::string* diskPath,
                                   std::string* publicPath);
// Every stored copy of the content: the files with this hash, any extension,
// in every day folder under the root, in byte order of their paths.
std::vector<LocalPaths> findLocalAttachCopiesByHash(std::string_view root, std::string_view md5);
// The stored copy of the content under this (normalised) extension, in
// whatever day folder it was first stored; false when there is none.
bool findLocalAttachCopy(std::string_view root, std::string_view md5, std::string_view ext, LocalPaths* out);

// The request path normalised as the router compares it: percent-decoded
// once more, "/" in front, cleaned.
std::string normalizeAttachRequestPath(std::string_view path);

}  // namespace tv::attach
