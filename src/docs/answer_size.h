// What answering one document will hold in memory, known before it is
// built: the stored texts' length, the cached HTML's size, a row's texts.
// The reader roads reserve from these (answers::reserve) before they read
// and build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::docs {

// content and content_md of the document together (characters on SQLite,
// bytes on MariaDB), 0 when there is no such row, or the failed read: what
// reading its row will hold.
Result<size_t> readStoredTextBytes(const db::DatabasePtr& db, int64_t id);
// The same, 0 when the length cannot be read.
size_t storedTextBytes(const db::DatabasePtr& db, int64_t id);
// The size of the document's cached HTML file, 0 when none is cached.
size_t cachedHTMLBytes(int64_t id);
// The bytes a row's texts and keys hold, roughly.
size_t rowTextBytes(const tv::Map& row);

}  // namespace tv::docs
