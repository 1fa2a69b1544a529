// The multipart reader with spilling: parsing with a tiny memory budget
// (parts go to temporary files) gives the same values and file contents as
// parsing in memory, and no temporary file outlives its parts.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/multipart.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const std::string& spillDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tv-mpfuzz-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    if (!d) std::abort();
    return std::string(d);
  }();
  return dir;
}

size_t filesIn(const std::string& dir) {
  size_t n = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::http;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first line names the boundary, the rest is the body.
  size_t nl = in.find('\n');
  std::string_view boundary = nl == std::string_view::npos ? "b" : in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? in : in.substr(nl + 1);

  MultipartLimits roomy;
  roomy.maxParts = 50;
  roomy.maxMemoryPartBytes = 1 << 20;
  MultipartLimits tight = roomy;
  tight.maxMemoryPartBytes = 8;
  tight.spillDir = spillDir();
  {
    Values v1, v2;
    std::vector<FormFile> f1, f2;
    tv::Error e1 = parseMultipartBody(body, boundary, roomy, v1, f1);
    tv::Error e2 = parseMultipartBody(body, boundary, tight, v2, f2);
    if (e1.ok() && e2.ok()) {
      check(v1.encode() == v2.encode());
      check(f1.size() == f2.size());
      for (size_t i = 0; i < f1.size(); ++i) {
        check(f1[i].field == f2[i].field && f1[i].filename == f2[i].filename);
        check(f1[i].size == f2[i].size);
        check(f1[i].contents() == f2[i].contents());
        check(!f2[i].file || f2[i].data.empty());
      }
    }
  }
  check(filesIn(spillDir()) == 0);
  return 0;
}
