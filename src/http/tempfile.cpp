/*
 * Holds bytes in a file on disk for as long as its owner object lives: create makes it under a
 * unique name, append extends it, and the destructor closes and unlinks it. size_ is both the
 * length and the offset of the next write.
 */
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
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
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
    // After a short write the loop resumes at the new offset.
    size_ += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TempFile::read(uint64_t off, uint64_t len, std::string& out) const {
  return preadAppend(fd_.get(), off, len, out);
}

}  // namespace tv::http
