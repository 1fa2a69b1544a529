// A temporary file that is removed when its owner goes away (request bodies
// and multipart parts too large to keep in memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace tv::http {

class TempFile {
 public:
  // Creates an empty file in dir ("" means $TMPDIR, else /tmp), mode 0600,
  // close-on-exec. Null on failure, with the reason in *err when given.
  static std::unique_ptr<TempFile> create(const std::string& dir = "", Error* err = nullptr);
  ~TempFile();  // closes and removes the file
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }
  uint64_t size() const { return size_; }
  // Appends data; false on a write error.
  bool append(std::string_view data);
  // Reads [off, off+len) into out (appended); false on a short read.
  bool read(uint64_t off, uint64_t len, std::string& out) const;

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  Fd fd_;
  uint64_t size_ = 0;
};

}  // namespace tv::http
