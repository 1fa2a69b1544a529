/*
 * Maps the MD5 of some content to a dated public path and disk path, writes and removes the file
 * there, and finds stored copies again by globbing the day folders. No index is kept: the file
 * name carries the hash, so each search by hash reads the disk. buildLocalAttachPaths comes first
 * on upload, and its diskPath is what writeLocalAttachFile expects. Paths from requests go through
 * normalizeAttachRequestPath and the public pattern before a hash or disk path is taken from them.
 */
#include "attach/local_store.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/fs.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "base/url.h"

namespace tv::attach {

namespace {

// Compiled once, on first use. It knows lower case only, so callers match a lower-cased copy of
// the path.
const re2::RE2& publicPathPattern() {
  static const re2::RE2 re(R"(^/attach/\d{4}/\d{2}/\d{2}/[a-f0-9]{32}\.[a-z0-9]+$)");
  return re;
}

bool isLowerHex32(std::string_view s) {
  if (s.size() != 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string joinPath(std::string_view root, std::string_view rel) {
  std::string r(root);
  // Without this an empty root would give "/2024/05/07/...", an absolute path, instead of one
  // under the working directory.
  if (r.empty()) r = ".";
  return url::cleanPath(r + "/" + std::string(rel));
}

}  // namespace

std::string normalizeAttachRequestPath(std::string_view path) {
  std::string decoded;
  // A malformed percent escape is no error: the text is used undecoded.
  if (!url::pathUnescape(path, decoded)) decoded = std::string(path);
  std::string_view p = decoded;
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  // Cleaning runs after decoding, so dot segments written as %2e%2e are resolved before a caller
  // matches the path.
  return url::cleanPath("/" + std::string(p));
}

Result<LocalPaths> buildLocalAttachPaths(std::string_view root, std::string_view md5, std::string_view ext,
                                         const ExtensionSet* allowed, int64_t now) {
  std::string e = normalizeExtension(ext);
  // The default is set before the lookup, so a file without an extension is accepted only if the
  // set holds ".bin".
  if (e.empty()) e = ".bin";
  const ExtensionSet& set = allowed ? *allowed : defaultAttachExtensions();
  if (!set.count(e)) return {{}, Error::make("extension not allowed")};
  // The day is part of the path, so the same content stored on two days gets two paths;
  // findLocalAttachCopy is the way to find the earlier one.
  std::string day = formatLocalTime(now, "%Y/%m/%d");
  std::string rel = url::cleanPath(day + "/" + std::string(md5) + e);
  LocalPaths p;
  p.publicPath = std::string(kPublicPrefix) + str::replaceAll(rel, "\\", "/");
  p.diskPath = joinPath(root, rel);
  p.md5 = std::string(md5);
  return {std::move(p), {}};
}

// Equal size counts as equal content because the name is the content's hash. A 100-byte file where
// 250 bytes are due is replaced.
Error writeLocalAttachFile(const std::string& diskPath, std::string_view bytes) {
  if (Error e = fs::mkdirAll(fs::dirName(diskPath), 0755); !e.ok()) return e;
  struct stat st;
  // A complete copy is kept as it is; anything else is replaced whole.
  if (::stat(diskPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == bytes.size())
    return {};
  return fs::writeFileAtomic(diskPath, bytes, 0644);
}

Error removeLocalAttachFile(std::string_view diskPath) {
  std::string p(str::trimSpace(diskPath));
  if (p.empty()) return {};
  // ENOENT counts as success, so a removal can be repeated.
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  return errorf("remove {}: {}", p, std::strerror(errno));
}

std::string attachHashFromPublicURL(std::string_view path) {
  std::string norm = normalizeAttachRequestPath(path);
  if (!re2::RE2::FullMatch(str::asciiLower(norm), publicPathPattern())) return "";
  std::string base = fs::baseName(norm);
  if (size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  // The match above ignored case, so the hash is tested again in its original spelling: ".PNG" is
  // accepted, but a hash with "AB" in it gives "".
  return isLowerHex32(base) ? base : "";
}

bool validateAttachPublicPath(std::string_view path, std::string_view root, std::string* diskPath) {
  std::string norm = normalizeAttachRequestPath(path);
  if (!re2::RE2::FullMatch(str::asciiLower(norm), publicPathPattern())) return false;
  std::string_view rest = norm;
  if (str::hasPrefix(rest, kPublicPrefix)) rest.remove_prefix(kPublicPrefix.size());
  std::string target = joinPath(root, rest);
  // The same "." stands in for an empty root as in joinPath, so both sides of the check use one
  // root. diskPath is written only after it passes.
  if (!fs::pathInsideRoot(root.empty() ? "." : root, target)) return false;
  if (diskPath) *diskPath = std::move(target);
  return true;
}

std::string localAttachHashFromKey(std::string_view key) {
  std::string_view k = str::trimSpace(key);
  if (str::hasPrefix(k, kLocalKeyPrefix)) k.remove_prefix(kLocalKeyPrefix.size());
  return isLowerHex32(k) ? std::string(k) : "";
}

std::vector<LocalPaths> findLocalAttachCopiesByHash(std::string_view root, std::string_view md5) {
  std::vector<LocalPaths> out;
  std::string r(str::trimSpace(root));
  std::string h(str::trimSpace(md5));
  if (r.empty() || h.empty()) return out;
  // The hash goes into a glob pattern: only plain hex digits are searched.
  if (!std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) return out;
  std::string cleanRoot = url::cleanPath(r);
  // The three stars stand for year, month and day, but any folder names at that depth match.
  std::string pattern = cleanRoot + "/*/*/*/" + h + ".*";
  glob_t g{};
  int rc = ::glob(pattern.c_str(), GLOB_NOSORT, nullptr, &g);
  std::vector<std::string> found;
  // Any other result, no match as well as a read error, leaves the list empty.
  if (rc == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) found.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  // GLOB_NOSORT gives no fixed order. Day folders are zero-padded, so byte order puts the oldest
  // copy first, and findLocalAttachDiskPathByHash returns that one.
  std::sort(found.begin(), found.end());
  for (const std::string& f : found) {
    if (!fs::pathInsideRoot(cleanRoot, f) || f == cleanRoot) continue;
    // For root "/srv/a" the cut is at 7, leaving "2024/05/07/<md5>.png". For "." cleaning has
    // already dropped the "./", so nothing is cut.
    std::string rel = url::cleanPath(f).substr(cleanRoot == "." ? 0 : cleanRoot.size() + 1);
    if (str::hasPrefix(rel, "..")) continue;
    out.push_back(LocalPaths{std::string(kPublicPrefix) + rel, f, h});
  }
  return out;
}

bool findLocalAttachDiskPathByHash(std::string_view root, std::string_view md5, std::string* diskPath,
                                   std::string* publicPath) {
  std::vector<LocalPaths> copies = findLocalAttachCopiesByHash(root, md5);
  if (copies.empty()) return false;
  if (diskPath) *diskPath = copies.front().diskPath;
  if (publicPath) *publicPath = copies.front().publicPath;
  return true;
}

bool findLocalAttachCopy(std::string_view root, std::string_view md5, std::string_view ext, LocalPaths* out) {
  struct stat st;
  for (LocalPaths& p : findLocalAttachCopiesByHash(root, md5)) {
    // The extension must follow the hash directly: the glob also finds "<md5>.tar.gz", which ".gz"
    // does not match. ext is compared as given, dot included.
    if (!str::hasSuffix(p.diskPath, "/" + p.md5 + std::string(ext))) continue;
    // The glob lists folders too, and a file may have gone since, so only a regular file that
    // still exists counts.
    if (::stat(p.diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (out) *out = std::move(p);
    return true;
  }
  return false;
}

}  // namespace tv::attach
