#include "docs/text_index.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rebuilder.h"
#include "config/config.h"
#include "docs/text_index_upkeep.h"
#include "pages/disk_reserve.h"

namespace tv::docs {

namespace {

constexpr size_t kTextBatch = 100;     // documents a statement reads
constexpr size_t kCommitEvery = 1000;  // documents a transaction of the index writes at most
constexpr size_t kServeStaleAbove = 1000;
// What a document whose texts did not change counts for in a transaction's
// size (its row's stamp and attributes are written).
constexpr uint64_t kRowBytes = 512;
// What a transaction writes beside its words, at most: the rows of meta
// and the pages on the way to its rows, the log's index (its -shm file).
constexpr uint64_t kTransactionBytes = 256 << 10;
// Merge pages after a commit, per page it wrote: enough to keep the
// segments merged as the writes come, and, with an optimize under way, to
// finish it before the writes that would bring the next one.
constexpr uint64_t kMergesPerPage = 2, kOptimizePerPage = 8;

// Set at the process's exit: a long build stops at its next batch (what it
// committed stays; the next start goes on from there).
std::atomic<bool> gStopping{false};

Error sqliteError(const std::string& name, sqlite3* h, std::string_view what) {
  return errorf("{}: {}: {}", name, what, h ? sqlite3_errmsg(h) : "no handle");
}

}  // namespace

// The file's connection and statements, named outside the anonymous
// namespace since TextIndex::Impl holds them.
namespace text_index_sqlite {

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
  Stmt(sqlite3* h, const std::string& sql) { rc_ = sqlite3_prepare_v2(h, sql.c_str(), -1, &s_, nullptr); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }
  bool ok() const { return rc_ == SQLITE_OK && s_; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  void bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bindValue(int i, const tv::Value& v) {
    if (v.isString()) bind(i, std::string_view(v.asString()));
    else if (v.isNull()) sqlite3_bind_null(s_, i);
    else bind(i, tv::toInt64(v));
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
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

}  // namespace text_index_sqlite

namespace {

using text_index_sqlite::Handle;
using text_index_sqlite::Stmt;
namespace upkeep = text_index_upkeep;

Error exec(const std::string& name, sqlite3* h, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return {};
  Error e = errorf("{}: {}", name, msg ? msg : sqlite3_errmsg(h));
  sqlite3_free(msg);
  return e;
}

// The kept copy of a document's texts: each column but the last as its
// length (8 bytes) and its bytes, the last as the rest; deflated. The raw
// size is kept beside it.
std::string raw(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i + 1 < columns.size()) {
      uint64_t n = columns[i].size();
      char len[8];
      std::memcpy(len, &n, 8);
      out.append(len, 8);
    }
    out += columns[i];
  }
  return out;
}
std::string pack(const std::string& r) {
  uLongf cap = compressBound(r.size());
  std::string out(cap, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(r.data()), r.size(), 1) !=
      Z_OK)
    return {};
  out.resize(cap);
  return out;
}
bool inflate(const std::string& packed, size_t rawSize, std::string& r) {
  r.assign(rawSize, '\0');
  uLongf n = rawSize;
  return (rawSize == 0 || uncompress(reinterpret_cast<Bytef*>(r.data()), &n,
                                     reinterpret_cast<const Bytef*>(packed.data()), packed.size()) == Z_OK) &&
         n == rawSize;
}
bool split(const std::string& r, size_t columns, std::vector<std::string>& out) {
  const size_t rawSize = r.size();
  if (columns == 0) return false;
  out.clear();
  size_t at = 0;
  for (size_t i = 0; i + 1 < columns; ++i) {
    if (rawSize - at < 8) return false;
    uint64_t len = 0;
    std::memcpy(&len, r.data() + at, 8);
    at += 8;
    if (len > rawSize - at) return false;
    out.push_back(r.substr(at, len));
    at += len;
  }
  out.push_back(r.substr(at));
  return true;
}

// Which database an index file was built from.
std::string sourceOf(const db::DatabasePtr& db) {
  auto cfg = core::GetConfig();
  std::string s = db->dialect() == db::Dialect::MySQL ? "mysql" : "sqlite";
  if (cfg) s += "|" + cfg->database.host + "|" + cfg->database.port + "|" + cfg->database.database;
  return s + "|" + db->prefix();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A read-only connection's time limit.
struct Deadline {
  std::chrono::steady_clock::time_point until;
};
int pastDeadline(void* p) { return std::chrono::steady_clock::now() > static_cast<Deadline*>(p)->until ? 1 : 0; }

}  // namespace

struct TextIndex::Impl {
  TextIndexShape shape;
  std::atomic<uint64_t> builds{0}, statements{0}, textsRead{0}, removed{0}, unchanged{0};

  // ---- the state every request shares ----
  std::mutex mu;
  std::condition_variable changed;
  std::string file;
  db::DatabasePtr db;                       // the database asked for
  uint64_t epoch = 0;                       // moves when another database (or file) is asked for
  bool ready = false;                       // the index file answers for db
  std::string failure;                      // why the last build of db failed, while not ready
  uint64_t attempts = 0;                    // builds of db that finished, well or not
  uint64_t finishedMark = 0;                // the change mark the last finished build began after
  uint64_t syncedMark = 0;                  // the same of the last build that succeeded
  data::documents::SearchStamp seenNewest;  // the largest id and stamp the last good build read
  bool forSpace = false;                    // the last build stopped short: no room on the volume
  uint64_t spaceWanted = 0;                 // the room it wanted, in bytes
  bool retryAsked = false;                  // a build was asked for since the room came back

  // ---- the builder (its thread only) ----
  Handle conn;
  std::string connFile, connSource;
  uint64_t connEpoch = 0;  // the database asked for when it was opened

  Rebuilder* builder = nullptr;
  upkeep::Kept kept;

  explicit Impl(TextIndexShape s) : shape(std::move(s)), file(shape.file) {}

  std::string table() const { return "words"; }
  std::string columnList() const {
    std::string out;
    for (const auto& c : shape.columns) out += (out.empty() ? "" : ", ") + c;
    return out;
  }
  // ", a, b" for the attributes' columns of docs.
  std::string attributeList() const {
    std::string out;
    for (const auto& a : shape.attributes) out += ", " + a;
    return out;
  }
  std::string marks(size_t n) const {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
  }

  std::string metaValue(const char* key) {
    Stmt s(conn.h, "SELECT v FROM meta WHERE k = ?");
    if (!s.ok()) return {};
    s.bind(1, std::string_view(key));
    return s.step() == SQLITE_ROW ? s.text(0) : std::string();
  }
  Error setMeta(const char* key, const std::string& value) {
    Stmt s(conn.h, "INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)");
    if (!s.ok()) return sqliteError(shape.name, conn.h, "meta");
    s.bind(1, std::string_view(key));
    s.bind(2, value);
    return s.step() == SQLITE_DONE ? Error{} : sqliteError(shape.name, conn.h, "meta");
  }

  std::string schema() const {
    return "CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS docs (id INTEGER PRIMARY KEY, stamp INTEGER NOT NULL, raw INTEGER NOT NULL, "
           "  words BLOB NOT NULL" +
           attributeList() +
           ");"
           "CREATE VIRTUAL TABLE IF NOT EXISTS words USING fts5(" +
           columnList() + ", content='', tokenize='" + shape.tokenize + "'" +
           (shape.options.empty() ? std::string() : ", " + shape.options) + ");";
  }

  // Opens the index file for db, afresh when it is missing, of another
  // format or of another database. Whether what it holds is a whole build
  // (of an earlier run perhaps) comes back in complete.
  Error openWriter(const std::string& f, const std::string& source, bool& complete) {
    complete = false;
    if (conn.h && (connFile != f || !fileExists(f) || connSource != source)) conn.close();
    if (!conn.h) {
      size_t slash = f.rfind('/');
      if (slash != std::string::npos && slash > 0) {
        if (Error e = fs::mkdirAll(f.substr(0, slash), 0755); !e.ok()) return e;
      }
      connFile = f;
      if (sqlite3_open_v2(f.c_str(), &conn.h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) != SQLITE_OK) {
        Error e = sqliteError(shape.name, conn.h, "open");
        conn.close();
        return e;
      }
      sqlite3_busy_timeout(conn.h, 5000);
      // A new file gives its free pages back to the volume on request (the
      // setting takes only before its first table). The log left after a
      // checkpoint that could not empty it is cut to a few pages.
      if (Error e = exec(shape.name, conn.h,
                         "PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                         "PRAGMA journal_size_limit=1048576;");
          !e.ok())
        return e;
      if (Error e = exec(shape.name, conn.h, schema()); !e.ok()) {
        // Not a file we can use: start again from nothing.
        conn.close();
        ::unlink(f.c_str());
        return e;
      }
      connSource.clear();
    }
    // A new connection or a table made anew: its FTS5 options are set.
    bool configure = connSource != source;
    if (metaValue("format") != shape.format || metaValue("source") != source) {
      configure = true;
      // Another format may have other columns or options: made anew.
      if (Error e = exec(shape.name, conn.h,
                         "BEGIN; DROP TABLE IF EXISTS docs; DROP TABLE IF EXISTS words; DELETE FROM meta; " + schema() +
                             " COMMIT;");
          !e.ok()) {
        ignoreError(exec(shape.name, conn.h, "ROLLBACK"));
        return e;
      }
      if (Error e = setMeta("format", shape.format); !e.ok()) return e;
      if (Error e = setMeta("source", source); !e.ok()) return e;
    }
    // Segments are merged by the builder in steps of its own, never inside
    // a write (where a merge of a whole level would land in the log).
    if (configure) {
      if (Error e = exec(shape.name, conn.h,
                         "INSERT INTO words (words, rank) VALUES ('automerge', 0); "
                         "INSERT INTO words (words, rank) VALUES ('crisismerge', 64);");
          !e.ok())
        return e;
    }
    connSource = source;
    complete = metaValue("complete") == "1";
    return {};
  }

  // Why a build stopped before its end with no error: the index's volume
  // lacked the room for the next document above the disk reserve.
  struct SpaceStop {
    bool stopped = false;
    uint64_t need = 0, available = 0, reserve = 0;
    size_t left = 0;  // documents not yet taken in or out
  };

  // Brings the index in step with db: the stamps compared, the changed
  // texts read, the documents gone taken out, in transactions of a bounded
  // size, each folded out of the log and followed by merges. Before each
  // document's words go in or out the room on the volume is measured; when
  // it lacks, what was done is committed and stop says so. markReady is
  // called once the file is known to answer for db (at once for a whole
  // earlier build that is far behind).
  Error sync(const db::DatabasePtr& source, const std::string& f, const std::function<void()>& markReady,
             data::documents::SearchStamp& newest, SpaceStop& stop) {
    bool complete = false;
    if (Error e = openWriter(f, sourceOf(source), complete); !e.ok()) return e;
    const bool firstBuild = !complete;
    sqlite3* h = conn.h;
    upkeep::Upkeep up(shape.name, h, f, kept, gStopping);
    const int64_t startedAt = clock::nowUnix();
    // Rows written within a second of the last build's start may have
    // changed again under the same stamp: they are read again.
    std::string sinceText = metaValue("since");
    const int64_t since = std::strtoll(sinceText.c_str(), nullptr, 10);
    // Bytes of texts whose words were taken out since the last optimize,
    // and whether one is under way.
    uint64_t rewritten = std::strtoull(metaValue("rewritten").c_str(), nullptr, 10);
    bool optimizing = metaValue("optimizing") == "1";

    statements.fetch_add(1);
    auto stamps = shape.stamps(*source);
    if (!stamps.ok()) return stamps.err;

    struct Held {
      int64_t stamp;
      bool seen;
    };
    std::unordered_map<int64_t, Held> held;
    {
      Stmt s(h, "SELECT id, stamp FROM docs");
      if (!s.ok()) return sqliteError(shape.name, h, "read");
      while (s.step() == SQLITE_ROW) held.emplace(s.int64(0), Held{s.int64(1), false});
    }
    std::vector<int64_t> toRead;
    for (const auto& st : stamps.value) {
      newest.id = std::max(newest.id, st.id);
      newest.updatedAt = std::max(newest.updatedAt, st.updatedAt);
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

    const size_t n = shape.columns.size();
    const size_t na = shape.attributes.size();
    Stmt getOld(h, "SELECT words, raw FROM docs WHERE id = ?");
    Stmt del(h, "INSERT INTO words (words, rowid, " + columnList() + ") VALUES ('delete', ?, " + marks(n) + ")");
    Stmt add(h, "INSERT INTO words (rowid, " + columnList() + ") VALUES (?, " + marks(n) + ")");
    Stmt put(h, "INSERT OR REPLACE INTO docs (id, stamp, raw, words" + attributeList() + ") VALUES (?, ?, ?, ?" +
                    std::string(na ? ", " + marks(na) : "") + ")");
    std::string touchSQL = "UPDATE docs SET stamp = ?";
    for (const auto& a : shape.attributes) touchSQL += ", " + a + " = ?";
    Stmt touch(h, touchSQL + " WHERE id = ?");
    Stmt drop(h, "DELETE FROM docs WHERE id = ?");
    if (!getOld.ok() || !del.ok() || !add.ok() || !put.ok() || !touch.ok() || !drop.ok())
      return sqliteError(shape.name, h, "prepare");

    // The kept copy of id's texts (its raw form), none when it has none.
    auto keptRaw = [&](int64_t id) -> Result<std::optional<std::string>> {
      getOld.reset();
      getOld.bind(1, id);
      if (getOld.step() != SQLITE_ROW) return {std::nullopt, {}};
      std::string packed = getOld.text(0);
      int64_t rawSize = getOld.int64(1);
      getOld.reset();
      std::string r;
      if (rawSize < 0 || !inflate(packed, static_cast<size_t>(rawSize), r))
        return {std::nullopt, errorf("{}: a kept copy of {} is damaged", shape.name, id)};
      return {std::move(r), {}};
    };
    // Takes out the words of id whose raw kept copy is r.
    auto takeOutWords = [&](int64_t id, const std::string& r) -> Error {
      std::vector<std::string> old;
      if (!split(r, n, old)) return errorf("{}: a kept copy of {} is damaged", shape.name, id);
      del.reset();
      del.bind(1, id);
      for (size_t i = 0; i < n; ++i) del.bind(static_cast<int>(i) + 2, old[i]);
      rewritten += r.size();
      return del.step() == SQLITE_DONE ? Error{} : sqliteError(shape.name, h, "delete");
    };
    // Takes out what the index holds of id (kept: its kept copy).
    auto takeOut = [&](int64_t id, const std::string& kept) -> Error {
      if (Error e = takeOutWords(id, kept); !e.ok()) return e;
      drop.reset();
      drop.bind(1, id);
      return drop.step() == SQLITE_DONE ? Error{} : sqliteError(shape.name, h, "drop");
    };

    // What an earlier build left unmerged (it stopped for room) first, so
    // that no write meets a crisis merge.
    settle(up.merge(2 * up.filePages()), rewritten, optimizing);
    if (Error e = exec(shape.name, h, "BEGIN"); !e.ok()) return e;
    auto fail = [&](Error e) {
      ignoreError(exec(shape.name, h, "ROLLBACK"));
      return e;
    };
    uint64_t pendingDocs = 0, pendingBytes = 0;  // in the open transaction
    size_t done = 0;                             // documents taken in or out
    // Commits the open transaction with what the next build goes on from.
    auto commitNow = [&]() -> Error {
      // A first build cut short goes on from what it committed: the rows
      // it read are trusted up to its start.
      if (!complete) {
        if (Error e = setMeta("since", std::to_string(startedAt)); !e.ok()) return e;
      }
      if (Error e = setMeta("rewritten", std::to_string(rewritten)); !e.ok()) return e;
      if (Error e = up.commit(pendingBytes); !e.ok()) return e;
      pendingDocs = pendingBytes = 0;
      afterCommit(up, f, rewritten, optimizing);
      return {};
    };
    // Makes way for a document whose words (bytes of texts in and out) are
    // written next: a full transaction is committed first. False when the
    // volume lacks the room (what was done is committed then).
    auto roomFor = [&](uint64_t bytes) -> Result<bool> {
      if (pendingDocs >= kCommitEvery || (pendingBytes > 0 && pendingBytes + bytes > upkeep::kCommitTextBytes)) {
        if (Error e = commitNow(); !e.ok()) return {false, e};
        if (Error e = exec(shape.name, h, "BEGIN"); !e.ok()) return {false, e};
      }
      uint64_t need = up.roomFor(pendingBytes + bytes) + kTransactionBytes;
      if (!up.fits(need) && pendingBytes > 0) {
        // What is open goes in first (its log then leaves the volume), and
        // the document is measured alone.
        if (Error e = commitNow(); !e.ok()) return {false, e};
        if (Error e = exec(shape.name, h, "BEGIN"); !e.ok()) return {false, e};
        need = up.roomFor(bytes) + kTransactionBytes;
      }
      if (!up.fits(need)) {
        stop = {true, need, up.lastAvailable(), up.lastReserve(), toRead.size() + gone.size() - done};
        if (Error e = commitNow(); !e.ok()) return {false, e};
        return {false, {}};
      }
      pendingDocs++;
      pendingBytes += bytes;
      done++;
      return {true, {}};
    };

    // Takes out what the index holds of a document the database no longer
    // gives it; false when the volume lacks the room.
    auto takeOutGone = [&](int64_t id) -> Result<bool> {
      auto kept = keptRaw(id);
      if (!kept.ok()) return {false, kept.err};
      if (!kept.value) return {true, {}};
      auto room = roomFor(kept.value->size());
      if (!room.ok() || !room.value) return room;
      if (Error e = takeOut(id, *kept.value); !e.ok()) return {false, e};
      removed.fetch_add(1);
      return {true, {}};
    };

    for (int64_t id : gone) {
      auto r = takeOutGone(id);
      if (!r.ok()) return fail(r.err);
      if (!r.value) {
        markReady();
        return {};
      }
    }
    for (size_t from = 0; from < toRead.size(); from += kTextBatch) {
      std::vector<int64_t> batch(
          toRead.begin() + static_cast<std::ptrdiff_t>(from),
          toRead.begin() + static_cast<std::ptrdiff_t>(std::min(toRead.size(), from + kTextBatch)));
      statements.fetch_add(1);
      auto texts = shape.texts(*source, batch);
      if (!texts.ok()) return fail(texts.err);
      std::unordered_map<int64_t, bool> got;
      for (const IndexedTexts& t : texts.value) {
        if (t.columns.size() != n) return fail(errorf("{}: {} texts for {} columns", shape.name, t.columns.size(), n));
        if (t.attributes.size() != na)
          return fail(errorf("{}: {} attributes for {}", shape.name, t.attributes.size(), na));
        got[t.id] = true;
        textsRead.fetch_add(1);
        const std::string r = raw(t.columns);
        auto kept = keptRaw(t.id);
        if (!kept.ok()) return fail(kept.err);
        // Texts as they were (a change of state or place): the words stay.
        const bool same = kept.value && *kept.value == r;
        auto room = roomFor(same ? kRowBytes : r.size() + (kept.value ? kept.value->size() : 0));
        if (!room.ok()) return fail(room.err);
        if (!room.value) {
          markReady();
          return {};
        }
        if (same) {
          unchanged.fetch_add(1);
          touch.reset();
          touch.bind(1, t.updatedAt);
          for (size_t i = 0; i < na; ++i) touch.bindValue(static_cast<int>(i) + 2, t.attributes[i]);
          touch.bind(static_cast<int>(na) + 2, t.id);
          if (touch.step() != SQLITE_DONE) return fail(sqliteError(shape.name, h, "update"));
          continue;
        }
        if (kept.value) {
          if (Error e = takeOutWords(t.id, *kept.value); !e.ok()) return fail(e);
        }
        add.reset();
        add.bind(1, t.id);
        for (size_t i = 0; i < n; ++i) add.bind(static_cast<int>(i) + 2, t.columns[i]);
        if (add.step() != SQLITE_DONE) return fail(sqliteError(shape.name, h, "insert"));
        put.reset();
        put.bind(1, t.id);
        put.bind(2, t.updatedAt);
        put.bind(3, static_cast<int64_t>(r.size()));
        put.bindBlob(4, pack(r));
        for (size_t i = 0; i < na; ++i) put.bindValue(static_cast<int>(i) + 5, t.attributes[i]);
        if (put.step() != SQLITE_DONE) return fail(sqliteError(shape.name, h, "insert"));
      }
      // Gone from what the index holds between the two reads: out.
      for (int64_t id : batch) {
        if (got.count(id)) continue;
        auto r = takeOutGone(id);
        if (!r.ok()) return fail(r.err);
        if (!r.value) {
          markReady();
          return {};
        }
      }
      if (gStopping.load()) return fail(Error::make(ErrorKind::Cancelled, shape.name + ": stopped at the exit"));
    }
    if (Error e = setMeta("since", std::to_string(startedAt)); !e.ok()) return fail(e);
    if (Error e = setMeta("complete", "1"); !e.ok()) return fail(e);
    if (Error e = commitNow(); !e.ok()) return fail(e);
    markReady();
    // A first build ends as one segment (smaller, and quicker to match).
    if (firstBuild) {
      if (!optimizing) begin(up, rewritten, optimizing);
      settle(up.merge(2 * up.filePages()), rewritten, optimizing);
    }
    up.vacuum();
    return {};
  }

  // After a commit: merge steps of twice the pages it wrote, eight times
  // while an optimize is under way; an optimize begins once the texts
  // whose words were taken out since the last one come to a quarter of the
  // file's bytes (their old words wait in the segments until then).
  void afterCommit(upkeep::Upkeep& up, const std::string& f, uint64_t& rewritten, bool& optimizing) {
    const uint64_t frames = up.lastFrames();
    if (!optimizing && rewritten > 0 && rewritten * upkeep::kBytesPerTextByte * 4 >= upkeep::fileBytes(f))
      begin(up, rewritten, optimizing);
    settle(up.merge(frames * (optimizing ? kOptimizePerPage : kMergesPerPage)), rewritten, optimizing);
  }

  // Starts an optimize (none is needed when the index is one segment).
  void begin(upkeep::Upkeep& up, uint64_t& rewritten, bool& optimizing) {
    const upkeep::Upkeep::Step s = up.startOptimize();
    if (s == upkeep::Upkeep::Step::NoRoom) return;
    optimizing = s == upkeep::Upkeep::Step::Merged;
    if (!optimizing) rewritten = 0;
    saveUpkeep(rewritten, optimizing);
  }

  // Takes the outcome of merge steps: nothing left to merge ends an
  // optimize under way.
  void settle(upkeep::Upkeep::Step s, uint64_t& rewritten, bool& optimizing) {
    if (s != upkeep::Upkeep::Step::Nothing || !optimizing) return;
    optimizing = false;
    rewritten = 0;
    saveUpkeep(rewritten, optimizing);
  }
  void saveUpkeep(uint64_t rewritten, bool optimizing) {
    Error e = setMeta("optimizing", optimizing ? "1" : "0");
    if (e.ok()) e = setMeta("rewritten", std::to_string(rewritten));
    if (!e.ok()) log::info("[{}] {}", shape.name, e.message());
  }

  void buildNow() {
    db::DatabasePtr source;
    std::string f;
    uint64_t ep;
    {
      std::lock_guard lock(mu);
      source = db;
      f = file;
      ep = epoch;
    }
    if (!source) return;
    // Every change announced so far was committed before it was announced,
    // so the stamps read below see it.
    const uint64_t mark = builder->changes();
    // Registered once the builders' own exit handler is (their first builds
    // run at start-up), so that it runs first.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { gStopping.store(true); }); });
    auto markReady = [&] {
      std::lock_guard lock(mu);
      if (epoch != ep) return;
      ready = true;
      failure.clear();
      changed.notify_all();
    };
    if (connEpoch != ep) {
      // Another database (or another working directory): opened afresh.
      conn.close();
      connEpoch = ep;
    }
    const auto began = std::chrono::steady_clock::now();
    const uint64_t readBefore = textsRead.load();
    data::documents::SearchStamp newest;
    SpaceStop stop;
    Error e = sync(source, f, markReady, newest, stop);
    builds.fetch_add(1);
    const uint64_t read = textsRead.load() - readBefore;
    if (e.ok() && read >= 10000) {
      log::info("[{}] {} documents indexed in {} ms; the file holds {} bytes", shape.name, read,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count(),
                upkeep::fileBytes(f));
    }
    if (e.ok() && stop.stopped && kept.spaceLogDue()) {
      log::info(
          "[{}] index behind: {} documents wait for room on its volume ({} bytes free, the reserve {} bytes, "
          "the next needs {} bytes above it)",
          shape.name, stop.left, stop.available, stop.reserve, stop.need);
    }
    // A text's save or import counts the room this index waits for.
    pages::setDerivedBacklog(shape.name, e.ok() && stop.stopped ? stop.need : 0);
    std::lock_guard lock(mu);
    if (epoch != ep) return;
    attempts++;
    finishedMark = mark;
    retryAsked = false;
    forSpace = e.ok() && stop.stopped;
    spaceWanted = forSpace ? stop.need : 0;
    if (e.ok() && !stop.stopped) {
      syncedMark = mark;
      seenNewest = newest;
    } else if (!e.ok()) {
      log::info("[{}] index not brought up to date: {}", shape.name, e.message());
      if (!ready) failure = e.message();
    }
    changed.notify_all();
  }

  // After a build stopped for room: asks for another once the volume has
  // the room it wanted (readers ask; nothing is announced when room comes).
  void retryWhenRoom() {
    std::string f;
    uint64_t wanted;
    {
      std::lock_guard lock(mu);
      if (!forSpace || retryAsked) return;
      f = file;
      wanted = spaceWanted;
    }
    auto room = pages::roomOn(fs::dirName(f));
    if (!room.ok() || room.value.tooSmallFor(wanted)) return;
    {
      std::lock_guard lock(mu);
      if (!forSpace || retryAsked) return;
      retryAsked = true;
    }
    builder->changed();
  }

  // Makes d the database the index answers for.
  void ask(const db::DatabasePtr& d) {
    {
      std::lock_guard lock(mu);
      if (db == d) return;
      db = d;
      resetLocked();
    }
    builder->changed();
  }
  void resetLocked() {
    epoch++;
    ready = false;
    failure.clear();
    attempts = 0;
    finishedMark = syncedMark = 0;
    seenNewest = {};
    forSpace = retryAsked = false;
    spaceWanted = 0;
    pages::setDerivedBacklog(shape.name, 0);
  }
};

TextIndex::TextIndex(TextIndexShape shape) : impl_(new Impl(std::move(shape))) {
  Impl* impl = impl_;
  // No lifetime: an idle site builds nothing; every change is announced.
  impl->builder = &rebuildOnDocumentChange(
      impl->shape.name, [impl] { impl->buildNow(); }, impl->shape.hears);
}

void TextIndex::start(const db::DatabasePtr& db) {
  if (db) impl_->ask(db);
}

Error TextIndex::awaitReady(const db::DatabasePtr& db, std::chrono::milliseconds firstBuildWait) {
  if (!db) return Error::make("no database");
  impl_->ask(db);
  impl_->retryWhenRoom();
  Impl& s = *impl_;
  std::unique_lock lock(s.mu);
  // Waits for the first build, or for the first attempt to fail.
  s.changed.wait_for(lock, firstBuildWait, [&] { return s.ready || s.attempts > 0; });
  if (s.ready) return {};
  if (!s.failure.empty()) {
    std::string why = s.failure;
    lock.unlock();
    s.builder->changed();  // tried again for the next query
    return Error::make(ErrorKind::Unavailable, why);
  }
  return Error::make(ErrorKind::Busy, s.shape.name + " is being built");
}

bool TextIndex::caughtUp(const db::DatabasePtr& db, std::chrono::milliseconds wait) {
  if (!db) return false;
  impl_->ask(db);
  impl_->retryWhenRoom();
  Impl& s = *impl_;
  if (s.shape.newest) {
    // A write nobody announced (another process, a statement by hand)
    // shows as a newer id or stamp than the last build read.
    auto now = s.shape.newest(*db);
    if (!now.ok()) return false;
    bool behind;
    {
      std::lock_guard lock(s.mu);
      behind = now.value.id > s.seenNewest.id || now.value.updatedAt > s.seenNewest.updatedAt;
    }
    if (behind) s.builder->changed();
  }
  const uint64_t mark = s.builder->changes();
  std::unique_lock lock(s.mu);
  if (s.db != db) return false;
  const uint64_t ep = s.epoch;
  s.changed.wait_for(lock, wait, [&] { return s.epoch != ep || s.finishedMark >= mark; });
  return s.epoch == ep && s.ready && s.syncedMark >= mark;
}

bool TextIndex::await(const db::DatabasePtr& db, std::chrono::milliseconds timeout) {
  impl_->ask(db);
  return impl_->builder->awaitCurrent(timeout);
}

Result<std::vector<int64_t>> TextIndex::ids(const std::string& sql, const std::vector<tv::Value>& args,
                                            std::chrono::milliseconds limit,
                                            const std::function<bool(sqlite3*)>& prepare) {
  Impl& s = *impl_;
  Handle conn;
  if (sqlite3_open_v2(path().c_str(), &conn.h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    Error e = sqliteError(s.shape.name, conn.h, "open");
    {
      std::lock_guard lock(s.mu);
      s.ready = false;  // the file went away: built afresh
    }
    s.builder->changed();
    return {{}, Error::make(ErrorKind::Unavailable, e.message())};
  }
  sqlite3_busy_timeout(conn.h, static_cast<int>(limit.count()));
  Deadline deadline{std::chrono::steady_clock::now() + limit};
  sqlite3_progress_handler(conn.h, 1000, pastDeadline, &deadline);
  if (prepare && !prepare(conn.h))
    return {{}, Error::make(ErrorKind::Unavailable, s.shape.name + ": the connection could not be prepared")};
  Stmt q(conn.h, sql);
  if (!q.ok()) return {{}, Error::make(ErrorKind::Unavailable, sqliteError(s.shape.name, conn.h, "prepare").message())};
  for (size_t i = 0; i < args.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (args[i].isString()) q.bind(at, std::string_view(args[i].asString()));
    else q.bind(at, tv::toInt64(args[i]));
  }
  std::vector<int64_t> out;
  for (;;) {
    int rc = q.step();
    if (rc == SQLITE_ROW) {
      out.push_back(q.int64(0));
      continue;
    }
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_INTERRUPT)
      return {{}, Error::make(ErrorKind::TimedOut, s.shape.name + ": the query ran past its time limit")};
    return {{}, sqliteError(s.shape.name, conn.h, "query")};
  }
  return {std::move(out), {}};
}

TextIndexWork TextIndex::work() const {
  return {impl_->builds.load(),  impl_->statements.load(), impl_->textsRead.load(),
          impl_->removed.load(), impl_->unchanged.load(),  impl_->kept.walPeak.load()};
}

TextIndexLag TextIndex::lagging() {
  Impl& s = *impl_;
  s.retryWhenRoom();
  const uint64_t announced = s.builder->changes();
  std::lock_guard lock(s.mu);
  return {!s.ready || s.forSpace || s.syncedMark < announced, s.forSpace};
}

std::string TextIndex::path() const {
  std::lock_guard lock(impl_->mu);
  return impl_->file;
}

void TextIndex::setPath(std::string path) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mu);
  s.file = std::move(path);
  s.kept.walPeak = 0;
  s.db = nullptr;  // asked afresh: the next query or start builds the new file
  s.resetLocked();
}

}  // namespace tv::docs
