/*
 * Maps a request path to a file below a fixed root and serves it, or refuses. StripPrefix runs
 * first and edits the request in place, so the file handler sees a path relative to its root. That
 * handler lets validateStaticFileRequest check the name as text before touching the disk, and
 * serves the path it returns instead of the one requested.
 */
#include "front/staticfiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"
#include "base/url.h"
#include "front/guard.h"
#include "http/fileserver.h"
#include "http/reply.h"

namespace tv::front {

namespace {
Error forbidden() { return Error::make("forbidden"); }

std::string absolutePath(const std::string& root) {
  if (!root.empty() && root[0] == '/') return url::cleanPath(root);
  char cwd[PATH_MAX];
  // Without a working directory a relative root stays relative.
  if (!::getcwd(cwd, sizeof cwd)) return url::cleanPath(root);
  return url::cleanPath(std::string(cwd) + "/" + root);
}

bool allowedExtension(std::string_view name, std::span<const std::string_view> extensions) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Only the last extension counts, in lower case: "app.min.JS" is compared as ".js".
  std::string ext = str::asciiLower(name.substr(dot));
  for (auto e : extensions)
    if (ext == e) return true;
  return false;
}
}  // namespace

Error validateStaticFileRequest(std::string_view requestPath, const std::string& absRoot, std::string* fsPath,
                                std::span<const std::string_view> extensions) {
  std::string norm = NormalizeRequestPath(requestPath);
  if (norm.empty() || norm == "/") return forbidden();
  // The request text is tested here because the cleaned form need not keep a trailing slash.
  if (!requestPath.empty() && requestPath.back() == '/') return forbidden();
  if (str::contains(norm, "..")) return forbidden();
  // A NUL would cut the name short when the file is opened, after the
  // extension was checked; other control bytes have no place in a name.
  if (url::hasControlByte(norm)) return forbidden();
  // No hidden file, and nothing inside a hidden folder.
  if (str::contains(norm, "/.")) return forbidden();
  std::string last = norm.substr(norm.rfind('/') + 1);
  if (last.empty()) return forbidden();
  if (!allowedExtension(last, extensions)) return forbidden();
  std::string target = url::cleanPath(absRoot + "/" + norm.substr(1));
  if (!fs::pathInsideRoot(absRoot, target)) return forbidden();
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return forbidden();
  // A directory named like "x.css" passes the extension check, so it is turned away here.
  if (S_ISDIR(st.st_mode)) return forbidden();
  // Written only on success; a null fsPath makes the call a pure check.
  if (fsPath) *fsPath = std::move(target);
  return {};
}

http::Handler SecureStaticFileServer(const std::string& root, std::span<const std::string_view> extensions) {
  std::string absRoot = absolutePath(root);
  // The root is made absolute once, when the handler is built. The span is copied but its array is
  // not, so the array must outlive the handler.
  return [absRoot, extensions](http::ResponseWriter& w, http::Request& r) {
    std::string file;
    if (!validateStaticFileRequest(r.path, absRoot, &file, extensions).ok()) {
      http::error(w, "Forbidden", 403);
      return;
    }
    http::serveFile(w, r, file);
  };
}

http::Handler StripPrefix(std::string prefix, http::Handler inner) {
  return [prefix = std::move(prefix), inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    if (!str::hasPrefix(r.path, prefix)) {
      http::notFound(w, r);
      return;
    }
    r.path = r.path.substr(prefix.size());
    if (!r.rawPath.empty()) {
      // A raw path that spells the prefix differently, such as "/st%61tic/a.css" for "/static/",
      // is emptied so that it cannot disagree with the shortened path.
      r.rawPath = str::hasPrefix(r.rawPath, prefix) ? r.rawPath.substr(prefix.size()) : std::string();
    }
    inner(w, r);
  };
}

}  // namespace tv::front
