#include "admin/documents_search.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "admin/keyword_pairs.h"
#include "base/log.h"
#include "base/strings.h"

namespace tv::admin {

namespace {

// How long a keyword waits for its index to be ready (a start with the
// file on disk) and to take in the changes announced just before it (a
// save, then the list); past it the index answers from what it holds.
constexpr auto kCatchUpWait = std::chrono::milliseconds(1500);
constexpr auto kQueryLimit = std::chrono::milliseconds(5000);

// Whether a text can hold keyword: not empty, valid UTF-8 and no NUL (the
// tokenizers read a text up to its first NUL).
bool matchable(std::string_view keyword) {
  return !keyword.empty() && keyword.find('\0') == std::string_view::npos && str::validUTF8(keyword);
}

// A keyword of three characters or more is the trigram index's; a shorter
// one the index of characters and pairs.
bool isShort(std::string_view keyword) { return str::runeCount(keyword) < 3; }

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

// The stamps and texts both indexes read: every document whatever its
// state, so that every change is heard; a list answers what the database
// holds, written through this server or not.
docs::TextIndexShape consoleShape(
    std::string name, std::string file, std::string format, std::vector<std::string> columns, std::string tokenize,
    std::string options,
    std::function<Result<std::vector<std::string>>(data::documents::ConsoleSearchText&)> columnsOf) {
  return docs::TextIndexShape{
      std::move(name),
      std::move(file),
      std::move(format),
      std::move(columns),
      std::move(tokenize),
      [](db::Database& db) { return data::documents::consoleSearchStamps(db); },
      [columnsOf = std::move(columnsOf)](db::Database& db,
                                         const std::vector<int64_t>& ids) -> Result<std::vector<docs::IndexedTexts>> {
        auto texts = data::documents::consoleSearchTexts(db, ids);
        if (!texts.ok()) return {{}, texts.err};
        std::vector<docs::IndexedTexts> out;
        out.reserve(texts.value.size());
        for (auto& t : texts.value) {
          auto columns = columnsOf(t);
          if (!columns.ok()) return {{}, columns.err};
          out.push_back({t.id, t.updatedAt, std::move(columns.value), {}});
        }
        return {std::move(out), {}};
      },
      nullptr,
      [](db::Database& db) { return data::documents::consoleSearchNewest(db); },
      {},
      std::move(options),
  };
}

docs::TextIndex& indexOf(std::string_view keyword) {
  return isShort(keyword) ? consoleShortKeywordIndex() : consoleSearchIndex();
}

}  // namespace

docs::TextIndex& consoleSearchIndex() {
  static docs::TextIndex* made = new docs::TextIndex(consoleShape(
      "console search index", "./cache/search/console.sqlite3", "1", {"title", "content", "description"},
      "trigram case_sensitive 0", "", [](data::documents::ConsoleSearchText& t) -> Result<std::vector<std::string>> {
        return {{std::move(t.title), std::move(t.content), std::move(t.description)}, {}};
      }));
  return *made;
}

docs::TextIndex& consoleShortKeywordIndex() {
  // Only whether a document holds a word counts (detail=none): no
  // position, so that a word costs its list of documents alone.
  static docs::TextIndex* made = new docs::TextIndex(
      consoleShape("console short keyword index", "./cache/search/console-short.sqlite3", "1", {"pairs"}, "ascii",
                   "detail=none", [](data::documents::ConsoleSearchText& t) -> Result<std::vector<std::string>> {
                     auto words = keyword_pairs::wordsOf({t.title, t.content, t.description});
                     if (!words.ok()) return {{}, words.err};
                     return {{std::move(words.value)}, {}};
                   }));
  return *made;
}

void startConsoleSearchIndex(const db::DatabasePtr& db) {
  consoleSearchIndex().start(db);
  consoleShortKeywordIndex().start(db);
}

KeywordIndexState keywordIndexState(const db::DatabasePtr& db, std::string_view keyword,
                                    std::chrono::milliseconds wait) {
  if (!db) return KeywordIndexState::Building;
  docs::TextIndex& index = indexOf(keyword);
  const auto until = std::chrono::steady_clock::now() + wait;
  if (!index.awaitReady(db, wait).ok()) return KeywordIndexState::Building;
  // Stopped short of the disk reserve: no build comes to wait for.
  if (index.lagging().forSpace) return KeywordIndexState::CatchingUp;
  const auto left =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
  return index.caughtUp(db, left) ? KeywordIndexState::Current : KeywordIndexState::CatchingUp;
}

Result<KeywordMatches> keywordMatches(const db::DatabasePtr& db, std::string_view keyword) {
  if (!db) return {{}, Error::make("no database")};
  if (!matchable(keyword)) return {};
  KeywordMatches out;
  out.state = keywordIndexState(db, keyword, kCatchUpWait);
  if (out.state == KeywordIndexState::Building) return {std::move(out), {}};
  std::string match = phrase(keyword);
  if (isShort(keyword)) {
    auto word = keyword_pairs::wordOf(keyword);
    if (!word.ok()) return {{}, word.err};
    match = phrase(word.value);
  }
  auto ids = indexOf(keyword).ids("SELECT rowid FROM words WHERE words MATCH ? ORDER BY rowid", {tv::Value(match)},
                                  kQueryLimit);
  if (!ids.ok()) {
    // The file went away: it is built afresh, and matches nothing meanwhile.
    if (ids.err.is(ErrorKind::Unavailable)) {
      log::info("[Admin] document list: the keyword index did not answer ({})", ids.err.message());
      out.state = KeywordIndexState::Building;
      return {std::move(out), {}};
    }
    return {{}, ids.err};
  }
  out.ids = std::move(ids.value);
  return {std::move(out), {}};
}

Result<KeywordMatches> keywordListIDs(const db::DatabasePtr& db, const data::documents::ConsoleListFilter& f,
                                      std::string_view sortKey, bool ascending) {
  auto matches = keywordMatches(db, f.keyword);
  if (!matches.ok()) return matches;
  auto ids = data::documents::consoleListIDsAmong(*db, f, sortKey, ascending, matches.value.ids);
  if (!ids.ok()) return {{}, ids.err};
  matches.value.ids = std::move(ids.value);
  return matches;
}

}  // namespace tv::admin
