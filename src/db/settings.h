// How to reach a database: the "database" section of the core configuration
// (its JSON field names are these member names) plus the pool's waiting
// limits, which only code sets. The configuration includes this header; the
// database layer never reads the configuration itself.
#pragma once

#include <chrono>
#include <string>

namespace tv::db {

struct Settings {
  std::string type;      // "mysql", or "sqlite" / "sqlite3" (any letter case)
  std::string database;  // MySQL: schema name; SQLite: file path
  std::string host;
  std::string port;  // text, as the configuration file holds it
  std::string user;
  std::string password;
  std::string prefix;  // table prefix; empty means "tv_"
  std::string charset;
  int max_open_conns = 0;
  int max_idle_conns = 0;

  // How long a statement waits for a free pooled connection while every
  // connection is busy; then it fails with an error the page reports.
  std::chrono::milliseconds pool_wait{5000};
  // MySQL connect, read and write time-out of one network step: long enough
  // for a migration or a large report, short enough that a hung server fails
  // the request instead of holding it.
  std::chrono::seconds io_timeout{10};

  bool operator==(const Settings&) const = default;
};

}  // namespace tv::db
