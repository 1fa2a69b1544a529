// The MySQL implementation (MariaDB Connector/C) and its connection pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "db/database.h"
#include "db/statement_limit.h"

namespace tv::db {

struct MySQLPoolOptions {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::string charset = "utf8mb4";
  int max_open = 50;  // 0: no limit
  int max_idle = 10;
  std::chrono::seconds max_lifetime{300};
  std::chrono::seconds max_idle_time{60};
  unsigned io_timeout_seconds = 10;  // connect, read and write (each network step)
  // Test idle connections for a close by the server before reusing them
  // (off only in tests of the retry path).
  bool check_idle_liveness = true;
  // How long a caller waits for a free connection while the pool is full.
  std::chrono::milliseconds acquire_timeout{5000};
  // The session's max_statement_time for ordinary statements and for those
  // of a batch scope (StatementTimeLimit); kept below io_timeout_seconds.
  std::chrono::milliseconds statement_timeout = kOrdinaryStatementLimit;
  std::chrono::milliseconds batch_statement_timeout{9000};
};

// The pool limits InitDB applies: max_open capped at 50 (<= 0: no limit),
// max_idle capped at 10 (<= 0: none kept idle).
int cappedMaxOpen(int configured);
int cappedMaxIdle(int configured);

struct MySQLPoolStats {
  int open = 0;  // connections that exist (idle + leased + connecting)
  int idle = 0;
  int max_open = 0;
  int max_idle = 0;
  int64_t reconnects = 0;  // statements retried on a fresh connection
  int waiting = 0;         // callers waiting for a free connection now
};

class MySQLPool;

// MariaDB's default max_allowed_packet.
inline constexpr int64_t kDefaultMaxPacket = 16 * 1024 * 1024;

class MySQLDatabase final : public Database {
 public:
  MySQLDatabase(std::shared_ptr<MySQLPool> pool, std::string prefix);
  ~MySQLDatabase() override;

  Error Close() override;
  Result<int64_t> DeletePrepared(std::string_view query, const Args& args = {}) override;
  Result<Rows> GetAllPrepared(std::string_view query, const Args& args = {}) override;
  std::shared_ptr<RawDB> GetDB() override;
  Result<tv::Value> GetOnePrepared(std::string_view query, const Args& args = {}) override;
  Result<std::optional<tv::Map>> GetRowPrepared(std::string_view query, const Args& args = {}) override;
  Result<int64_t> InsertPrepared(std::string_view query, const Args& args = {}) override;
  Result<int64_t> UpdatePrepared(std::string_view query, const Args& args = {}) override;
  Dialect dialect() const override { return Dialect::MySQL; }
  const std::string& prefix() const override { return prefix_; }
  int64_t maxStatementBytes() const override { return maxPacket_.load(std::memory_order_relaxed); }

  // Reads the server's max_allowed_packet into maxStatementBytes; when it
  // cannot be read, MariaDB's default (16 MiB) is assumed and the error given.
  Error LoadMaxStatementBytes();

  // Connects one connection and pings it (the connection test of InitDB).
  Error Ping();
  MySQLPoolStats Stats() const;

 private:
  std::shared_ptr<MySQLPool> pool_;
  std::string prefix_;
  std::atomic<int64_t> maxPacket_{kDefaultMaxPacket};
};

// Creates a pool (no connection is made until the first statement or Ping).
std::shared_ptr<MySQLDatabase> NewMySQLDatabase(const MySQLPoolOptions& opts, std::string prefix);

}  // namespace tv::db
