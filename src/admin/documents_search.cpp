#include "admin/documents_search.h"

#include <utility>

#include "base/log.h"
#include "base/strings.h"

namespace tv::admin {

namespace {

// How long the list waits for the index to take in the changes announced
// just before it (a save, then the list): past it, LIKE answers.
constexpr auto kCatchUpWait = std::chrono::milliseconds(1500);
constexpr auto kQueryLimit = std::chrono::milliseconds(5000);

// A trigram phrase holds a keyword of three code points or more; a shorter
// one gives no trigram at all.
bool indexCanMatch(std::string_view keyword) {
  return keyword.find('\0') == std::string_view::npos && str::validUTF8(keyword) && str::runeCount(keyword) >= 3;
}

// The keyword as one FTS5 string: in double quotes, each of its own
// doubled; the tokenizer makes it a phrase of consecutive trigrams.
std::string phrase(std::string_view keyword) {
  std::string out = "\"";
  for (char c : keyword) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

docs::TextIndex& consoleSearchIndex() {
  static docs::TextIndex* made = new docs::TextIndex(docs::TextIndexShape{
      "console search index",
      "./cache/search/console.sqlite3",
      "1",
      {"title", "content", "description"},
      "trigram case_sensitive 0",
      [](db::Database& db) { return data::documents::consoleSearchStamps(db); },
      [](db::Database& db, const std::vector<int64_t>& ids) -> Result<std::vector<docs::IndexedTexts>> {
        auto texts = data::documents::consoleSearchTexts(db, ids);
        if (!texts.ok()) return {{}, texts.err};
        std::vector<docs::IndexedTexts> out;
        out.reserve(texts.value.size());
        for (auto& t : texts.value)
          out.push_back({t.id, t.updatedAt, {std::move(t.title), std::move(t.content), std::move(t.description)}, {}});
        return {std::move(out), {}};
      },
      // Every document whatever its state: every change is heard.
      nullptr,
      // A list answers what the database holds, written through this
      // server or not.
      [](db::Database& db) { return data::documents::consoleSearchNewest(db); },
      {},
      "",
  });
  return *made;
}

void startConsoleSearchIndex(const db::DatabasePtr& db) { consoleSearchIndex().start(db); }

std::optional<std::vector<int64_t>> keywordMatches(const db::DatabasePtr& db, std::string_view keyword) {
  if (!db || !indexCanMatch(keyword)) return std::nullopt;
  docs::TextIndex& index = consoleSearchIndex();
  // Not built yet: no wait (the first build of a large site takes a while).
  if (!index.awaitReady(db, std::chrono::milliseconds(0)).ok()) return std::nullopt;
  if (!index.caughtUp(db, kCatchUpWait)) return std::nullopt;
  auto ids = index.ids("SELECT rowid FROM words WHERE words MATCH ? ORDER BY rowid", {tv::Value(phrase(keyword))},
                       kQueryLimit);
  if (!ids.ok()) {
    log::info("[Admin] document list: the index did not answer ({}); the texts are read", ids.err.message());
    return std::nullopt;
  }
  return std::move(ids.value);
}

Result<std::vector<int64_t>> keywordListIDs(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                            std::string_view sortKey, bool ascending) {
  if (auto matches = keywordMatches(db, f.keyword))
    return data::documents::consoleListIDsAmong(*db, f, sortKey, ascending, *matches);
  // The database's LIKE over every text: correct, and it grows with the
  // site's texts.
  return data::documents::consoleListIDs(*db, f, sortKey, ascending, std::nullopt);
}

}  // namespace tv::admin
