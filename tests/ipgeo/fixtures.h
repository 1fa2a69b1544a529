// Fixture files of the IP-database tests: a temporary folder and the
// databases the tests share.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "xdb_writer.h"

namespace tv::ipgeo::testing {

inline constexpr const char* kShenzhen = "中国|广东省|深圳市|电信|CN";
inline constexpr const char* kBeijing = "中国|北京|北京市|联通|CN";
inline constexpr const char* kZeros = "美国|0|0|0|US";

// IPv4: a /24 in Shenzhen, a Beijing row, a row with "0" fields and a
// zero-length record, with a gap between two records of one prefix.
inline XdbWriter v4Fixture() {
  XdbWriter w(4);
  w.add("113.88.1.0", "113.88.1.255", kShenzhen)
      .add("113.88.3.0", "113.88.3.255", kBeijing)  // 113.88.2.x falls between two records
      .add("123.112.0.0", "123.127.255.255", kBeijing)
      .add("8.8.8.0", "8.8.8.255", kZeros)
      .add("1.0.0.0", "1.0.0.255", "");
  return w;
}

inline XdbWriter v6Fixture() {
  XdbWriter w(6);
  w.add("240e:3b0::", "240e:3b0:ffff:ffff:ffff:ffff:ffff:ffff", kShenzhen)
      .add("2001:da8::", "2001:da8:ffff:ffff:ffff:ffff:ffff:ffff", kBeijing);
  return w;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tolvex-ipgeo-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& data) const {
    std::string p = file(name);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
    return p;
  }

 private:
  std::string path_;
};

}  // namespace tv::ipgeo::testing
