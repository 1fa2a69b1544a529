// Operations return a result and an error value; nothing is thrown across
// layers. An Error is either empty (success) or carries a message.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

namespace tv {

class Error {
 public:
  Error() = default;
  static Error make(std::string msg) {
    Error e;
    e.msg_ = std::move(msg);
    e.set_ = true;
    return e;
  }
  // True when this holds an error.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return msg_; }

 private:
  std::string msg_;
  bool set_ = false;
};

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::make(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tv
