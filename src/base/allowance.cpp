/*
 * Counts bytes against a total and a per-client share, with one mutex guarding the counters, the
 * bounds and the client map. Callers pair each take or force with a later give under the same
 * client key.
 */
#include "base/allowance.h"

#include <algorithm>

namespace tv {

bool Allowance::take(const std::string& client, bool exempt, size_t n) {
  if (n == 0) return true;
  std::lock_guard lock(mu_);
  // Testing n first keeps limit_ - n from wrapping. With limit 100 and 70 in use, 40 is refused
  // because 70 > 60.
  if (n > limit_ || inUse_ > limit_ - n) return false;
  if (client.empty()) {
    inUse_ += n;
    return true;
  }
  auto it = clients_.find(client);
  const size_t held = it == clients_.end() ? 0 : it->second;
  if (!exempt && n + held > shareLocked()) return false;
  // Exempt takes are recorded under their client as well, since give ignores a client without an
  // entry.
  inUse_ += n;
  if (it == clients_.end()) clients_.emplace(client, n);
  else it->second += n;
  return true;
}

void Allowance::force(const std::string& client, size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  inUse_ += n;
  if (!client.empty()) clients_[client] += n;
}

void Allowance::give(const std::string& client, size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  if (!client.empty()) {
    // A client gives back at most what it holds.
    auto it = clients_.find(client);
    if (it == clients_.end()) return;
    n = std::min(n, it->second);
    // Erasing at zero keeps the map down to clients that hold something.
    if ((it->second -= n) == 0) clients_.erase(it);
  }
  inUse_ -= std::min(n, inUse_);
}

size_t Allowance::inUse() const {
  std::lock_guard lock(mu_);
  return inUse_;
}

size_t Allowance::heldBy(const std::string& client) const {
  std::lock_guard lock(mu_);
  auto it = clients_.find(client);
  return it == clients_.end() ? 0 : it->second;
}

size_t Allowance::limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

size_t Allowance::share() const {
  std::lock_guard lock(mu_);
  return shareLocked();
}

void Allowance::setLimit(size_t limit, size_t perClient) {
  std::lock_guard lock(mu_);
  limit_ = limit;
  perClient_ = perClient;
}

}  // namespace tv
