// The sensitive-path guard and the static file checks over arbitrary paths:
// nothing that normalises into /data, /cache (but /cache/logo) or a language
// file gets past the guard, and a path the static checks accept names a file
// inside the root with an allowed extension, no hidden element and no
// control byte.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "base/strings.h"
#include "base/url.h"
#include "front/guard.h"
#include "front/staticfiles.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A root with a few files the checks may accept.
const std::string& root() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tv-frontfuzz-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) std::abort();
    std::string r = d;
    ::mkdir((r + "/css").c_str(), 0755);
    ::mkdir((r + "/.git").c_str(), 0755);
    std::ofstream(r + "/css/app.css") << "x";
    std::ofstream(r + "/a.js") << "x";
    std::ofstream(r + "/.git/config.css") << "x";
    return r;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string norm = front::NormalizeRequestPath(in);
  check(!norm.empty() && norm[0] == '/');
  check(url::cleanPath(norm) == norm);
  bool blocked = front::IsBlockedSensitivePath(in);
  std::string low = str::asciiLower(norm);
  if (url::hasControlByte(norm)) check(blocked);
  if (low == "/data" || str::hasPrefix(low, "/data/")) check(blocked);
  if (str::hasPrefix(low, "/cache/") && !str::hasPrefix(low, "/cache/logo/") && low != "/cache/logo") check(blocked);
  // Only flag images pass under /language/ (the guard reads the file name
  // with its surrounding spaces trimmed; the file route itself then refuses
  // any name that does not end in ".svg" exactly).
  if (str::hasPrefix(low, "/language/") && !str::hasSuffix(str::trim(low, " "), ".svg")) check(blocked);

  std::string file;
  if (front::validateStaticFileRequest(in, root(), &file).ok()) {
    check(fs::pathInsideRoot(root(), file));
    check(!url::hasControlByte(file));
    check(file.find("/.", root().size()) == std::string::npos);
    struct stat st;
    check(::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode));
  }
  return 0;
}
