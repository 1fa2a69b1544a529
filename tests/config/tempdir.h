// A temporary working directory for tests of the configuration store, which
// reads ./cache/site_settings.json relative to the working directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/text_files.h"

namespace tvtest {

// Moves the whole process into a new directory under /tmp for the object's lifetime, and back to
// the old one before deleting it. The working directory is process-wide, so relative paths in the
// code under test resolve inside dir_, and nested objects must end in reverse order.
class TempWorkDir {
 public:
  TempWorkDir() {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) old_ = cwd;
    char tmpl[] = "/tmp/tolvex-config-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    dir_ = d ? d : "/tmp";
    EXPECT_EQ(::chdir(dir_.c_str()), 0);
  }
  ~TempWorkDir() {
    if (!old_.empty()) (void)::chdir(old_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

 private:
  std::string old_;
  std::string dir_;
};

// Keeps setuid, setgid and sticky beside the permission bits; 0 also stands for a failed stat.
inline unsigned fileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace tvtest
