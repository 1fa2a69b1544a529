// The time limit of every statement on the database side (MariaDB: the
// session's max_statement_time; SQLite: a progress handler that interrupts
// a statement past its deadline). A statement past its limit fails with an
// error of kind ErrorKind::TimedOut and leaves nothing running, so a
// statement whose client gave up never runs on.
//
// Ordinary statements (the readers' requests, everything outside a scope)
// get kOrdinaryStatementLimit; the statements a thread sends inside a
// StatementTimeLimit get the scope's limit. The batch limit (the console's
// acts, installation, migrations) is the connection's read time-out less a
// second: every limit stays below it, so the server ends a statement before
// its client stops waiting for it.
#pragma once

#include <chrono>

#include "base/error.h"

namespace tv::db {

inline constexpr std::chrono::milliseconds kOrdinaryStatementLimit{5000};

class StatementTimeLimit {
 public:
  // Statements of this thread get `limit` (at least 1 ms, never more than
  // the batch limit) while the scope lives.
  explicit StatementTimeLimit(std::chrono::milliseconds limit);
  // Console batch work, installation and migrations: the batch limit.
  static StatementTimeLimit batch() { return StatementTimeLimit(kBatch); }
  ~StatementTimeLimit();
  StatementTimeLimit(const StatementTimeLimit&) = delete;
  StatementTimeLimit& operator=(const StatementTimeLimit&) = delete;

  // What the innermost scope asks for: kBatch, a limit, or 0 for none.
  static constexpr std::chrono::milliseconds kBatch{-1};

 private:
  std::chrono::milliseconds previous_;
};

// The limit a statement sent now from this thread gets from a handle whose
// ordinary and batch limits are these.
std::chrono::milliseconds effectiveStatementLimit(std::chrono::milliseconds ordinary, std::chrono::milliseconds batch);
// The batch limit under a read time-out of this many seconds.
std::chrono::milliseconds batchStatementLimit(unsigned readTimeoutSeconds);

// True when a statement ended at its time limit.
inline bool IsStatementTimeout(const Error& err) { return err.is(ErrorKind::TimedOut); }

}  // namespace tv::db
