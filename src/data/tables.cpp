/*
 * Puts the prefix of the given handle before three bare table names, so a store builds the same
 * statement on a database, a transaction or an executor.
 */
#include "data/tables.h"

namespace tv::data::tables {

namespace {
// Bare names, without a prefix: Database::table makes "documents" into "tv_documents" when the
// handle's prefix is empty.
constexpr std::string_view kDocuments = "documents";
constexpr std::string_view kProjects = "projects";
constexpr std::string_view kDirectories = "directories";
}  // namespace

std::string documents(const db::Database& db) { return db.table(kDocuments); }
std::string projects(const db::Database& db) { return db.table(kProjects); }
std::string directories(const db::Database& db) { return db.table(kDirectories); }

std::string documents(const db::Transaction& tx) { return tx.table(kDocuments); }
std::string projects(const db::Transaction& tx) { return tx.table(kProjects); }
std::string directories(const db::Transaction& tx) { return tx.table(kDirectories); }

std::string documents(const db::Executor& on) { return on.table(kDocuments); }
std::string projects(const db::Executor& on) { return on.table(kProjects); }
std::string directories(const db::Executor& on) { return on.table(kDirectories); }

}  // namespace tv::data::tables
