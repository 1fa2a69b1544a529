#include "http/tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tv::http {

std::unique_ptr<TempFile> TempFile::create(const std::string& dir, Error* err) {
  std::string d = dir;
  if (d.empty()) {
    const char* env = std::getenv("TMPDIR");
    d = env && *env ? env : "/tmp";
  }
  std::string tmpl = d + "/tolvex-body-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errorf("create temporary file in {}: {}", d, std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<TempFile>(new TempFile(std::string(name.data()), fd));
}

TempFile::~TempFile() {
  fd_.reset();
  ::unlink(path_.c_str());
}

bool TempFile::append(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_.get(), data.data(), data.size(), static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    size_ += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TempFile::read(uint64_t off, uint64_t len, std::string& out) const {
  size_t base = out.size();
  out.resize(base + len);
  uint64_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd_.get(), out.data() + base + done, len - done, static_cast<off_t>(off + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(base + done);
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace tv::http
