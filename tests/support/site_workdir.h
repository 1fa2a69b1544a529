// The working directory of a site run inside a test: a fresh temporary
// directory made the current one (the caches a site writes, such as
// cache/directories.json, land there), the database handle set and the
// directory cache empty. All of it is undone when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "db/database.h"
#include "site/directory_cache_internal.h"

namespace tvtest {

class SiteWorkdir {
 public:
  explicit SiteWorkdir(const tv::db::DatabasePtr& db, const std::string& name = "tv-site") {
    std::string tmpl = "/tmp/" + name + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    tv::site::detail::clearMemoryDirectoryCache();
    tv::db::SetDB(db);
  }
  ~SiteWorkdir() {
    if (dir_.empty()) return;
    tv::db::SetDB(nullptr);
    tv::site::detail::clearMemoryDirectoryCache();
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  SiteWorkdir(const SiteWorkdir&) = delete;
  SiteWorkdir& operator=(const SiteWorkdir&) = delete;

  // False when no directory could be made (nothing was changed then).
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
  std::filesystem::path previous_;
};

}  // namespace tvtest
