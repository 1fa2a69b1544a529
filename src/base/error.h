// Operations return a result and an error value; nothing is thrown across
// layers. An Error is either empty (success) or carries a kind and a message:
// callers branch on the kind, the message is for logs and people. Both Error
// and Result must be looked at: dropping one is a compile error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace tv {

// What went wrong, as far as a caller may act on it. Layers set the kind
// where the failure is known (the database driver from its error code, the
// render pool from its own state); everything else is Failed.
enum class ErrorKind : uint8_t {
  Failed,       // no more specific kind
  Duplicate,    // a unique key refused the write
  NotFound,     // the thing asked for does not exist
  Refused,      // a rule refused the input; the message names the rule
  TooComplex,   // the input passes a cost bound (size, nesting, CPU, memory)
  Busy,         // no capacity now; the same request may succeed later
  TimedOut,     // waited for another party's work longer than allowed
  Cancelled,    // the client went away; nobody reads the answer
  Unavailable,  // stored data could not be read (the store, not the data)
  Remote,       // a remote peer failed or refused
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  static Error make(std::string msg) { return make(ErrorKind::Failed, std::move(msg)); }
  // detail: a code of the layer that made the error, within its kind, or 0
  // (the bound a too-complex document passed, a database server's number).
  static Error make(ErrorKind kind, std::string msg, uint16_t detail = 0) {
    Error e;
    e.msg_ = std::move(msg);
    e.kind_ = kind;
    e.detail_ = detail;
    e.set_ = true;
    return e;
  }
  // True when this holds no error.
  bool ok() const { return !set_; }
  // True when this holds an error of that kind.
  bool is(ErrorKind kind) const { return set_ && kind_ == kind; }
  ErrorKind kind() const { return kind_; }
  uint16_t detail() const { return detail_; }
  const std::string& message() const { return msg_; }

 private:
  std::string msg_;
  ErrorKind kind_ = ErrorKind::Failed;
  uint16_t detail_ = 0;
  bool set_ = false;
};

template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::make(fmt::format(f, std::forward<Args>(args)...));
}

// errorf with a kind.
template <typename... Args>
Error errorf(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return Error::make(kind, fmt::format(f, std::forward<Args>(args)...));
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
