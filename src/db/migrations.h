// Schema migrations: SQL files in the folder "migrations" named
// NNNN_name.<mysql|sqlite>.sql, recorded in the table schema_migrations.
// Version 0001 is the baseline: the schema of the install script before any
// migration file existed (its files hold comments only).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::db {

struct SchemaMigrationMeta {
  int Version = 0;
  std::string Name;
  std::string Dialect;  // "mysql" or "sqlite"
  std::string Filename;
  std::string Path;  // folder joined with the file name (never in JSON)
};

struct SchemaMigrateStatus {
  int Current = 0;                           // highest applied version
  int Target = 0;                            // highest version among the files
  std::vector<SchemaMigrationMeta> Pending;  // files without a row, ascending
  std::vector<int> Applied;                  // every recorded version, ascending
};

// JSON of the status: schema_current, schema_target, pending (version, name,
// dialect, filename) and applied.
tv::Value SchemaMigrateStatusValue(const SchemaMigrateStatus& st);

inline constexpr int kBaselineVersion = 1;

// Start-up of an installed system: creates schema_migrations and, when no
// version is recorded yet, stamps the baseline files (versions up to
// kBaselineVersion) as applied. Later files stay pending.
Error EnsureSchemaMigrationsReady();

Result<SchemaMigrateStatus> GetSchemaMigrateStatus();
Error StampAllSchemaMigrations();
// Work a migration needs that its SQL cannot do alone (a row change logged
// one by one, for example): run before the statements of the file of that
// version, under the same lock and time limit. A step must be safe to run
// again, since a failed file runs again at the next upgrade.
using MigrationStep = std::function<Error(Database&)>;
using MigrationSteps = std::map<int, MigrationStep>;

// Applies the pending files in version order under the process-wide migration
// lock, each after its step in before, if any; returns the versions applied
// in this run (also on error).
Result<std::vector<int>> ApplyPendingSchemaMigrations(const MigrationSteps& before = {});

// "sqlite" for the SQLite handle, "mysql" otherwise.
std::string schemaDialectName(const Database* db);

// Where the files are read from ("migrations" relative to the working
// directory). Tests point it elsewhere.
void SetMigrationsDirForTesting(std::string dir);

}  // namespace tv::db
