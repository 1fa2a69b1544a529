// A throw-away language root for the i18n tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"

namespace tv::i18n::testing {

// Owns a fresh directory under the system's temporary folder and deletes it with its contents on
// destruction.
class PackDir {
 public:
  PackDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-i18n-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so tmpl must be writable and holds
    // the real name afterwards.
    char* p = ::mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    root_ = tmpl;
  }
  ~PackDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  // Writes rel (parents created) under the root.
  void write(const std::string& rel, const std::string& content) const {
    std::string full = path(rel);
    // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(tv::fs::mkdirAll(tv::fs::dirName(full)).ok());
    ASSERT_TRUE(tv::fs::writeFileAtomic(full, content).ok());
  }
  void mkdir(const std::string& rel) const { ASSERT_TRUE(tv::fs::mkdirAll(path(rel)).ok()); }
  void remove(const std::string& rel) const { std::filesystem::remove(path(rel)); }

 private:
  std::string root_;
};

}  // namespace tv::i18n::testing
