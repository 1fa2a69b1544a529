/*
 * File reading, atomic replacement, directory creation and lexical path helpers over the POSIX
 * calls. Failures come back as an Error with the operation, the path and the errno text. Calls cut
 * short by a signal are retried in the read and write loops, and Fd closes descriptors on every
 * early return.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/fd.h"
#include "base/strings.h"
#include "base/url.h"

namespace tv::fs {

namespace {
Error sysError(std::string_view op, const std::string& path, int err) {
  return errorf("{} {}: {}", op, path, std::strerror(err));
}
}  // namespace

Error readFile(const std::string& path, std::string& out) {
  // A NUL would cut the name short in open(2) and reach another file.
  if (url::hasControlByte(path)) return sysError("open", path, EINVAL);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return sysError("open", path, errno);
  // Cleared only after the open succeeded, so a file that cannot be opened leaves out untouched. A
  // read error later leaves the part read so far.
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return {};
}

// The temporary file sits beside the target because rename(2) works only within one file system.
// Readers see either the old content or the new, and each failure after its creation unlinks it.
Error writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  std::string tmpl = path + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (url::hasControlByte(path)) return sysError("open", path, EINVAL);
  Fd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return sysError("open", tmpl, errno);
  std::string tmp(name.data());
  // The errno arrives as an argument, taken before the close and unlink here can overwrite it.
  auto fail = [&](std::string_view op, int e) {
    fd.reset();
    ::unlink(tmp.c_str());
    return sysError(op, path, e);
  };
  // mkostemp creates the file with mode 0600. fchmod sets the wanted mode exactly, without the
  // umask.
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t w = ::write(fd.get(), p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // The data must be on disk before the rename, or a crash could leave the new name on an empty or
  // partial file.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  // Closed explicitly because close() can still report a write error, which the destructor would
  // swallow.
  if (fd.close() != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysError("close", path, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", path, e);
  }
  return {};
}

// Creates parents first by recursion: with only /a present, "/a/b/c" makes /a/b and then /a/b/c.
// The umask applies to mode, and directories made before a failure stay.
Error mkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errorf("mkdir {}: not a directory", path);
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error e = mkdirAll(parent, mode); !e.ok()) return e;
  }
  // EEXIST is accepted because another process may create the directory between the stat and this
  // call.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);
  return {};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Trailing slashes are dropped first: "/a/b/" gives "/a", "/a" gives "/", and "a" gives ".".
std::string dirName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto p = path.rfind('/');
  if (p == std::string_view::npos) return ".";
  if (p == 0) return "/";
  return std::string(path.substr(0, p));
}

// "/a/b/" gives "b"; "/" alone gives an empty string.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto p = path.rfind('/');
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool pathInsideRoot(std::string_view root, std::string_view target) {
  std::string r = url::cleanPath(root);
  std::string t = url::cleanPath(target);
  if ((r.front() == '/') != (t.front() == '/')) return false;
  if (r == t || r == "/") return true;
  // Under "." lies every relative path that does not climb out, so only ".." and what starts with
  // "../" fail.
  if (r == ".") return t != ".." && !str::hasPrefix(t, "../");
  // The slash after the prefix is required, otherwise "/srv/ab" would pass as lying under
  // "/srv/a".
  return str::hasPrefix(t, r) && t.size() > r.size() && t[r.size()] == '/';
}

}  // namespace tv::fs
