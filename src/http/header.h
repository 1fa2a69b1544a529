// HTTP header fields: case-insensitive names, order and repeats kept.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

class Header {
 public:
  // First value of the field, or "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  // Replaces every value of the field. CR and LF in values are dropped.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  void clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace tv::http
