// The server failed to learn what a request needs (its database did not
// answer, memory ran out): thrown where a plain answer would be a wrong one
// (a signed-in reader taken for a visitor), and answered by the server as
// busy (503 with Retry-After; a reload page for pages).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tv {

struct ServerBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A read whose failure no plain answer may stand for (an empty list, a
// zero, "not found"): its value, or ServerBusy naming what was read.
template <typename T>
T readOrBusy(Result<T> r, std::string_view what) {
  if (!r.ok()) throw ServerBusy(std::string(what) + ": " + r.err.message());
  return std::move(r.value);
}
// The same for a read that answers only an error.
inline void okOrBusy(const Error& e, std::string_view what) {
  if (!e.ok()) throw ServerBusy(std::string(what) + ": " + e.message());
}

}  // namespace tv
