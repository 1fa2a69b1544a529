// The names of the shared tables under a handle's prefix. Only the stores
// of this folder include this header: no other folder names these tables
// (scripts/check-tables.py holds the rest of the tree to that).
#pragma once

#include <string>

#include "db/database.h"
#include "db/executor.h"
#include "db/transaction.h"

namespace tv::data::tables {

std::string documents(const db::Database& db);
std::string projects(const db::Database& db);
std::string directories(const db::Database& db);

std::string documents(const db::Transaction& tx);
std::string projects(const db::Transaction& tx);
std::string directories(const db::Transaction& tx);

std::string documents(const db::Executor& on);
std::string projects(const db::Executor& on);
std::string directories(const db::Executor& on);

}  // namespace tv::data::tables
