#include "docs/search_index.h"

#include <sqlite3.h>

#include <cmath>
#include <utility>

#include "data/document_states.h"
#include "data/documents.h"
#include "data/reader_rule.h"
#include "docs/search_text.h"
#include "docs/text_index.h"

namespace tv::docs {

namespace {

constexpr auto kQueryLimit = std::chrono::milliseconds(2000);

// The index of the reader's search: the words a reader sees of every
// document with status 1 (its title; its description and the Markdown's
// text without HTML comments or tag markup), ideographs and kana spaced
// into words of their own, and beside them what the reader rule reads of
// the document (the attributes' columns of docs). The format is bumped
// when what the file holds or how it is cut into words changes.
TextIndex& index() {
  static TextIndex* made = new TextIndex(TextIndexShape{
      "search index",
      "./cache/search/documents.sqlite3",
      "4",
      {"title", "body"},
      "unicode61 remove_diacritics 2",
      [](db::Database& db) { return data::documents::searchStamps(db); },
      [](db::Database& db, const std::vector<int64_t>& ids) -> Result<std::vector<IndexedTexts>> {
        auto texts = data::documents::searchTexts(db, ids);
        if (!texts.ok()) return {{}, texts.err};
        std::vector<IndexedTexts> out;
        out.reserve(texts.value.size());
        for (const auto& t : texts.value)
          out.push_back(
              {t.id,
               t.updatedAt,
               {search_text::spaceIdeographs(t.title),
                search_text::spaceIdeographs(t.description + "\n" + search_text::visibleMarkdown(t.markdown))},
               {tv::Value(t.auditStatus), tv::Value(t.projectID), tv::Value(int64_t{t.projectActive ? 1 : 0}),
                tv::Value(t.directoryID), tv::Value(t.slug)}});
        return {std::move(out), {}};
      },
      // A change no reader can ever see (a draft, the recycle bin) leaves
      // the documents with status 1 as they were.
      [](DocumentChange reach) { return reach != DocumentChange::Unseen; },
      // The announced changes alone: a search may answer from an index a
      // few writes behind.
      nullptr,
      {"audit_status", "project_id", "project_active", "directory_id", "slug"},
      "",
  });
  return *made;
}

// ---- relevance ----
//
// A document holding every word of the search in its title comes first
// (kTitleTier is more than any score can reach); within that tier and
// below it, bm25 per column (BM25F: each column's occurrences normalised by
// that column's length against its average, weighted, then saturated once
// per word; k1 1.2, b 0.75, the title weighing 4 and the body 1). One
// saving: a word found in more than half of the documents has no weight in
// bm25 (its idf is clamped to almost nothing), so its occurrences are not
// counted at all; only when every word is that common is the rarest one
// counted, so that such a search is still ordered by how often a page uses
// it. Whether a word is in the title is asked of every word.

constexpr double kTitleTier = 1e6;
constexpr int kTitle = 0, kBody = 1;

struct RankData {
  std::vector<double> idf;  // 0: not counted
  double avgLength[2] = {1, 1};
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*static_cast<int64_t*>(n);
  return SQLITE_OK;
}

RankData* rankData(const Fts5ExtensionApi* api, Fts5Context* ctx, int& rc) {
  if (auto* d = static_cast<RankData*>(api->xGetAuxdata(ctx, 0))) return d;
  auto* d = new RankData();
  sqlite3_int64 rows = 0;
  rc = api->xRowCount(ctx, &rows);
  for (int col : {kTitle, kBody}) {
    sqlite3_int64 tokens = 0;
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(ctx, col, &tokens);
    if (rows > 0) d->avgLength[col] = std::max(1.0, static_cast<double>(tokens) / static_cast<double>(rows));
  }
  const int phrases = api->xPhraseCount(ctx);
  std::vector<int64_t> hits(static_cast<size_t>(phrases), 0);
  for (int i = 0; i < phrases && rc == SQLITE_OK; ++i)
    rc = api->xQueryPhrase(ctx, i, &hits[static_cast<size_t>(i)], countRow);
  d->idf.assign(static_cast<size_t>(phrases), 0);
  int rarest = -1;
  for (int i = 0; i < phrases; ++i) {
    const double n = static_cast<double>(hits[static_cast<size_t>(i)]);
    const double idf = std::log((static_cast<double>(rows) - n + 0.5) / (n + 0.5));
    if (idf > 0) d->idf[static_cast<size_t>(i)] = idf;
    if (rarest < 0 || hits[static_cast<size_t>(i)] < hits[static_cast<size_t>(rarest)]) rarest = i;
  }
  bool any = false;
  for (double v : d->idf) any = any || v > 0;
  if (!any && rarest >= 0) d->idf[static_cast<size_t>(rarest)] = 1e-6;
  if (rc != SQLITE_OK) {
    delete d;
    return nullptr;
  }
  rc = api->xSetAuxdata(ctx, d, [](void* p) { delete static_cast<RankData*>(p); });
  return rc == SQLITE_OK ? d : nullptr;
}

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* ctx, sqlite3_context* out, int, sqlite3_value**) {
  constexpr double k1 = 1.2, b = 0.75;
  constexpr double weight[2] = {4.0, 1.0};  // title, body
  int rc = SQLITE_OK;
  RankData* d = rankData(api, ctx, rc);
  if (!d) {
    sqlite3_result_error_code(out, rc == SQLITE_OK ? SQLITE_ERROR : rc);
    return;
  }
  double norm[2];
  for (int col : {kTitle, kBody}) {
    int length = 0;
    if (api->xColumnSize(ctx, col, &length) != SQLITE_OK) length = 0;
    norm[col] = 1 - b + b * static_cast<double>(length) / d->avgLength[col];
  }
  bool allInTitle = !d->idf.empty();
  double score = 0;
  for (size_t i = 0; i < d->idf.size(); ++i) {
    const int phrase = static_cast<int>(i);
    Fts5PhraseIter it;
    int col = -1, off = -1;
    if (allInTitle) {
      // The columns holding the phrase come in order: the title first.
      api->xPhraseFirstColumn(ctx, phrase, &it, &col);
      allInTitle = col == kTitle;
    }
    if (d->idf[i] <= 0) continue;
    double freq[2] = {0, 0};
    for (api->xPhraseFirst(ctx, phrase, &it, &col, &off); col >= 0; api->xPhraseNext(ctx, &it, &col, &off))
      if (col == kTitle || col == kBody) freq[col] += 1;
    const double tf = weight[kTitle] * freq[kTitle] / norm[kTitle] + weight[kBody] * freq[kBody] / norm[kBody];
    score += d->idf[i] * tf * (k1 + 1) / (tf + k1);
  }
  sqlite3_result_double(out, -(score + (allInTitle ? kTitleTier : 0)));
}

// ---- the reader rule ----
//
// The directory part of the rule over a match's attributes: reader_hidden(
// project_id, directory_id, slug) is 1 when the document lies below a
// hidden directory of the rule the connection was given (the same
// predicate every reader's page applies).
void readerHidden(sqlite3_context* out, int, sqlite3_value** v) {
  const auto* hidden = static_cast<const data::HiddenDirectories*>(sqlite3_user_data(out));
  data::ReaderDocument doc;
  doc.projectID = sqlite3_value_int64(v[0]);
  if (sqlite3_value_type(v[2]) == SQLITE_TEXT) {
    const unsigned char* text = sqlite3_value_text(v[2]);
    doc.slug.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_value_bytes(v[2])));
  }
  data::ReaderProject project;
  project.id = doc.projectID;
  project.directoryID = sqlite3_value_int64(v[1]);
  sqlite3_result_int(out, data::underHiddenDirectory(*hidden, doc, project) ? 1 : 0);
}

// Gives the connection the ranking function; false when FTS5 is missing.
bool addRanking(sqlite3* h) {
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(s, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  return api && api->xCreateFunction(api, "relevance", nullptr, rankFunction, nullptr) == SQLITE_OK;
}

// The statement of a search under rule (the table's own column named
// words.words: docs has a column words too), and its arguments after the
// expression: the states as bound values, the directory part through
// reader_hidden (left out when no directory is hidden).
std::string matchStatement(const data::ReaderRule& rule, std::vector<tv::Value>& args) {
  std::string sql =
      "SELECT words.rowid FROM words CROSS JOIN docs ON docs.id = words.rowid WHERE words.words MATCH ? "
      "AND docs.project_active = ?";
  args.emplace_back(int64_t{1});
  if (rule.auditOn) {
    sql += " AND docs.audit_status = ?";
    args.emplace_back(data::states::kApproved);
  }
  if (!rule.hidden->empty()) sql += " AND NOT reader_hidden(docs.project_id, docs.directory_id, docs.slug)";
  return sql + " ORDER BY relevance(words.words), words.rowid DESC LIMIT ? OFFSET ?";
}

}  // namespace

std::string searchIndexPath() { return index().path(); }

void setSearchIndexPath(std::string path) { index().setPath(std::move(path)); }

void startSearchIndex(const db::DatabasePtr& db) { index().start(db); }

bool awaitSearchIndex(const db::DatabasePtr& db, std::chrono::milliseconds timeout) {
  return index().await(db, timeout);
}

bool searchIndexBehindForSpace() { return index().lagging().forSpace; }

SearchIndexWork searchIndexWork() {
  TextIndexWork w = index().work();
  return {w.builds, w.statements, w.textsRead, w.removed, w.unchanged};
}

Result<std::vector<int64_t>> searchIndexMatch(const db::DatabasePtr& db, std::string_view query,
                                              const data::ReaderRule& rule, int64_t offset, int64_t limit,
                                              std::chrono::milliseconds firstBuildWait) {
  if (!db) return {{}, Error::make("no database")};
  if (Error e = index().awaitReady(db, firstBuildWait); !e.ok()) return {{}, e};
  std::string expr = search_text::matchExpression(query);
  if (expr.empty()) return {{}, {}};  // no letter or digit: nothing can hold it
  std::vector<tv::Value> args{tv::Value(expr)};
  const std::string sql = matchStatement(rule, args);
  args.emplace_back(limit);
  args.emplace_back(offset);
  data::HiddenDirectoriesPtr hidden = rule.hidden;
  return index().ids(sql, args, kQueryLimit, [hidden](sqlite3* h) {
    return addRanking(h) && sqlite3_create_function_v2(h, "reader_hidden", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                                       const_cast<data::HiddenDirectories*>(hidden.get()), readerHidden,
                                                       nullptr, nullptr, nullptr) == SQLITE_OK;
  });
}

}  // namespace tv::docs
