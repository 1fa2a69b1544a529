#include "docs/search_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rebuilder.h"
#include "config/config.h"
#include "data/documents.h"
#include "docs/document_changes.h"
#include "docs/search_text.h"

namespace tv::docs {

namespace {

// Bumped when what the file holds or how it is cut into words changes: a
// file of another format is built afresh.
constexpr const char* kFormat = "3";
constexpr size_t kTextBatch = 100;     // documents a statement reads
constexpr size_t kCommitEvery = 1000;  // documents a transaction of the index writes
constexpr size_t kServeStaleAbove = 1000;
constexpr auto kQueryLimit = std::chrono::milliseconds(2000);

std::atomic<uint64_t> gBuilds{0}, gStatements{0}, gTextsRead{0}, gRemoved{0};
// Set at the process's exit: a long build stops at its next batch (what it
// committed stays; the next start goes on from there).
std::atomic<bool> gStopping{false};

Error sqliteError(sqlite3* h, std::string_view what) {
  return errorf("search index: {}: {}", what, h ? sqlite3_errmsg(h) : "no handle");
}

struct Handle {
  sqlite3* h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h) sqlite3_close_v2(h);
    h = nullptr;
  }
};

class Stmt {
 public:
  Stmt(sqlite3* h, const char* sql) : h_(h) { rc_ = sqlite3_prepare_v2(h, sql, -1, &s_, nullptr); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }
  bool ok() const { return rc_ == SQLITE_OK && s_; }
  sqlite3_stmt* get() { return s_; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(s_); }
  int64_t int64(int col) { return sqlite3_column_int64(s_, col); }
  std::string text(int col) {
    const void* p = sqlite3_column_blob(s_, col);
    int n = sqlite3_column_bytes(s_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3* h_;
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

Error exec(sqlite3* h, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(h, sql, nullptr, nullptr, &msg) == SQLITE_OK) return {};
  Error e = errorf("search index: {}", msg ? msg : sqlite3_errmsg(h));
  sqlite3_free(msg);
  return e;
}

// The words a document gives the index: its title, and its description
// with what a reader sees of its Markdown.
struct Words {
  std::string title, body;
};
Words wordsOf(const data::documents::SearchText& t) {
  return {search_text::spaceIdeographs(t.title),
          search_text::spaceIdeographs(t.description + "\n" + search_text::visibleMarkdown(t.markdown))};
}

// The kept copy of a document's words: the title's length (8 bytes), the
// title and the body, deflated.
std::string pack(const Words& w) {
  std::string raw(8, '\0');
  uint64_t n = w.title.size();
  std::memcpy(raw.data(), &n, 8);
  raw += w.title;
  raw += w.body;
  uLongf cap = compressBound(raw.size());
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
                1) != Z_OK)
    return {};
  out.resize(cap);
  return out;
}
bool unpack(const std::string& packed, size_t rawSize, Words& w) {
  std::string raw(rawSize, '\0');
  uLongf n = rawSize;
  if (rawSize < 8 ||
      uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK ||
      n != rawSize)
    return false;
  uint64_t t = 0;
  std::memcpy(&t, raw.data(), 8);
  if (t > rawSize - 8) return false;
  w.title = raw.substr(8, t);
  w.body = raw.substr(8 + t);
  return true;
}

// Which database an index file was built from.
std::string sourceOf(const db::DatabasePtr& db) {
  auto cfg = core::GetConfig();
  std::string s = db->dialect() == db::Dialect::MySQL ? "mysql" : "sqlite";
  if (cfg) s += "|" + cfg->database.host + "|" + cfg->database.port + "|" + cfg->database.database;
  return s + "|" + db->prefix();
}

// ---- the state every request shares ----

struct State {
  std::mutex mu;
  std::string file = "./cache/search/documents.sqlite3";
  std::condition_variable changed;
  db::DatabasePtr db;     // the database asked for
  uint64_t epoch = 0;     // moves when another database is asked for
  bool ready = false;     // the index file answers for db
  std::string failure;    // why the last build of db failed, while not ready
  uint64_t attempts = 0;  // builds of db that finished, well or not
};
State& state() {
  static State* s = new State();  // outlives every thread that reads it
  return *s;
}

// ---- the builder (its thread only) ----

struct Writer {
  Handle conn;
  std::string file, source;
  uint64_t epoch = 0;  // the database asked for when it was opened
};
Writer& writer() {
  static Writer* w = new Writer();
  return *w;
}

bool fileExists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

std::string metaValue(sqlite3* h, const char* key) {
  Stmt s(h, "SELECT v FROM meta WHERE k = ?");
  if (!s.ok()) return {};
  s.bind(1, std::string_view(key));
  return s.step() == SQLITE_ROW ? s.text(0) : std::string();
}
Error setMeta(sqlite3* h, const char* key, const std::string& value) {
  Stmt s(h, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)");
  if (!s.ok()) return sqliteError(h, "meta");
  s.bind(1, std::string_view(key));
  s.bind(2, value);
  return s.step() == SQLITE_DONE ? Error{} : sqliteError(h, "meta");
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS docs (id INTEGER PRIMARY KEY, stamp INTEGER NOT NULL, raw INTEGER NOT NULL, "
    "  words BLOB NOT NULL);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(title, body, content='', "
    "  tokenize='unicode61 remove_diacritics 2');";

// Opens the index file for db, afresh when it is missing, of another format
// or of another database. Whether what it holds is a whole build (of an
// earlier run perhaps) comes back in complete.
Error openWriter(const std::string& file, const std::string& source, bool& complete) {
  Writer& w = writer();
  complete = false;
  if (w.conn.h && (w.file != file || !fileExists(file.c_str()) || w.source != source)) w.conn.close();
  if (!w.conn.h) {
    size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      if (Error e = fs::mkdirAll(file.substr(0, slash), 0755); !e.ok()) return e;
    }
    w.file = file;
    if (sqlite3_open_v2(file.c_str(), &w.conn.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      Error e = sqliteError(w.conn.h, "open");
      w.conn.close();
      return e;
    }
    sqlite3_busy_timeout(w.conn.h, 5000);
    if (Error e = exec(w.conn.h, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"); !e.ok()) return e;
    if (Error e = exec(w.conn.h, kSchema); !e.ok()) {
      // Not a file we can use: start again from nothing.
      w.conn.close();
      ::unlink(file.c_str());
      return e;
    }
    w.source.clear();
  }
  sqlite3* h = w.conn.h;
  if (metaValue(h, "format") != kFormat || metaValue(h, "source") != source) {
    if (Error e = exec(h,
                       "BEGIN; DELETE FROM docs; DELETE FROM meta; "
                       "INSERT INTO words (words) VALUES ('delete-all'); COMMIT;");
        !e.ok()) {
      ignoreError(exec(h, "ROLLBACK"));
      return e;
    }
    if (Error e = setMeta(h, "format", kFormat); !e.ok()) return e;
    if (Error e = setMeta(h, "source", source); !e.ok()) return e;
  }
  w.source = source;
  complete = metaValue(h, "complete") == "1";
  return {};
}

// Takes the document's words out of the index (its docs row stays).
Error removeWords(sqlite3* h, Stmt& del, int64_t id, const std::string& packed, int64_t raw) {
  Words old;
  if (!unpack(packed, static_cast<size_t>(raw), old)) return errorf("search index: a kept copy of {} is damaged", id);
  del.reset();
  del.bind(1, id);
  del.bind(2, old.title);
  del.bind(3, old.body);
  return del.step() == SQLITE_DONE ? Error{} : sqliteError(h, "delete");
}

// Brings the index in step with db: the stamps compared, the changed texts
// read, the documents gone taken out. markReady is called once the file is
// known to answer for db (at once for a whole earlier build).
Error sync(const db::DatabasePtr& db, const std::string& file, const std::function<void()>& markReady) {
  const std::string source = sourceOf(db);
  bool complete = false;
  if (Error e = openWriter(file, source, complete); !e.ok()) return e;
  sqlite3* h = writer().conn.h;
  const int64_t startedAt = clock::nowUnix();
  // Rows written within a second of the last build's start may have
  // changed again under the same stamp: they are read again.
  std::string sinceText = metaValue(h, "since");
  const int64_t since = std::strtoll(sinceText.c_str(), nullptr, 10);

  gStatements.fetch_add(1);
  auto stamps = data::documents::searchStamps(*db);
  if (!stamps.ok()) return stamps.err;

  struct Held {
    int64_t stamp;
    bool seen;
  };
  std::unordered_map<int64_t, Held> held;
  {
    Stmt s(h, "SELECT id, stamp FROM docs");
    if (!s.ok()) return sqliteError(h, "read");
    while (s.step() == SQLITE_ROW) held.emplace(s.int64(0), Held{s.int64(1), false});
  }
  std::vector<int64_t> toRead;
  for (const auto& st : stamps.value) {
    auto it = held.find(st.id);
    if (it != held.end()) it->second.seen = true;
    if (it == held.end() || it->second.stamp != st.updatedAt || st.updatedAt >= since) toRead.push_back(st.id);
  }
  std::vector<int64_t> gone;
  for (const auto& [id, hd] : held)
    if (!hd.seen) gone.push_back(id);
  // A whole earlier build that is far behind serves while it catches up;
  // one a few documents behind catches up first.
  if (complete && toRead.size() + gone.size() > kServeStaleAbove) markReady();

  Stmt getOld(h, "SELECT words, raw FROM docs WHERE id = ?");
  Stmt del(h, "INSERT INTO words (words, rowid, title, body) VALUES ('delete', ?, ?, ?)");
  Stmt add(h, "INSERT INTO words (rowid, title, body) VALUES (?, ?, ?)");
  Stmt put(h, "INSERT OR REPLACE INTO docs (id, stamp, raw, words) VALUES (?, ?, ?, ?)");
  Stmt drop(h, "DELETE FROM docs WHERE id = ?");
  if (!getOld.ok() || !del.ok() || !add.ok() || !put.ok() || !drop.ok()) return sqliteError(h, "prepare");

  // Takes out what the index holds of id; false when it held nothing.
  auto takeOut = [&](int64_t id, bool dropRow) -> Result<bool> {
    getOld.reset();
    getOld.bind(1, id);
    if (getOld.step() != SQLITE_ROW) return {false, {}};
    std::string packed = getOld.text(0);
    int64_t raw = getOld.int64(1);
    getOld.reset();
    if (Error e = removeWords(h, del, id, packed, raw); !e.ok()) return {false, e};
    if (dropRow) {
      drop.reset();
      drop.bind(1, id);
      if (drop.step() != SQLITE_DONE) return {false, sqliteError(h, "drop")};
    }
    return {true, {}};
  };

  if (Error e = exec(h, "BEGIN"); !e.ok()) return e;
  auto fail = [&](Error e) {
    ignoreError(exec(h, "ROLLBACK"));
    return e;
  };
  for (int64_t id : gone) {
    auto r = takeOut(id, true);
    if (!r.ok()) return fail(r.err);
    gRemoved.fetch_add(1);
  }
  size_t sinceCommit = 0;
  for (size_t from = 0; from < toRead.size(); from += kTextBatch) {
    std::vector<int64_t> batch(
        toRead.begin() + static_cast<std::ptrdiff_t>(from),
        toRead.begin() + static_cast<std::ptrdiff_t>(std::min(toRead.size(), from + kTextBatch)));
    gStatements.fetch_add(1);
    auto texts = data::documents::searchTexts(*db, batch);
    if (!texts.ok()) return fail(texts.err);
    std::unordered_map<int64_t, bool> got;
    for (const auto& t : texts.value) {
      got[t.id] = true;
      gTextsRead.fetch_add(1);
      if (auto r = takeOut(t.id, false); !r.ok()) return fail(r.err);
      Words w = wordsOf(t);
      std::string packed = pack(w);
      add.reset();
      add.bind(1, t.id);
      add.bind(2, w.title);
      add.bind(3, w.body);
      if (add.step() != SQLITE_DONE) return fail(sqliteError(h, "insert"));
      put.reset();
      put.bind(1, t.id);
      put.bind(2, t.updatedAt);
      put.bind(3, static_cast<int64_t>(8 + w.title.size() + w.body.size()));
      put.bindBlob(4, packed);
      if (put.step() != SQLITE_DONE) return fail(sqliteError(h, "insert"));
    }
    // Unpublished between the two reads: out.
    for (int64_t id : batch) {
      if (got.count(id)) continue;
      auto r = takeOut(id, true);
      if (!r.ok()) return fail(r.err);
      if (r.value) gRemoved.fetch_add(1);
    }
    sinceCommit += batch.size();
    if (sinceCommit >= kCommitEvery) {
      sinceCommit = 0;
      // A first build cut short goes on from what it committed: the rows
      // it read are trusted up to its start.
      if (!complete) {
        if (Error e = setMeta(h, "since", std::to_string(startedAt)); !e.ok()) return fail(e);
      }
      if (Error e = exec(h, "COMMIT; BEGIN"); !e.ok()) return fail(e);
    }
    if (gStopping.load()) return fail(Error::make(ErrorKind::Cancelled, "search index: stopped at the exit"));
  }
  if (Error e = setMeta(h, "since", std::to_string(startedAt)); !e.ok()) return fail(e);
  if (Error e = setMeta(h, "complete", "1"); !e.ok()) return fail(e);
  if (Error e = exec(h, "COMMIT"); !e.ok()) return fail(e);
  markReady();
  // After a first build its segments are merged into one (smaller, and
  // quicker to match); the log is folded into the file after every build.
  if (!complete) {
    if (Error e = exec(h, "INSERT INTO words (words) VALUES ('optimize')"); !e.ok())
      log::info("[search] index not merged: {}", e.message());
  }
  ignoreError(exec(h, "PRAGMA wal_checkpoint(TRUNCATE)"));
  return {};
}

Rebuilder& rebuilder();

void buildNow() {
  State& s = state();
  db::DatabasePtr db;
  std::string file;
  uint64_t epoch;
  {
    std::lock_guard lock(s.mu);
    db = s.db;
    file = s.file;
    epoch = s.epoch;
  }
  if (!db) return;
  // Registered once the builders' own exit handler is (their first builds
  // run at start-up), so that it runs first.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit([] { gStopping.store(true); }); });
  auto markReady = [&] {
    std::lock_guard lock(s.mu);
    if (s.epoch != epoch) return;
    s.ready = true;
    s.failure.clear();
    s.changed.notify_all();
  };
  if (writer().epoch != epoch) {
    // Another database (or another working directory): opened afresh.
    writer().conn.close();
    writer().epoch = epoch;
  }
  Error e = sync(db, file, markReady);
  gBuilds.fetch_add(1);
  std::lock_guard lock(s.mu);
  if (s.epoch != epoch) return;
  s.attempts++;
  if (!e.ok()) {
    log::info("[search] index not brought up to date: {}", e.message());
    if (!s.ready) s.failure = e.message();
  }
  s.changed.notify_all();
}

Rebuilder& rebuilder() {
  static Rebuilder* r = [] {
    // No lifetime: an idle site builds nothing; every change is announced.
    auto* made = new Rebuilder("search index", buildNow, std::chrono::milliseconds(0));
    onDocumentChange([made](DocumentChange reach) {
      if (reach != DocumentChange::Unseen) made->changed();
    });
    return made;
  }();
  return *r;
}

// Makes db the database the index answers for.
void ask(const db::DatabasePtr& db) {
  Rebuilder& builder = rebuilder();
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    if (s.db == db) return;
    s.db = db;
    s.epoch++;
    s.ready = false;
    s.failure.clear();
    s.attempts = 0;
  }
  builder.changed();
}

// ---- relevance ----
//
// bm25 as FTS5 computes it (k1 1.2, b 0.75, the title weighing 4 and the
// body 1), with one saving: a word found in more than half of the
// documents has no weight in bm25 (its idf is clamped to almost nothing),
// so its occurrences are not counted at all, while bm25 reads every one of
// them in every row it ranks. Only when every word is that common is the
// rarest one counted, so that such a search is still ordered by how often
// a page uses it.

struct RankData {
  std::vector<double> idf;  // 0: not counted
  double avgLength = 1;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*static_cast<int64_t*>(n);
  return SQLITE_OK;
}

RankData* rankData(const Fts5ExtensionApi* api, Fts5Context* ctx, int& rc) {
  if (auto* d = static_cast<RankData*>(api->xGetAuxdata(ctx, 0))) return d;
  auto* d = new RankData();
  sqlite3_int64 rows = 0, tokens = 0;
  rc = api->xRowCount(ctx, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(ctx, -1, &tokens);
  if (rows > 0) d->avgLength = std::max(1.0, static_cast<double>(tokens) / static_cast<double>(rows));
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
  int length = 0;
  if (api->xColumnSize(ctx, -1, &length) != SQLITE_OK) length = 0;
  const double norm = k1 * (1 - b + b * static_cast<double>(length) / d->avgLength);
  double score = 0;
  for (size_t i = 0; i < d->idf.size(); ++i) {
    if (d->idf[i] <= 0) continue;
    double freq = 0;
    Fts5PhraseIter it;
    int col = -1, off = -1;
    for (api->xPhraseFirst(ctx, static_cast<int>(i), &it, &col, &off); col >= 0; api->xPhraseNext(ctx, &it, &col, &off))
      freq += col < 2 ? weight[col] : 1.0;
    score += d->idf[i] * freq * (k1 + 1) / (freq + norm);
  }
  sqlite3_result_double(out, -score);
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

// A read-only connection of the index file, with the statement time limit.
struct Deadline {
  std::chrono::steady_clock::time_point until;
};
int pastDeadline(void* p) { return std::chrono::steady_clock::now() > static_cast<Deadline*>(p)->until ? 1 : 0; }

}  // namespace

std::string searchIndexPath() {
  std::lock_guard lock(state().mu);
  return state().file;
}

void setSearchIndexPath(std::string path) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.file = std::move(path);
  s.db = nullptr;  // asked afresh: the next search or start builds the new file
  s.epoch++;
  s.ready = false;
  s.failure.clear();
  s.attempts = 0;
}

void startSearchIndex(const db::DatabasePtr& db) {
  if (db) ask(db);
}

bool awaitSearchIndex(const db::DatabasePtr& db, std::chrono::milliseconds timeout) {
  ask(db);
  return rebuilder().awaitCurrent(timeout);
}

SearchIndexWork searchIndexWork() { return {gBuilds.load(), gStatements.load(), gTextsRead.load(), gRemoved.load()}; }

Result<std::vector<int64_t>> searchIndexMatch(const db::DatabasePtr& db, std::string_view query, int64_t limit,
                                              std::chrono::milliseconds firstBuildWait) {
  if (!db) return {{}, Error::make("no database")};
  ask(db);
  State& s = state();
  {
    std::unique_lock lock(s.mu);
    // Waits for the first build, or for the first attempt to fail.
    s.changed.wait_for(lock, firstBuildWait, [&] { return s.ready || s.attempts > 0; });
    if (!s.ready) {
      if (!s.failure.empty()) {
        std::string why = s.failure;
        lock.unlock();
        rebuilder().changed();  // tried again for the next reader
        return {{}, Error::make(ErrorKind::Unavailable, why)};
      }
      return {{}, Error::make(ErrorKind::Busy, "the search index is being built")};
    }
  }
  std::string expr = search_text::matchExpression(query);
  if (expr.empty()) return {{}, {}};  // no letter or digit: nothing can hold it

  Handle conn;
  if (sqlite3_open_v2(searchIndexPath().c_str(), &conn.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    Error e = sqliteError(conn.h, "open");
    {
      std::lock_guard lock(s.mu);
      s.ready = false;  // the file went away: built afresh
    }
    rebuilder().changed();
    return {{}, Error::make(ErrorKind::Unavailable, e.message())};
  }
  sqlite3_busy_timeout(conn.h, static_cast<int>(kQueryLimit.count()));
  Deadline deadline{std::chrono::steady_clock::now() + kQueryLimit};
  sqlite3_progress_handler(conn.h, 1000, pastDeadline, &deadline);
  if (!addRanking(conn.h)) return {{}, Error::make(ErrorKind::Unavailable, "search index: no FTS5 ranking")};
  Stmt q(conn.h, "SELECT rowid FROM words WHERE words MATCH ? ORDER BY relevance(words), rowid DESC LIMIT ?");
  if (!q.ok()) return {{}, Error::make(ErrorKind::Unavailable, sqliteError(conn.h, "prepare").message())};
  q.bind(1, expr);
  q.bind(2, limit);
  std::vector<int64_t> ids;
  for (;;) {
    int rc = q.step();
    if (rc == SQLITE_ROW) {
      ids.push_back(q.int64(0));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_INTERRUPT)
      return {{}, Error::make(ErrorKind::TimedOut, "search index: the match ran past its time limit")};
    return {{}, sqliteError(conn.h, "match")};
  }
  return {std::move(ids), {}};
}

}  // namespace tv::docs
