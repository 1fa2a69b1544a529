#include "base/answer_budget.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace tv::answers {

namespace {

// One lock for the process's count and the clients' counts: only answers
// past the free part come here, a few at a time.
struct State {
  std::mutex mu;
  size_t inUse = 0;
  size_t limit = kSharedAnswerBytes;
  std::unordered_map<std::string, size_t> perClient;
};
State& state() {
  static State s;
  return s;
}

thread_local Scope* tlsScope = nullptr;

}  // namespace

Hold::Hold(Hold&& o) noexcept
    : client_(std::move(o.client_)), exempt_(o.exempt_), bytes_(std::exchange(o.bytes_, 0)),
      taken_(std::exchange(o.taken_, 0)) {}

Hold& Hold::operator=(Hold&& o) noexcept {
  if (this != &o) {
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
  const size_t want = bytes > kUnsharedAnswerBytes ? bytes - kUnsharedAnswerBytes : 0;
  if (want == taken_) {
    bytes_ = bytes;
    return true;
  }
  State& s = state();
  std::lock_guard lock(s.mu);
  if (want > taken_) {
    const size_t more = want - taken_;
    size_t& client = s.perClient[client_];
    if (!force && (s.inUse + more > s.limit || (!exempt_ && client + more > s.limit / 4))) {
      if (client == 0) s.perClient.erase(client_);
      return false;
    }
    s.inUse += more;
    client += more;
  } else {
    const size_t less = taken_ - want;
    s.inUse -= less;
    auto it = s.perClient.find(client_);
    if (it != s.perClient.end() && (it->second -= less) == 0) s.perClient.erase(it);
  }
  taken_ = want;
  bytes_ = bytes;
  return true;
}

Scope::Scope(std::string client, bool exempt) : outer_(tlsScope), hold_(std::move(client), exempt) {
  tlsScope = this;
}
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

size_t bytesInUse() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.inUse;
}
size_t limit() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.limit;
}
void setLimit(size_t bytes) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.limit = bytes;
}

}  // namespace tv::answers
