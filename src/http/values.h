// URL query and form values: keys map to lists of values, insertion order kept.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::http {

class Values {
 public:
  // First value of key, or "".
  std::string get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> all(std::string_view key) const;
  void set(std::string_view key, std::string_view value);
  void add(std::string_view key, std::string_view value);
  void del(std::string_view key);
  // Appends every value of other after this one's values of the same key.
  void append(const Values& other);
  bool empty() const { return items_.empty(); }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& items() const { return items_; }
  // "a=1&b=2": keys sorted, keys and values escaped as query components.
  std::string encode() const;
  // Parses "a=1&b=2" (also ";"-free Go rules: bad escapes skip the pair).
  static Values parse(std::string_view query);

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> items_;
};

}  // namespace tv::http
