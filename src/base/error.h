// Operations return a result and an error value; nothing is thrown across
// layers. An Error is either empty (success) or carries a message. Both Error
// and Result must be looked at: dropping one is a compile error.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

namespace tv {

class [[nodiscard]] Error {
 public:
  Error() = default;
  static Error make(std::string msg) {
    Error e;
    e.msg_ = std::move(msg);
    e.set_ = true;
    return e;
  }
  // True when this holds no error.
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

// A value and an error; on error the value is its default (0, empty, none).
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
  bool ok() const { return err.ok(); }
};

// Explicitly drops an error whose failure the caller cannot act on (best-effort
// clean-up); the call site says so in the code.
inline void ignoreError(const Error&) {}
template <typename T>
void ignoreError(const Result<T>&) {}

}  // namespace tv
