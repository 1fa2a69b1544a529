// The server failed to learn what a request needs (its database did not
// answer, memory ran out): thrown where a plain answer would be a wrong one
// (a signed-in reader taken for a visitor), and answered by the server as
// busy (503 with Retry-After; a reload page for pages).
#pragma once

#include <stdexcept>

namespace tv {

struct ServerBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tv
