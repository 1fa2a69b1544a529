// Whole files as text, for tests that write a file and read it back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tvtest {

// Writes text to path, replacing the file and making its directories.
inline void writeText(const std::string& path, const std::string& text) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// The file's bytes; "" when it cannot be read.
inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tvtest
