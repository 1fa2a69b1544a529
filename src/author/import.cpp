#include "author/import.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "author/cache_sync.h"
#include "author/document_store.h"
#include "author/editor.h"
#include "author/editor_shell.h"
#include "author/save.h"
#include "author/write_rules.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/statement_limit.h"
#include "db/transaction.h"
#include "docs/cache_sync.h"
#include "docs/charset.h"
#include "docs/document_changes.h"
#include "docs/publicid.h"
#include "docs/render.h"
#include "docs/render_workers.h"
#include "docs/rules.h"
#include "http/multipart.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

int64_t formInt(http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.formValue(key)))));
}

// The length of the UTF-8 sequence at s[i] and its code point in cp; a byte
// that starts no valid sequence is one byte long and gives kNoChar.
constexpr char32_t kNoChar = 0xFFFFFFFF;
size_t utf8At(std::string_view s, size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  cp = kNoChar;
  if (n == 0 || i + n > s.size()) return 1;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return 1;
    c = (c << 6) | (next & 0x3F);
  }
  cp = c;
  return n;
}

// C0 and C1 controls and the bidirectional marks, embeddings, overrides and
// isolates: nothing a title or a file name shows, and the last can make a
// name read as another.
bool invisibleControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// The path without those characters (bytes of broken sequences are kept).
std::string withoutControls(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    char32_t cp = kNoChar;
    const size_t n = utf8At(path, i, cp);
    if (!invisibleControl(cp)) out.append(path.substr(i, n));
    i += n;
  }
  return out;
}

// The path as an error line quotes it: its last 200 characters behind an
// ellipsis when it is longer, cut where a character starts.
std::string linePath(const std::string& path) {
  constexpr size_t kChars = 200;
  size_t chars = 0;
  for (size_t i = path.size(); i-- > 0;) {
    const bool starts = (static_cast<unsigned char>(path[i]) & 0xC0) != 0x80;
    // A run of stray continuation bytes is bounded by bytes instead.
    if (starts ? ++chars < kChars : path.size() - i < 4 * kChars) continue;
    return i == 0 ? path : "\xE2\x80\xA6" + path.substr(i);
  }
  return path;
}

// "10 MB", "1.5 MB", "512 KB": a limit as the messages word it.
std::string limitText(int64_t bytes) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  if (bytes >= kMiB) {
    return bytes % kMiB == 0 ? fmt::format("{} MB", bytes / kMiB)
                             : fmt::format("{:.1f} MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  }
  if (bytes >= 1024) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

std::string tooLargeMessage(http::Request& r, int64_t limit) {
  return pages::Tf(r, "user_upload_err_too_large", {{"limit", limitText(limit)}});
}

// The bytes of one file part, at most limit + 1 of them: a larger part is
// known to be too large without reading the rest.
bool readPart(const http::FormFile& f, int64_t limit, std::string& out) {
  uint64_t want = std::min<uint64_t>(f.size, static_cast<uint64_t>(limit) + 1);
  if (!f.file) {
    out.assign(f.data, 0, static_cast<size_t>(std::min<uint64_t>(want, f.data.size())));
    return true;
  }
  out.clear();
  return f.file->read(0, want, out);
}

struct ImportContext {
  db::DatabasePtr db;
  const session::UserInfo* user = nullptr;
  int64_t projectID = 0;
  std::string action;
  bool audit = false;
  int64_t now = 0;
};

// What became of one file: nothing for a file that may be stored, else the
// message of its line and whether it was refused for its size.
struct FileOutcome {
  std::string message;
  bool tooLarge = false;
};

// A file that passed every check, waiting for the request's transaction.
struct PendingFile {
  size_t line = 0;  // its place among the request's lines
  std::string logical;
  DocumentWrite d;  // every column but the slug
  int64_t id = 0;   // once stored
};

// Checks one imported file before anything is written: its row fits the
// database's statement limit and its text renders.
FileOutcome prepareUserUploadedDocument(http::Request& r, const ImportContext& c, std::string_view logical,
                                        std::string_view title, std::string text, DocumentWrite& d) {
  d.projectID = c.projectID;
  d.title = std::string(title);
  // The path as picked is this or one with "-n" behind it: the statement
  // room covers the difference.
  d.slug = site::normalizeLogicalPath(logical);
  d.content = std::move(text);
  d.fileHash = docs::CalculateFileHash(d.content);
  d.state = documentStateFor(c.action, c.audit);
  d.authorID = c.user->UserID;
  d.authorName = session::resolveUserDisplayName(c.user->Nickname, c.user->Username);
  d.now = c.now;
  // Refused before the write: the statement would fail the packet limit.
  if (!documentFitsDatabase(*c.db, d)) return {documentTooLargeMessage(r, *c.db, d), true};
  if (std::string why = documentRenderRefusal(d.content); !why.empty()) return {pages::T(r, why)};
  return {};
}

// The longest an import's transaction may run, every statement in it
// included (each also keeps the ordinary statement limit): on SQLite it
// holds the one connection, and every other request waits for it.
constexpr std::chrono::seconds kImportTransactionLimit{30};
// Paths tried for one file when other requests take them meanwhile.
constexpr int kPathTries = 64;
// Runs of the whole transaction when the database ends it to break a
// deadlock with another request's.
constexpr int kTransactionRuns = 3;

// The files of the request stored in one transaction: all of them or none.
// Each takes its free path (the next "-n" when a request stored at the same
// time took the one picked, as the database's unique key tells). Each file
// stored gets its id (and d.slug its path); lines gets the message of each
// file that was not. A failed transaction stores nothing and fails every
// file. The ids stored, in the order of files.
std::vector<int64_t> storeUserUploadedDocuments(http::Request& r, const ImportContext& c,
                                                std::vector<PendingFile>& files, std::vector<std::string>& lines) {
  std::vector<int64_t> ids;
  if (files.empty()) return ids;
  Error failed;
  for (int run = 0; run < kTransactionRuns; ++run) {
    ids.clear();
    for (PendingFile& f : files) f.id = 0;
    // Each run picks afresh: the paths of a run rolled back are free again.
    ImportSlugs slugs(c.db, c.projectID);
    // The paths each stem holds are read before the transaction begins, so
    // nothing inside it waits for another connection.
    for (const PendingFile& f : files) (void)slugs.pick(f.logical);
    std::vector<std::string> refused(files.size());
    const auto deadline = std::chrono::steady_clock::now() + kImportTransactionLimit;
    // The ordinary limit, or what is left of the transaction's, whichever is less.
    auto statementLimit = [&]() -> std::optional<db::StatementTimeLimit> {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
      return std::optional<db::StatementTimeLimit>(std::in_place, std::min(left, db::kOrdinaryStatementLimit));
    };
    auto began = db::Transaction::Begin(c.db);
    if (!began.ok()) {
      failed = began.err;
      break;
    }
    db::Transaction& tx = began.value;
    for (size_t i = 0; i < files.size() && failed.ok(); ++i) {
      PendingFile& f = files[i];
      for (int attempt = 0;; ++attempt) {
        f.d.slug = slugs.pick(f.logical);
        if (f.d.slug.empty()) {
          refused[i] = pages::T(r, "user_upload_err_invalid_path");
          break;
        }
        auto limit = statementLimit();
        if (!limit) {
          failed = Error::make(ErrorKind::TimedOut, "the import's transaction ran out of time");
          break;
        }
        auto inserted = data::documents::insertWrittenUnlessTaken(tx, f.d.columns());
        if (inserted.ok()) {
          slugs.take(f.d.slug);
          ids.push_back(inserted.value);
          f.id = inserted.value;
          Error e = data::documents::assignShortID(tx, inserted.value, docs::EncodeID(inserted.value)).err;
          if (!e.ok()) failed = e;
          break;
        }
        if (!db::IsDuplicateKeyError(inserted.err)) {
          failed = inserted.err;
          break;
        }
        // Taken meanwhile by another request: the next free path.
        slugs.take(f.d.slug);
        if (attempt + 1 >= kPathTries) {
          debugLog("userDocumentUpload: no free path for {}", f.logical);
          refused[i] = pages::T(r, "user_upload_err_create_failed");
          break;
        }
      }
    }
    if (failed.ok()) {
      auto limit = statementLimit();
      failed = limit ? tx.Commit() : Error::make(ErrorKind::TimedOut, "the import's transaction ran out of time");
    }
    if (failed.ok()) {
      for (size_t i = 0; i < files.size(); ++i)
        if (!refused[i].empty()) lines[files[i].line] = std::move(refused[i]);
      return ids;
    }
    tx.Rollback();
    if (!db::IsDeadlockError(failed)) break;
    debugLog("userDocumentUpload: deadlock, run {} again", run + 2);
    if (run + 1 < kTransactionRuns) failed = {};
  }
  log::info("[import] the files of the request were not stored: {}", failed.message());
  for (PendingFile& f : files) {
    lines[f.line] = pages::T(r, "user_upload_err_create_failed");
    f.id = 0;
  }
  ids.clear();
  return ids;
}

}  // namespace

ImportSlugs::Stem& ImportSlugs::load(const std::string& stem) {
  auto [it, fresh] = stems_.try_emplace(str::asciiLower(stem));
  Stem& s = it->second;
  if (!fresh || !db_) return s;
  // The stem and every stem-... of the project, compared as the database
  // compares slugs.
  auto rows = data::documents::slugsOfStem(*db_, projectID_, stem);
  if (!rows.ok()) return s;
  size_t chars = 0;
  for (size_t i = 0; i < stem.size(); ++chars) {
    char32_t cp = kNoChar;
    i += utf8At(stem, i, cp);
  }
  for (const data::documents::StemSlug& row : rows.value) {
    if (row.same) s.base = true;
    // LIKE matches character by character: the stem's characters, "-", and
    // the number behind them.
    const std::string& slug = row.slug;
    size_t at = 0;
    for (size_t k = 0; k < chars && at < slug.size(); ++k) {
      char32_t cp = kNoChar;
      at += utf8At(slug, at, cp);
    }
    if (at >= slug.size() || slug[at] != '-') continue;
    std::string_view digits = std::string_view(slug).substr(at + 1);
    if (digits.empty() || digits.size() > 4 || digits[0] == '0') continue;
    if (!std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) continue;
    const int n = std::stoi(std::string(digits));
    if (n >= 2 && n <= 1000) s.numbers.insert(n);
  }
  return s;
}

std::string ImportSlugs::pick(std::string_view path) {
  std::string base = site::normalizeLogicalPath(path);
  if (base.empty()) return {};
  Stem& s = load(base);
  if (!s.base) return base;
  while (s.next <= 1000 && s.numbers.count(s.next)) ++s.next;
  if (s.next <= 1000) return base + "-" + std::to_string(s.next);
  int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  lastNanos_ = std::max(ns, lastNanos_ + 1);
  return base + "-" + std::to_string(lastNanos_);
}

void ImportSlugs::take(const std::string& slug) {
  // The path is its own stem and may be another's stem-N too (x-2 is
  // both); the stems already read learn it.
  if (auto own = stems_.find(str::asciiLower(slug)); own != stems_.end()) own->second.base = true;
  const size_t dash = slug.rfind('-');
  if (dash == std::string::npos || dash + 1 >= slug.size() || slug.size() - dash > 5 || slug[dash + 1] == '0') return;
  std::string_view digits = std::string_view(slug).substr(dash + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) return;
  auto owner = stems_.find(str::asciiLower(slug.substr(0, dash)));
  const int n = std::stoi(std::string(digits));
  if (owner != stems_.end() && n >= 2 && n <= 1000) owner->second.numbers.insert(n);
}

int64_t importFolderRoom(std::string_view probe, bool userCategory) {
  // The probe is the target's path of a file "f.md" placed right in it;
  // folders go in front of the file name, one more each turn, until the
  // depth rule refuses the path.
  constexpr std::string_view kFile = "f.md";
  if (probe.size() < kFile.size() || probe.substr(probe.size() - kFile.size()) != kFile) return -1;
  const std::string base(probe.substr(0, probe.size() - kFile.size()));
  std::string folders;
  int64_t room = -1;
  for (int k = 0; k <= 16; ++k, folders += "a/") {
    if (!site::validateLogicalFilePathDepth(base + folders + std::string(kFile), userCategory)) break;
    room = k;
  }
  return room;
}

namespace {

// The folder room of each import target the documents page offers: its
// public directories ("d:<directory id>", in the site project each one
// belongs to) and the writer's categories ("p:<project id>", with no
// directory), found as the import finds a file's path.
tv::Map importFolderRooms(const tv::Map& page, const core::Config* cfg) {
  tv::Map rooms;
  std::function<void(const tv::Value&)> walk = [&](const tv::Value& nodes) {
    if (!nodes.isList()) return;
    for (const auto& n : nodes.asList()) {
      const int64_t id = tv::toInt64(n.get("directory_id"));
      const std::string path = n.get("path").text();
      if (id > 0 && !path.empty()) {
        rooms["d:" + std::to_string(id)] = importFolderRoom(site::buildLogicalFilePath(path, "f.md", "f", cfg), false);
      }
      walk(n.get("children"));
    }
  };
  if (auto tree = page.find("MoveDirectoryTree"); tree != page.end()) walk(tree->second);
  db::DatabasePtr db = db::GetDB();
  auto categories = page.find("Categories");
  if (!db || categories == page.end() || !categories->second.isList()) return rooms;
  std::vector<int64_t> ids;
  for (const auto& c : categories->second.asList()) {
    const int64_t id = tv::toInt64(c.get("id"));
    if (id > 0) ids.push_back(id);
  }
  if (ids.empty()) return rooms;
  // The categories' rows in one statement, each with what the path rules
  // would ask of the database one row at a time: whether an active
  // directory points to the project, which makes it a site project.
  auto rows = data::projects::wholeRowsWithDirectoryLinkByIDs(*db, ids);
  if (!rows.ok()) return rooms;
  for (const auto& [row, linked] : rows.value) {
    const int64_t id = row.id;
    const bool siteProject = row.categoryType == 0 || linked;
    data::Project project = pathProject(row);
    // The row told what it is without a lookup: a site project as type 0,
    // a user category without its id (which the path rules then read as
    // one without asking).
    if (siteProject) project.categoryType = 0;
    else project.id = 0;
    std::string probe = site::buildLogicalFilePathForSelectedDirectory(&project, 0, "f.md", "f", cfg);
    rooms["p:" + std::to_string(id)] = importFolderRoom(probe, !siteProject);
  }
  return rooms;
}

}  // namespace

namespace {

// The directory may be written in (validateUserSelectedPublicDirectory) and
// is one of the project: its site project is the project's, or the one a
// user category bound to a public directory stands for.
bool importDirectoryFitsProject(const db::DatabasePtr& db, const WriterFacts& facts, int64_t projectID,
                                int64_t directoryID) {
  if (!validateUserSelectedPublicDirectory(db, facts, directoryID)) return false;
  auto site = site::getSiteProjectIDByDirectoryID(directoryID);
  return site.ok() && site.value > 0 && site.value == resolveSelectedPublicDirectoryProjectID(db, projectID);
}

}  // namespace

tv::Map importDialogLimits(http::Request& r, const tv::Map& page) {
  auto cfg = core::GetConfig();
  const int64_t file = importFileLimit(cfg.get());
  const auto body = static_cast<int64_t>(kImportMaxBodyBytes);
  // project_id, directory_id, action and batch take four parts of the form.
  const auto files = (static_cast<int64_t>(http::MultipartLimits{}.maxParts) - 4) / 2;
  tv::List extensions;
  if (cfg) {
    for (const auto& e : cfg->document.allowed_extensions) extensions.emplace_back(str::asciiLower(e));
  } else {
    extensions.emplace_back(".md");
  }
  return tv::Map{{"max_body", body},
                 {"max_file", file},
                 {"max_files", files},
                 {"too_large", tooLargeMessage(r, std::min(file, body))},
                 {"extensions", tv::Value(std::move(extensions))},
                 {"rooms", tv::Value(importFolderRooms(page, cfg.get()))},
                 {"now", clock::nowUnix()}};
}

std::string importFilePath(std::string_view wished, std::string_view filename) {
  std::string_view w = str::trimSpace(wished);
  return cleanImportPath(withoutControls(w.empty() ? filename : w));
}

std::string importLinePath(const std::string& path) { return linePath(path); }

std::string resolveImportTarget(const db::DatabasePtr& db, const WriterFacts& facts, int64_t projectID,
                                int64_t directoryID, ImportTarget& t) {
  if (projectID <= 0 || !canAccessProject(db, facts, projectID)) return "user_upload_err_invalid_project";
  auto row = data::projects::wholeRowAnyStatus(*db, projectID);
  if (!row.ok() || !row.value) return "user_upload_err_project_not_found";
  t.project = std::move(*row.value);
  t.forPaths = pathProject(t.project);
  t.userCategory = site::isUserCategoryProject(t.forPaths);
  t.directoryID = directoryID;
  // A chosen directory is checked as the save checks it, and must belong
  // to the project the files go into: a directory of another project would
  // put them under that project's path (a hidden one's included).
  if (directoryID > 0 && !importDirectoryFitsProject(db, facts, projectID, directoryID)) {
    return "user_doc_category_required";
  }
  return "";
}

std::string importLogicalPath(const ImportTarget& t, const std::string& path, const core::Config* cfg) {
  // The title keeps the file name's characters; the stored path follows
  // the file-name rule of the save.
  return site::buildLogicalFilePathForSelectedDirectory(&t.forPaths, t.directoryID, site::cleanWishedFilePath(path),
                                                        importTitleFromPath(path), cfg);
}

std::string importRedirectURL(const ImportTarget& t) {
  // The documents page of the project (the row read without its id), or of
  // the chosen directory of a site project.
  if (t.directoryID > 0 && !t.userCategory)
    return userURL("documents", {{"directory_id", std::to_string(t.directoryID)}});
  data::projects::ProjectRow urlRow = t.project;
  urlRow.id = 0;
  return buildDocumentsManageURL(&urlRow);
}

std::string importStoredAsLine(http::Request& r, const std::string& linePath, const BatchFile& f) {
  if (f.slug == f.wished) return "";
  return pages::Tf(r, "user_upload_stored_as", {{"file", linePath}, {"stored", f.slug}, {"wished", f.wished}});
}

namespace {

// How long the request's conversions may wait, all together, for their
// turns in the render queue (behind the writer's other imports, say);
// past it a file the queue refuses is refused as busy.
constexpr std::chrono::seconds kImportRenderTurnWait{120};

// The checks before any file is read: the method, the writer's right, the
// disk, the form, the project and the directory. False after answering.
bool admitImport(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user, ImportContext& c,
                 WriterFacts& facts, ImportTarget& t) {
  auto refuse = [&](std::string_view key) { return pages::jsonFailure(w, pages::T(r, key)), false; };
  if (r.method != "POST") return refuse("user_api_invalid_method");
  c.db = db::GetDB();
  if (!c.db) return refuse("user_api_system_busy");
  facts = loadWriterFacts(c.db, user);
  if (!canCreateDocument(facts)) return refuse("user_permission_denied");
  if (pages::refuseWhenDiskNearlyFull(w, r, pages::DerivedData::Texts)) return false;
  // Parts above 1 MiB are kept in temporary files, which go with the request.
  if (!r.parseMultipartForm(kImportMaxBodyBytes).ok()) return refuse("user_upload_err_parse_form");

  c.user = &user;
  c.projectID = formInt(r, "project_id");
  c.action = std::string(str::trimSpace(r.formValue("action")));
  if (c.action.empty()) c.action = "submit";
  std::string why = resolveImportTarget(c.db, facts, c.projectID, formInt(r, "directory_id"), t);
  if (!why.empty()) return refuse(why);
  return true;
}

// Checks one file at its cleaned path and reads it (content is the
// buffer): nothing when it may be stored, and file then holds it; else the
// message of its line.
FileOutcome checkImportFile(http::Request& r, const ImportContext& c, const ImportTarget& t, const http::FormFile& f,
                            bool cut, const std::string& path, int64_t limit, const core::Config* cfg,
                            std::string& content, PendingFile& file) {
  auto refusal = [&](std::string_view key) { return FileOutcome{pages::T(r, key)}; };
  if (!docs::isAllowedFileType(path)) return refusal("user_upload_err_unsupported_type");
  std::string title = importTitleFromPath(path);
  std::string logical = importLogicalPath(t, path, cfg);
  std::string normalized = site::normalizeLogicalPath(logical);
  if (normalized.empty() || !site::logicalPathSegmentsValid(normalized)) {
    return refusal(importPathRefusalKey(normalized));
  }
  if (!site::validateLogicalFilePathDepth(logical, t.userCategory)) return refusal("user_upload_err_depth_exceeded");
  // A part cut as it arrived (past the route's part limit) holds only its
  // first bytes: too large, whatever is left of it.
  if (!cut && !readPart(f, limit, content)) return refusal("user_upload_err_read_failed");
  if (cut || static_cast<int64_t>(content.size()) > limit) return {tooLargeMessage(r, limit), true};
  auto utf8 = docs::ConvertToUTF8(content);
  if (!utf8.ok()) return refusal("user_upload_err_decode_failed");
  auto text = docs::NormalizeTextToUTF8(utf8.value);
  if (!text.ok()) return refusal("user_upload_err_normalize_failed");
  file.logical = logical;
  return prepareUserUploadedDocument(r, c, logical, title, std::move(text.value), file.d);
}

// The lines of a reply (null when there is none).
tv::Value lineList(const std::vector<std::string>& paths, const std::vector<std::string>& lines, bool withPath) {
  tv::List out;
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].empty()) out.push_back(withPath ? paths[i] + ": " + lines[i] : lines[i]);
  return out.empty() ? tv::Value() : tv::Value(std::move(out));
}

// The reply: the lines of the files not stored, the lines of the files
// stored under another path than their own, and where to go next when any
// file was stored.
void replyToImport(http::ResponseWriter& w, http::Request& r, const ImportContext& c, const ImportTarget& t,
                   int64_t succeeded, const std::vector<std::string>& linePaths, const std::vector<std::string>& lines,
                   const std::vector<std::string>& renamed, int64_t sizeRefusals) {
  tv::Value errorList = lineList(linePaths, lines, true);
  const int64_t failed = errorList.isList() ? static_cast<int64_t>(errorList.asList().size()) : 0;
  if (succeeded == 0) {
    std::string message = failed == 0 ? std::string() : errorList.asList().front().text();
    if (failed > 1) message += pages::Tf(r, "user_upload_more_errors", {{"count", std::to_string(failed - 1)}});
    tv::Map data{{"success_count", int64_t{0}}, {"fail_count", failed}, {"errors", errorList}};
    // Nothing stored, and only for its size: the request was too large.
    const int status = failed > 0 && sizeRefusals == failed ? 413 : 0;
    return pages::writeJSONReply(
        w, tv::Map{{"success", false}, {"message", message}, {"data", tv::Value(std::move(data))}}, status);
  }

  std::string redirect = importRedirectURL(t);
  std::string key = importSummaryKey(c.action, c.audit, failed > 0);
  std::string message = pages::Tf(r, key, {{"success", std::to_string(succeeded)}, {"failed", std::to_string(failed)}});
  tv::Map data{{"success_count", succeeded},
               {"fail_count", failed},
               {"errors", errorList},
               {"renamed", lineList(linePaths, renamed, false)},
               {"redirect_url", redirect}};
  pages::jsonResponse(w, true, message, tv::Value(std::move(data)));
}

}  // namespace

void userDocumentUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  ImportContext c;
  WriterFacts facts;
  ImportTarget t;
  if (!admitImport(w, r, user, c, facts, t)) return;

  std::vector<const http::FormFile*> files;
  for (const auto& f : r.files())
    if (f.field == "files") files.push_back(&f);
  if (files.empty()) return pages::jsonFailure(w, pages::T(r, "user_upload_err_no_files"));
  const std::vector<std::string> paths = r.postForm().all("paths");

  // The dialog's batch: its requests take turns, and a file the batch
  // stored already (a request sent again after its reply was lost) is not
  // stored twice.
  std::optional<ImportBatchTurn> batch;
  if (std::string id(str::trimSpace(r.formValue("batch"))); validImportBatchID(id)) {
    batch.emplace(user.UserID, c.projectID, id, kImportBatchTurnWait);
    if (!batch->taken()) return pages::jsonFailure(w, pages::T(r, "user_upload_batch_busy"));
  }
  // A conversion refused as busy (the writer's other imports hold their
  // share of the render queue) waits for its turn.
  docs::WaitingConversion renderTurn(kImportRenderTurnWait);

  auto cfg = core::GetConfig();
  const int64_t limit = importFileLimit(cfg.get());
  c.audit = requiresDocumentAudit(facts);
  c.now = clock::nowUnix();
  int64_t sizeRefusals = 0, already = 0;
  // Each file's path as its line quotes it, the line's message if any, and
  // the line of a file stored under another path.
  std::vector<std::string> linePaths(files.size()), lines(files.size()), renamed(files.size());
  std::vector<std::string> cleaned(files.size());
  std::vector<PendingFile> pending;
  std::string content;
  for (size_t i = 0; i < files.size(); ++i) {
    const http::FormFile& f = *files[i];
    const bool cut = http::formFileWasCut(r, static_cast<size_t>(files[i] - r.files().data()));
    cleaned[i] = importFilePath(i < paths.size() ? std::string_view(paths[i]) : std::string_view(), f.filename);
    linePaths[i] = linePath(cleaned[i]);
    if (batch) {
      if (std::optional<BatchFile> kept = batch->stored(cleaned[i])) {
        ++already;
        renamed[i] = importStoredAsLine(r, linePaths[i], *kept);
        continue;
      }
    }
    PendingFile file{i, {}, {}, 0};
    FileOutcome out = checkImportFile(r, c, t, f, cut, cleaned[i], limit, cfg.get(), content, file);
    if (out.message.empty()) {
      pending.push_back(std::move(file));
      continue;
    }
    lines[i] = std::move(out.message);
    if (out.tooLarge) ++sizeRefusals;
  }
  content.clear();
  // Stored together or not at all.
  const std::vector<int64_t> stored = storeUserUploadedDocuments(r, c, pending, lines);
  for (const PendingFile& f : pending) {
    if (f.id <= 0) continue;
    BatchFile kept{f.id, f.d.slug, site::normalizeLogicalPath(f.logical)};
    renamed[f.line] = importStoredAsLine(r, linePaths[f.line], kept);
    if (batch) batch->note(cleaned[f.line], std::move(kept));
  }
  pending.clear();
  // The reply goes as soon as the files are committed: their cache files
  // are written after it (a reader who asks first gets the page rendered).
  refreshHTMLCachesLater(stored);
  // Every file was stored in the same state: drafts and documents in review
  // leave what readers are served alone. The announcement only marks the
  // indexes; their builders run on threads of their own.
  if (!stored.empty()) {
    DocumentState state = documentStateFor(c.action, c.audit);
    docs::announceDocumentWrite(nullptr, {state.status, state.audit});
  }
  const auto succeeded = static_cast<int64_t>(stored.size()) + already;
  replyToImport(w, r, c, t, succeeded, linePaths, lines, renamed, sizeRefusals);
}

}  // namespace tv::author
