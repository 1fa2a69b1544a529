#include "support/large_site_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/transaction.h"
#include "docs/publicid.h"
#include "security/password.h"
#include "support/wait_for.h"

namespace tvtest {

namespace {

// The fixed base of every seeded time (2024-05-01 08:30 UTC).
constexpr int64_t kBaseTime = 1714552200;
// Rows per insert statement: 17 bound values each, well below the
// placeholder limit of a prepared statement.
constexpr size_t kRowsPerInsert = 500;
// Rows per transaction (a whole number of inserts).
constexpr int64_t kRowsPerCommit = 10000;

// The title's first word of the Chinese pages; their text is Chinese.
constexpr const char* kChineseLabel = "集群";

struct Spec {
  std::string folder;  // below the directory ("big"; "" for the top level)
  std::string label;   // the title's first word
  int64_t count;
  int status, audit;  // the stored state
  bool byAdmin;
  std::string state;  // the work state it stands for ("" for public)
};

std::string members(const tv::Map& m) {
  std::string text = tv::json::encode(tv::Value(m));
  return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
}

tv::Value siteSettings() {
  return tv::Value::object({{"language", tv::Value::object({{"default", "en"},
                                                            {"available", tv::Value::list({"en", "zh-cn"})},
                                                            {"enable_switch", true}})}});
}

std::string hashPassword(const std::string& pass) {
  std::string h;
  if (!tv::security::HashPassword(pass, h).ok()) return "";
  return h;
}

}  // namespace

std::string SeededDocument::url() const {
  // The folders, then the public ID before the last segment.
  size_t last = slug.rfind('/');
  return "/" + slug.substr(0, last) + "/" + shortID + "/" + slug.substr(last + 1);
}

LargeSite* LargeSite::get() {
  static std::unique_ptr<LargeSite> site;
  static bool tried = false;
  static std::string why;
  if (!tried) {
    tried = true;
    std::unique_ptr<LargeSite> s(new LargeSite());
    if (s->open() && s->awaitTree()) site = std::move(s);
    else why = tv::testsupport::lastFixtureError();
  }
  if (!site) tv::testsupport::lastFixtureError() = why;
  return site.get();
}

LargeSite::~LargeSite() {
  // The server first: it holds connections to the database dropped next.
  server_.reset();
  if (db_) tv::ignoreError(db_->Close());
}

bool LargeSite::startServer(std::unique_ptr<TestServer>& s, const tv::Map& extra) const {
  s = std::make_unique<TestServer>();
  tv::Map m{{"database", databaseConfig(config_)}, {"admin", tv::Value::object({{"username", kAdminName}})}};
  for (const auto& [k, v] : extra) m[k] = v;
  s->writeConfig(members(m));
  s->writeFile("cache/site_settings.json", tv::json::encode(siteSettings()));
  s->markInstalled();
  if (!s->start()) {
    tv::testsupport::lastFixtureError() = "the server did not start: " + s->log();
    return false;
  }
  return true;
}

SeededDocument LargeSite::document(const std::string& slug) const {
  auto row = db()->GetRowPrepared("SELECT id, title, slug, short_id FROM tv_documents WHERE slug = ?", {slug});
  SeededDocument d;
  if (!row.ok() || !row.value) return d;
  d.id = tv::toInt64((*row.value)["id"]);
  d.title = (*row.value)["title"].asString();
  d.slug = (*row.value)["slug"].asString();
  d.shortID = (*row.value)["short_id"].asString();
  return d;
}

std::pair<int64_t, int64_t> LargeSite::workRange(const std::string& state) const {
  for (const auto& [name, range] : work_)
    if (name == state) return range;
  return {0, 0};
}

namespace {

// What changes the seeded rows; bump it with any change to the layout.
constexpr const char* kSeedVersion = "large-site-4";
constexpr int64_t kAdminID = 1, kWriterID = 2, kDirectoryID = 1, kProjectID = 1;

// The documents in id order; the small site has the same folders with a
// hundredth of their documents (at least one each), about 200 in all; the
// huge one adds the folders below to the large one's.
std::vector<Spec> layout(LargeSite::Size size = LargeSite::Size::Large) {
  const bool small = size == LargeSite::Size::Small;
  auto n = [small](int64_t count) { return small ? std::max<int64_t>(1, count / 100) : count; };
  auto pub = [&](std::string folder, std::string label, int64_t count) {
    return Spec{std::move(folder), std::move(label), n(count), 1, 1, false, ""};
  };
  auto work = [&](std::string label, int64_t count, int status, int audit, std::string state) {
    return Spec{"work", std::move(label), n(count), status, audit, false, std::move(state)};
  };
  std::vector<Spec> out = {
      pub("big", "Big", 4000),
      pub("large", "Large", 2500),
      pub("mid", "Mid", 2000),
      pub("small", "Small", 1000),
      pub("misc", "Misc", 135),
      pub("tens-a", "Tens-a", 40),
      pub("tens-b", "Tens-b", 25),
      pub("tens-c", "Tens-c", 12),
      pub("nest/a", "Nest-a", 15),
      pub("nest/a/b", "Nest-b", 10),
      pub("nest/c", "Nest-c", 8),
      pub("", "Top", 5),
      work("Draft", LargeSite::kWriterDrafts, 0, 1, "draft"),
      work("Review", LargeSite::kWriterInReview, 1, 0, "review"),
      work("Rejected", LargeSite::kWriterRejected, 1, 2, "rejected"),
      work("Recycled", LargeSite::kWriterRecycled, -1, 1, "recycled"),
      Spec{"admin-notes", "Admin", LargeSite::kAdminDocuments, 1, 1, true, ""},
  };
  // The administrator's wide folders: one of 8,000 and 80 folders of 100.
  out.push_back(Spec{"vast", "Vast", n(LargeSite::kVastDocuments), 1, 1, true, ""});
  for (int shelf = 1; shelf <= (small ? 8 : LargeSite::kShelves); ++shelf)
    out.push_back(Spec{fmt::format("shelves/s{:02d}", shelf), fmt::format("Shelf-{:02d}", shelf),
                       small ? 10 : LargeSite::kShelfDocuments, 1, 1, true, ""});
  if (size != LargeSite::Size::Huge) return out;
  // Five archive folders of 10,000, a handbook three levels deep (20 parts
  // of 5 chapters of 100), a reference of 12,000 and 2,000 Chinese pages.
  for (int year = 2020; year <= 2024; ++year)
    out.push_back(Spec{fmt::format("archive/y{}", year), fmt::format("Archive-{}", year), 10000, 1, 1, true, ""});
  for (int part = 1; part <= 20; ++part)
    for (int chapter = 1; chapter <= 5; ++chapter)
      out.push_back(Spec{fmt::format("handbook/part{:02d}/chapter{}", part, chapter),
                         fmt::format("Handbook-{:02d}-{}", part, chapter), 100, 1, 1, true, ""});
  out.push_back(Spec{"reference", "Reference", 12000, 1, 1, true, ""});
  out.push_back(Spec{"chinese", kChineseLabel, LargeSite::kChineseDocuments, 1, 1, true, ""});
  return out;
}

// The ids a folder's name reads as when it stands first in an address
// ("big" is also a short public ID): no document takes one, so that a
// folder's address never names a document.
const std::set<int64_t>& folderNameIDs() {
  static const std::set<int64_t> ids = [] {
    std::set<int64_t> out;
    for (const auto& s : layout(LargeSite::Size::Huge))
      for (const std::string& seg : tv::str::split(s.folder, "/"))
        if (auto id = tv::docs::ParseID(seg); seg.size() > 1 && id.ok() && id.value > 0) out.insert(id.value);
    return out;
  }();
  return ids;
}

// The id after id in seeding order.
int64_t nextID(int64_t id) {
  do ++id;
  while (folderNameIDs().count(id));
  return id;
}

std::string docName(const Spec& s, int64_t n) {
  return s.state.empty() ? fmt::format("p{:04d}", n) : fmt::format("{}-{:04d}", s.state, n);
}
std::string docSlug(const Spec& s, int64_t n) {
  return std::string(LargeSite::kDirectory) + "/" + (s.folder.empty() ? "" : s.folder + "/") + docName(s, n);
}
std::string docTitle(const Spec& s, int64_t n) { return fmt::format("{} page {:04d}", s.label, n); }

// The words of the seeded texts, the commonest first: a word's chance falls
// with its place (the cube of a uniform draw picks the place), so a few
// words stand in most documents and most words in few.
constexpr const char* kWords[] = {
    "the",        "and",          "to",        "of",         "a",           "in",          "is",        "for",
    "with",       "you",          "on",        "this",       "that",        "by",          "server",    "configuration",
    "install",    "file",         "page",      "user",       "document",    "set",         "can",       "run",
    "guide",      "default",      "directory", "option",     "command",     "service",     "network",   "value",
    "version",    "path",         "data",      "access",     "when",        "from",        "each",      "build",
    "start",      "update",       "error",     "log",        "database",    "cache",       "request",   "client",
    "folder",     "release",      "setting",   "account",    "project",     "template",    "example",   "output",
    "system",     "package",      "module",    "token",      "session",     "header",      "backup",    "restore",
    "index",      "query",        "schema",    "migration",  "proxy",       "certificate", "plugin",    "theme",
    "locale",     "encoding",     "timeout",   "upload",     "download",    "archive",     "mirror",    "cluster",
    "replica",    "shard",        "latency",   "throughput", "kernel",      "container",   "scheduler", "volume",
    "snapshot",   "quota",        "webhook",   "sitemap",    "crawler",     "markdown",    "heading",   "anchor",
    "footnote",   "glossary",     "changelog", "roadmap",    "deprecation", "rollback",    "checksum",  "signature",
    "keyring",    "firewall",     "gateway",   "tolerance",  "idempotent",  "heuristic",   "telemetry", "provenance",
    "quarantine", "orchestration"};
// The same for the Chinese pages, written without spaces between words.
constexpr const char* kChineseWords[] = {
    "的",   "是",   "在",   "和",   "使用", "可以", "需要", "通过", "进行", "配置", "服务", "节点", "集群",
    "容器", "调度", "部署", "网络", "存储", "安装", "文档", "用户", "管理", "系统", "数据", "接口", "应用",
    "版本", "日志", "监控", "权限", "镜像", "命令", "参数", "资源", "访问", "策略", "证书", "备份", "升级",
    "回滚", "负载", "均衡", "副本", "分片", "延迟", "吞吐", "内核", "卷",   "快照", "配额"};

// A deterministic generator for the seeded texts.
struct Draw {
  uint64_t state;
  uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  template <size_t N>
  const char* word(const char* const (&words)[N]) {
    const double u = unit();
    return words[std::min<size_t>(N - 1, static_cast<size_t>(u * u * u * N))];
  }
  // One of kRareTerms made-up terms ("vorkalin"), each in a few hundred of
  // the huge site's documents.
  std::string rareTerm() {
    static constexpr const char* kSyllables[] = {"ka",  "lo",  "vi",  "ren", "tas", "mor", "quel", "dun",
                                                 "fir", "zan", "pel", "sor", "gim", "tho", "bex",  "nur"};
    uint64_t n = next() % kRareTerms;
    std::string out;
    for (int i = 0; i < 3; ++i, n /= 16) out += kSyllables[n % 16];
    return out + "in";
  }
  static constexpr uint64_t kRareTerms = 4096;
};

// Paragraphs of sentences of drawn words, about bytes long.
std::string prose(int64_t id, size_t bytes, bool chinese) {
  Draw d{static_cast<uint64_t>(id) * 7919u};
  std::string out;
  while (out.size() < bytes) {
    const int words = 6 + static_cast<int>(d.next() % 14);
    std::string sentence;
    for (int i = 0; i < words; ++i) {
      if (chinese) {
        sentence += d.word(kChineseWords);
        if (i + 1 < words && d.next() % 7 == 0) sentence += "，";
      } else {
        if (i) sentence += ' ';
        // Most words from the list, one in twenty a rare term.
        if (d.next() % 20 == 0) sentence += d.rareTerm();
        else sentence += d.word(kWords);
      }
    }
    if (!chinese && !sentence.empty()) sentence[0] = static_cast<char>(std::toupper(sentence[0]));
    out += sentence + (chinese ? "。" : ". ");
    if (d.next() % 5 == 0) out += "\n\n";
  }
  return out;
}

// A session token of the shared database: every process signs in with the
// same one, so no process replaces another's.
std::string tokenFor(const std::string& key, const std::string& who) {
  return tv::crypto::sha256Hex(key + "/" + who).substr(0, 44);
}
constexpr int64_t kTokenExpiry = 4102444800;  // 2100-01-01

// An exclusive lock on a file, released when the object goes.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

bool LargeSite::open() {
  auto fail = [](const std::string& why) {
    tv::testsupport::lastFixtureError() = why;
    return false;
  };
  tv::testsupport::MySQLTestEnv env = tv::testsupport::MySQLTestEnv::fromEnv();
  if (!env.present) return fail("TOLVEX_TEST_MYSQL_* not set");
  std::string schema;
  if (tv::Error e = tv::fs::readFile("install/database.sql", schema); !e.ok()) return fail(e.message());
  const std::string key = tv::crypto::md5Hex(schema + "\n" + kSeedVersion).substr(0, 16);
  const std::string name = "tvt_largesite_" + key;

  // One process seeds; the others wait here and then find the database.
  FileLock lock("/tmp/" + name + ".lock");
  if (!lock.held()) return fail("cannot lock /tmp/" + name + ".lock");

  auto admin = tv::db::OpenDatabase(env.config(""));
  if (!admin.ok()) return fail(admin.err.message());
  auto ready = admin.value->GetOnePrepared(
      "SELECT config_value FROM `" + name + "`.tv_config WHERE config_key = 'large_site_seed'", {});
  bool seeded = ready.ok() && ready.value.isString() && ready.value.asString() == key;
  config_ = env.config(name);
  if (!seeded) {
    auto raw = admin.value->GetDB();
    if (!raw) return fail("no raw pool");
    tv::ignoreError(raw->Exec("DROP DATABASE IF EXISTS `" + name + "`"));
    if (auto r = raw->Exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"); !r.ok())
      return fail(r.err.message());
  }
  tv::ignoreError(admin.value->Close());
  auto opened = tv::db::OpenDatabase(config_);
  if (!opened.ok()) return fail(opened.err.message());
  db_ = opened.value;
  if (!seeded) {
    if (tv::Error e = tv::testsupport::applySchemaScript(*db_, schema, true); !e.ok()) return fail(e.message());
    if (!seed(db_, key)) return false;
  }
  describe(key);
  // Started under the lock: the first start applies the migrations, which
  // two servers must not do at once.
  return startServer(server_);
}

// The server builds the directory's tree once started and serves readers
// an empty one until then: the site is ready when its big folder is there.
// Waited for outside the seeding lock, so that servers build theirs at once.
bool LargeSite::awaitTree() {
  int64_t big = 0;
  for (const Spec& s : layout())
    if (s.folder == "big") big += s.count;
  ::testing::AssertionResult built = waitUntil("the big folder in the reader's tree", [&] {
    tv::Value v;
    HttpResponse r = server_->get("/api/docs/filesystem/tree?directory=guide&subpath=big&limit=1");
    return tv::json::parse(r.body, v) && v.get("total") == tv::Value(big);
  });
  if (!built) tv::testsupport::lastFixtureError() = built.message() + std::string(": ") + server_->log();
  return static_cast<bool>(built);
}

void LargeSite::describe(const std::string& key) {
  directoryID_ = kDirectoryID;
  projectID_ = kProjectID;
  writer_ = {kWriterID, tokenFor(key, kWriterName), std::to_string(kWriterID), kWriterName};
  admin_ = {kAdminID, tokenFor(key, kAdminName), std::to_string(kAdminID), kAdminName};
  int64_t id = 0;
  for (const auto& s : layout()) {
    int64_t first = nextID(id);
    if (s.folder == "big") {
      auto at = [&](int64_t n) {
        return SeededDocument{first + n - 1, docTitle(s, n), docSlug(s, n), tv::docs::EncodeID(first + n - 1)};
      };
      bigFirst_ = at(1);
      bigMiddle_ = at(2000);
      bigLast_ = at(4000);
    }
    for (int64_t n = 0; n < s.count; ++n) id = nextID(id);
    if (!s.state.empty()) work_.push_back({s.state, {first, id}});
    else if (!s.byAdmin)
      folders_.push_back({std::string(kDirectory) + (s.folder.empty() ? "" : "/" + s.folder), s.count});
  }
}

bool LargeSite::seed(const tv::db::DatabasePtr& d, const std::string& key) { return seedRows(d, key, Size::Large); }

bool LargeSite::seedInto(const tv::db::DatabasePtr& d, bool small) {
  return seedInto(d, small ? Size::Small : Size::Large);
}

bool LargeSite::seedInto(const tv::db::DatabasePtr& d, Size size) { return seedRows(d, "in-process", size); }

LargeSite::Seeded& LargeSite::seededDatabase(const std::string& suite, bool small) {
  static std::map<bool, Seeded> sites;
  Seeded& s = sites[small];
  if (!s.db) {
    s.db = tv::testsupport::MySQLTestDatabase::Create(suite + (small ? "_small" : "_large"));
    s.ok = s.db && seedInto(s.db->db(), small);
  }
  return s;
}

int64_t LargeSite::documentCount(bool small) { return documentCount(small ? Size::Small : Size::Large); }

int64_t LargeSite::documentCount(Size size) {
  int64_t n = 0;
  for (const auto& s : layout(size)) n += s.count;
  return n;
}

bool LargeSite::seedRows(const tv::db::DatabasePtr& d, const std::string& key, Size size) {
  auto fail = [](const std::string& why) {
    tv::testsupport::lastFixtureError() = why;
    return false;
  };
  std::string writerHash = hashPassword(kWriterPassword), adminHash = hashPassword(kAdminPassword);
  if (writerHash.empty() || adminHash.empty()) return fail("password hashing failed");

  auto tx = tv::db::Transaction::Begin(d);
  if (!tx.ok()) return fail(tx.err.message());
  tv::Error failed;
  auto run = [&](const std::string& sql, const tv::db::Args& args) {
    if (!failed.ok()) return;
    if (auto r = tx.value.Exec(sql, args); !r.ok()) failed = r.err;
  };
  // The rows go in transactions of kRowsPerCommit: one transaction of all
  // the huge site's texts would outgrow a small server's redo log.
  auto commitAndGoOn = [&] {
    if (!failed.ok()) return;
    if (tv::Error e = tx.value.Commit(); !e.ok()) {
      failed = e;
      return;
    }
    tx = tv::db::Transaction::Begin(d);
    if (!tx.ok()) failed = tx.err;
  };
  run("DELETE FROM tv_config WHERE config_key = 'enable_content_audit'", {});
  run("INSERT INTO tv_config (config_key, config_value) VALUES ('enable_content_audit', '1')", {});
  run("INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, "
      "project_id, created_at, updated_at) VALUES (?, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, ?, ?, ?)",
      {kDirectoryID, kProjectID, kBaseTime, kBaseTime});
  run("INSERT INTO tv_projects (id, user_id, name, slug, visibility, category_type, directory_id, status, "
      "audit_status, created_at, updated_at) VALUES (?, 0, 'Guide', 'guide', 'public', 0, ?, 1, 1, ?, ?)",
      {kProjectID, kDirectoryID, kBaseTime, kBaseTime});
  const std::string users =
      "INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, "
      "token_expire_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?)";
  run(users, {kAdminID, kAdminName, "Site Admin", adminHash, "admin@example.com", 1, kBaseTime,
              tv::crypto::sha256Hex(tokenFor(key, kAdminName)), kTokenExpiry});
  run(users, {kWriterID, kWriterName, "Wren Writer", writerHash, "writer@example.com", 4, kBaseTime,
              tv::crypto::sha256Hex(tokenFor(key, kWriterName)), kTokenExpiry});

  const std::string insertHead =
      "INSERT INTO tv_documents (id, project_id, title, slug, short_id, content, content_md, description, file_hash, "
      "status, audit_status, reject_reason, author_id, author_name, published_at, created_at, updated_at) VALUES ";
  const std::string rowMarks = "(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
  std::string sql;
  tv::db::Args args;
  size_t rows = 0;
  auto flush = [&] {
    if (rows > 0) run(sql, args);
    sql.clear();
    args.clear();
    rows = 0;
  };
  int64_t id = 0, written = 0;
  for (const auto& s : layout(size)) {
    for (int64_t n = 1; n <= s.count; ++n) {
      id = nextID(id);
      std::string title = docTitle(s, n);
      // The huge site's pages are longer: 0.3 to 2.3 KB of words each.
      Draw length{static_cast<uint64_t>(id)};
      const size_t bytes = size == Size::Huge ? 300 + length.next() % 2000 : 150 + length.next() % 350;
      std::string text = fmt::format("# {}\n\nThe page {} of {}, seeded for a large site.\n\n{}\n", title, n,
                                     s.folder.empty() ? std::string(kDirectory) : s.folder,
                                     prose(id, bytes, s.label == kChineseLabel));
      int64_t at = kBaseTime + id;
      sql += rows ? "," + rowMarks : insertHead + rowMarks;
      args.insert(args.end(),
                  {tv::Value(id), tv::Value(kProjectID), tv::Value(title), tv::Value(docSlug(s, n)),
                   tv::Value(tv::docs::EncodeID(id)), tv::Value(text), tv::Value(text), tv::Value(std::string()),
                   tv::Value(tv::crypto::md5Hex(text)), tv::Value(s.status), tv::Value(s.audit),
                   s.audit == 2 ? tv::Value("Needs sources.") : tv::Value(),
                   tv::Value(s.byAdmin ? kAdminID : kWriterID), tv::Value(s.byAdmin ? "Site Admin" : "Wren Writer"),
                   tv::Value(s.status == 1 ? at : int64_t{0}), tv::Value(at), tv::Value(at)});
      if (++rows == kRowsPerInsert) flush();
      if (++written % kRowsPerCommit == 0) commitAndGoOn();
    }
  }
  flush();
  run("UPDATE tv_directories SET document_count = ? WHERE id = ?", {documentCount(size), kDirectoryID});
  // Last, in the last transaction: the database counts as seeded only whole.
  run("INSERT INTO tv_config (config_key, config_value) VALUES ('large_site_seed', ?)", {key});
  if (!failed.ok()) return fail("seeding the large site failed: " + failed.message());
  if (tv::Error e = tx.value.Commit(); !e.ok()) return fail("seeding the large site failed: " + e.message());
  // The optimizer's statistics of the new rows now, as a site's own would
  // be after its documents came in (they are otherwise renewed a while
  // after a bulk insert).
  if (d->dialect() == tv::db::Dialect::MySQL) {
    if (auto r = d->GetAllPrepared("ANALYZE TABLE tv_documents, tv_projects, tv_directories", {}); !r.ok())
      return fail("analyzing the large site failed: " + r.err.message());
  }
  return true;
}

Session LargeSite::sessionOf(bool admin) {
  const std::string key = "in-process";
  return admin ? Session{kAdminID, tokenFor(key, kAdminName), std::to_string(kAdminID), kAdminName}
               : Session{kWriterID, tokenFor(key, kWriterName), std::to_string(kWriterID), kWriterName};
}

}  // namespace tvtest
