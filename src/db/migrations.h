// Schema migrations: SQL files in the folder "migrations" named
// NNNN_name.<mysql|sqlite>.sql, recorded in the table schema_migrations, and
// the start-up patch that creates the announcements table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::db {

struct SchemaMigrationMeta {
  int Version = 0;
  std::string Name;
  std::string Dialect;   // "mysql" or "sqlite"
  std::string Filename;
  std::string Path;      // folder joined with the file name (never in JSON)
};

struct SchemaMigrateStatus {
  int Current = 0;                          // highest applied version
  int Target = 0;                           // highest version among the files
  std::vector<SchemaMigrationMeta> Pending; // files without a row, ascending
  std::vector<int> Applied;                 // every recorded version, ascending
};

// JSON of the status: schema_current, schema_target, pending (version, name,
// dialect, filename) and applied.
tv::Value SchemaMigrateStatusValue(const SchemaMigrateStatus& st);

// Creates the announcements table when it is missing (no database: nothing).
Error EnsureAnnouncementsSchema();
// Creates schema_migrations and, on an installed system that has no version
// recorded, stamps every migration file as applied.
Error EnsureSchemaMigrationsReady();

Result<std::vector<SchemaMigrationMeta>> ListSchemaMigrations();
Result<SchemaMigrateStatus> GetSchemaMigrateStatus();
Error StampSchemaMigrations(const std::vector<SchemaMigrationMeta>& files);
Error StampAllSchemaMigrations();
// Applies the pending files in version order under the process-wide migration
// lock; returns the versions applied in this run (also on error).
Result<std::vector<int>> ApplyPendingSchemaMigrations();

// "sqlite" for the SQLite handle, "mysql" otherwise.
std::string schemaDialectName(const Database* db);

// Where the files are read from ("migrations" relative to the working
// directory) and where the install lock lives ("cache/install.lock"). Tests
// point them elsewhere.
void SetMigrationsDirForTesting(std::string dir);
void SetInstallLockPathForTesting(std::string path);

}  // namespace tv::db
