/*
 * Charges each answer's memory beyond a free first part to one process-wide allowance. A Scope
 * puts its Hold within reach of the thread through a thread-local pointer; reserve may then be
 * refused, while settle records the size regardless.
 */
#include "base/answer_budget.h"

#include <utility>

#include "base/allowance.h"

namespace tv::answers {

namespace {

tv::Allowance& allowance() {
  static tv::Allowance a(kSharedAnswerBytes);
  return a;
}

thread_local Scope* tlsScope = nullptr;

}  // namespace

// Zeroing the source's counts keeps its destructor from giving the same bytes back twice.
Hold::Hold(Hold&& o) noexcept
    : client_(std::move(o.client_)),
      exempt_(o.exempt_),
      bytes_(std::exchange(o.bytes_, 0)),
      taken_(std::exchange(o.taken_, 0)) {}

Hold& Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
    // Must run before client_ is replaced, so the bytes go back under the key that took them.
    release();
    client_ = std::move(o.client_);
    exempt_ = o.exempt_;
    bytes_ = std::exchange(o.bytes_, 0);
    taken_ = std::exchange(o.taken_, 0);
  }
  return *this;
}

bool Hold::cover(size_t bytes) { return set(bytes, false); }
void Hold::force(size_t bytes) { (void)set(bytes, true); }

bool Hold::set(size_t bytes, bool force) {
  // Only the difference is traded: 100 KiB takes 36 KiB, and a later 80 KiB gives 20 KiB back.
  const size_t want = bytes > kUnsharedAnswerBytes ? bytes - kUnsharedAnswerBytes : 0;
  if (want > taken_) {
    const size_t more = want - taken_;
    if (force) allowance().force(client_, more);
    else if (!allowance().take(client_, exempt_, more)) return false;
  } else if (want < taken_) {
    allowance().give(client_, taken_ - want);
  }
  taken_ = want;
  bytes_ = bytes;
  return true;
}

// Scopes nest: the previous one is remembered here and restored on destruction, so they must end
// in reverse order on their own thread.
Scope::Scope(std::string client, bool exempt) : outer_(tlsScope), hold_(std::move(client), exempt) { tlsScope = this; }
Scope::~Scope() { tlsScope = outer_; }

bool reserve(size_t bytes) {
  Scope* s = tlsScope;
  if (!s || bytes <= s->hold_.bytes()) return true;
  if (s->hold_.cover(bytes)) return true;
  s->refused_ = true;
  return false;
}

void settle(size_t bytes) {
  if (Scope* s = tlsScope) s->hold_.force(bytes);
}

size_t bytesInUse() { return allowance().inUse(); }
size_t limit() { return allowance().limit(); }
void setLimit(size_t bytes) { allowance().setLimit(bytes); }

}  // namespace tv::answers
