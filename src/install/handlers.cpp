/*
 * Serves the install wizard's JSON API: it shows the stored database choice, tests and saves it,
 * imports the schema, and finally creates the admin account and the install lock. Each handler
 * checks the method, then whether the system is installed, then the setup token. The steps are
 * tied together by files: the config check can write config.json, and the import and the
 * completion read their database section from it. The completion also expects the tables the
 * import created. Import and completion share one mutex and test for the install again once they
 * hold it.
 */
#include "install/handlers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "db/migrations.h"
#include "http/reply.h"
#include "i18n/install.h"
#include "install/lang.h"
#include "install/restart.h"
#include "install/rules.h"
#include "install/state.h"
#include "install/store.h"
#include "install/token.h"
#include "security/password.h"
#include "session/clientip.h"

namespace tv::install {

namespace {

constexpr const char* kConfigPath = "config.json";
// Used twice: the import runs this script, and the completion reads it to learn which tables must
// exist. Both paths are relative, so the process must run in its install directory.
constexpr const char* kSchemaScriptPath = "./install/database.sql";
// The directory cache of install mode has no database behind it; the first
// normal start must build it from the database instead of reading it.
constexpr const char* kDirectoryCachePath = "./cache/directories.json";

// The import and the completion run one at a time: two imports at once would
// drop each other's tables.
std::mutex g_changeMu;

// The status defaults to 200 for failures as well, so a client has to look at "success" and not at
// the status alone.
void reply(W& w, const Value& body, int status = 200) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  w.write(json::encodeReply(body));
}

bool methodNotAllowed(W& w) {
  http::error(w, "Method not allowed", 405);
  return true;
}

// Only ENOENT counts as missing. A file that cannot be reached for another reason, such as
// permissions, gives false, and HandleCheckConfig then reports an error instead of starting from
// defaults.
bool configMissing() {
  struct stat st;
  return ::stat(kConfigPath, &st) != 0 && errno == ENOENT;
}

// The installed refusal: any lock that can be examined, and any lock whose
// state cannot be known, means the system is installed.
bool rejectInstallMutationIfInstalled(W& w) {
  // False means the request may go on. True means the 403 has been written and the caller must
  // return at once, or a second reply would follow.
  if (!IsInstalled()) return false;
  reply(w,
        Value::object({{"success", false},
                       {"error_code", 403},
                       {"message", "System is already installed. Install APIs are disabled."}}),
        403);
  return true;
}

// The changing APIs answer only the holder of the setup token.
bool rejectWithoutSetupToken(W& w, R& r) {
  // The result reads as in the check above: true means already answered.
  if (SetupTokenMatches(r.header.get(kSetupTokenHeader))) return false;
  reply(w,
        Value::object({{"success", false},
                       {"error_code", 403},
                       {"message",
                        "Setup token missing or wrong. Open the install address printed in the server log "
                        "(/install?token=...) or enter the token shown there."}}),
        403);
  return true;
}

// Opens a connection and closes it again, purely as a test. db is taken by value, so normalizing
// it does not change the caller's configuration. name is set only on success.
Error probeInstallMySQL(core::DatabaseConfig db, std::string& name) {
  normalizeInstallDatabase(db);
  if (!isMySQLDatabase(db.type)) return Error::make("database type must be mysql");
  auto opened = db::OpenDatabase(db);
  if (!opened.ok()) return opened.err;
  ignoreError(opened.value->Close());
  name = db.database;
  return {};
}

// The database section of config.json as the import and the completion read
// it; on failure the reply has been written.
bool readDatabaseSection(W& w, core::DatabaseConfig& db, bool withRecords) {
  // Returns false so that a check can reply and leave in one statement. withRecords adds an empty
  // sql_records list, which keeps that field present in the import's failure replies.
  auto fail = [&](const std::string& message, const std::string* error) {
    Value v = Value::object({{"success", false}, {"message", message}});
    if (error) v["error"] = *error;
    if (withRecords) v["sql_records"] = Value(List{});
    reply(w, v);
    return false;
  };
  std::string text;
  if (Error e = fs::readFile(kConfigPath, text); !e.ok()) {
    return fail("Failed to read config file. Please configure config.json first.", &e.message());
  }
  if (Error e = decodeDatabaseSection(text, db); !e.ok()) return fail("Failed to parse config file", &e.message());
  // Defaults are filled in before the checks below, so those judge the values that will really be
  // used.
  fillImportDefaults(db);
  if (db.type.empty()) return fail("Database type not configured. Please configure config.json first.", nullptr);
  if (!isMySQLDatabase(db.type)) return fail("This system only supports MySQL. Current type: " + db.type, nullptr);
  // The prefix is later handed to the table drop, the import and the admin insert, so it is
  // refused here, before any of them sees it.
  if (!isSafeTablePrefix(db.prefix)) {
    std::string err = "database.prefix may hold only letters, digits and _";
    return fail("Failed to parse config file", &err);
  }
  return true;
}

// A text of the install bundle in the request's language.
std::string installText(R& r, std::string_view key, std::string_view fallback) {
  return i18n::InstallTr(ResolveInstallLang(r), key, fallback);
}

// The refusal text of a password rule, in the request's language.
std::string passwordRuleText(R& r, security::PasswordProblem p) {
  switch (p) {
    case security::PasswordProblem::TooShort:
      return installText(r, "password.too_short", "The password must be at least 6 characters.");
    case security::PasswordProblem::TooLong:
      return installText(r, "password.too_long", "The password is too long (at most 72 bytes).");
    case security::PasswordProblem::TooWeak:
      return installText(r, "password.too_weak", "This password is too easy to guess, please choose a safer one.");
    // Listed instead of a default label, so a compiler that warns about unhandled enum values can
    // point out a newly added problem. HandleInstall asks for a text only when there is one.
    case security::PasswordProblem::None: break;
  }
  return "";
}

// The separator goes before each name but the first: "a" and "b" give "a, b", and an empty list
// gives "".
std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Value recordsValue(const std::vector<std::string>& records) {
  List l;
  for (const auto& s : records) l.emplace_back(s);
  return Value(std::move(l));
}

}  // namespace

// Tries the sources in turn: the request body, Origin, Referer, then the host the request was sent
// to. A candidate that normalizes to nothing does not end the search but passes it on to the next.
// The result is empty when no source yields a usable URL.
std::string ResolveInstallSiteURL(const R& r, std::string_view fromBody) {
  if (auto u = NormalizeInstallSiteURL(fromBody); !u.empty()) return u;
  const std::string originHeader = r.header.get("Origin"), refererHeader = r.header.get("Referer");
  if (auto origin = str::trimSpace(originHeader); !origin.empty()) {
    if (auto u = NormalizeInstallSiteURL(std::string(origin) + "/"); !u.empty()) return u;
  }
  if (auto ref = str::trimSpace(refererHeader); !ref.empty()) {
    url::URL parsed;
    if (url::parse(ref, parsed) && !parsed.scheme.empty() && !parsed.host.empty()) {
      // Only scheme and host are kept. The path and query of the Referer are dropped, and with
      // them a setup token carried in the install address.
      if (auto u = NormalizeInstallSiteURL(parsed.scheme + "://" + parsed.host + "/"); !u.empty()) return u;
    }
  }
  // Forwarding headers count only from a trusted proxy.
  const bool proxied = session::isTrustedProxy(session::splitRemoteHost(r.remoteAddr));
  // TLS on this connection is enough by itself. Otherwise the forwarded protocol must come through
  // a trusted proxy and equal "https" in any letter case; everything else counts as http.
  std::string scheme =
      (r.tls || (proxied && str::asciiLower(r.header.get("X-Forwarded-Proto")) == "https")) ? "https" : "http";
  std::string host;
  if (std::string fwd = r.header.get("X-Forwarded-Host"); proxied && !str::trimSpace(fwd).empty()) {
    // The header may hold a list from several proxies; the first entry is taken, so "a, b" gives
    // "a".
    host = std::string(str::trimSpace(str::split(fwd, ",").front()));
  } else {
    host = std::string(str::trimSpace(r.host));
  }
  if (host.empty()) return "";
  return NormalizeInstallSiteURL(scheme + "://" + host + "/");
}

namespace {

Error saveAdminConfigToFile(std::string_view username, std::string_view siteURL) {
  core::ConfigPtr loaded;
  if (Error e = core::LoadConfig(kConfigPath, &loaded); !e.ok()) return errorf("load config: {}", e.message());
  // The edits go into a copy, so the loaded configuration object itself stays unchanged until the
  // saved file is read again.
  core::Config cfg = *loaded;
  std::string name(str::trimSpace(username));
  if (name.empty()) return Error::make("empty admin username");
  cfg.admin.username = name;
  log::info("[install] admin.username={}", name);
  // A site URL that normalizes to nothing leaves the stored one in place.
  if (auto u = NormalizeInstallSiteURL(siteURL); !u.empty()) {
    cfg.admin.site_url = u;
    log::info("[install] site_url={}", u);
  }
  // Set on each call, so a secret already in the file is replaced, also when the completion is
  // repeated. The log line below gives only its length.
  cfg.token.secret = newTokenSecret();
  // Zero or a negative lifetime becomes 3600, while a stored 7200 is kept.
  if (cfg.token.expire <= 0) cfg.token.expire = 3600;
  std::string locale(str::trimSpace(core::GetDefaultLocale()));
  cfg.language.default_lang = locale.empty() ? "en" : locale;
  log::info("[install] generated new token secret (length: {})", cfg.token.secret.size());
  // Two saves, then a reload. Each returns on failure without undoing the earlier ones, so after
  // an error the file may already hold the new core values.
  if (Error e = core::SaveCoreConfig(cfg); !e.ok()) return e;
  if (Error e = core::SaveSiteSettings(cfg); !e.ok()) return e;
  if (Error e = core::LoadConfig(kConfigPath); !e.ok()) return errorf("reload config: {}", e.message());
  return {};
}

// Writing the lock is the deciding step. A failure up to that point is returned and the install
// stays open. After it the system counts as installed, so the clean-up and the remaining steps do
// not turn the result into a failure; stamping and the restart flag only log their errors.
Error createInstallLock() {
  if (Error e = fs::mkdirAll(kCacheDir, 0755); !e.ok())
    return errorf("failed to create cache directory: {}", e.message());
  // Written atomically, so a reader finds either no lock or a complete one.
  if (Error e = fs::writeFileAtomic(kInstallLockPath, installLockBody(), 0644); !e.ok()) return e;
  // The setup token ends with the install.
  RemoveSetupToken();
  ::unlink(kDirectoryCachePath);
  if (Error e = db::StampAllSchemaMigrations(); !e.ok())
    log::info("[install] stamp schema migrations: {}", e.message());
  if (Error e = MarkNeedRestart(); !e.ok()) log::info("[install] failed to write need_restart flag: {}", e.message());
  return {};
}

}  // namespace

void HandleInstallDatabaseOptions(W& w, R& r) {
  if (r.method != "GET") return (void)methodNotAllowed(w);
  if (rejectInstallMutationIfInstalled(w)) return;
  if (rejectWithoutSetupToken(w, r)) return;
  core::ConfigPtr loaded;
  core::DatabaseConfig db;
  bool hasPassword = false;
  // A configuration that cannot be loaded is no error here: the form is filled with the defaults
  // instead.
  if (core::LoadConfig(kConfigPath, &loaded).ok() && loaded) {
    db = loaded->database;
    normalizeInstallDatabase(db);
    // The password itself is not sent back. The client learns only whether a non-blank one is
    // stored.
    hasPassword = !str::trimSpace(db.password).empty();
  } else {
    db = defaultInstallConfig().database;
  }
  reply(w, Value::object({{"success", true},
                          {"database_type", "mysql"},
                          {"mysql", Value::object({{"host", db.host},
                                                   {"port", db.port},
                                                   {"user", db.user},
                                                   {"database", db.database},
                                                   {"has_password", hasPassword}})}}));
}

// A GET tests the stored configuration. A POST with a JSON body first merges that body into it and
// saves the result, then tests it. A POST with another content type tests the stored configuration
// like a GET.
void HandleCheckConfig(W& w, R& r) {
  const bool post = r.method == "POST";
  if (!post && r.method != "GET") return (void)methodNotAllowed(w);
  if (rejectInstallMutationIfInstalled(w)) return;
  // A GET shows the stored database choice too (its name, its errors).
  if (rejectWithoutSetupToken(w, r)) return;

  core::ConfigPtr loaded;
  core::Config cfg;
  if (Error e = core::LoadConfig(kConfigPath, &loaded); e.ok() && loaded) {
    cfg = *loaded;
  } else if (post && configMissing()) {
    // Defaults are used only for a POST with no file at all. An existing file that fails to load
    // is reported below, so the save further down cannot overwrite it with defaults.
    cfg = defaultInstallConfig();
  } else {
    reply(w, Value::object({{"success", false},
                            {"message", "Failed to read config file"},
                            {"error", e.ok() ? std::string("no configuration") : e.message()},
                            {"config_missing", configMissing()}}));
    return;
  }

  // A substring test, so "application/json; charset=utf-8" is accepted too.
  if (post && str::contains(str::asciiLower(r.header.get("Content-Type")), "application/json")) {
    InstallDBBody body;
    if (Error e = decodeInstallDBBody(r.body, body); !e.ok()) {
      reply(w,
            Value::object({{"success", false}, {"message", "Failed to save database choice"}, {"error", e.message()}}));
      return;
    }
    mergeInstallDatabase(cfg.database, body);
    // Saved before the connection is tried. A choice that fails the test therefore stays in
    // config.json, and a later GET tests the same values again.
    if (Error e = core::SaveCoreConfig(cfg); !e.ok()) {
      reply(w,
            Value::object({{"success", false}, {"message", "Failed to save database choice"}, {"error", e.message()}}));
      return;
    }
  }

  // An empty type is read as "mysql", so a configuration that names no type goes on to the
  // connection test.
  if (!isMySQLDatabase(cfg.database.type.empty() ? "mysql" : cfg.database.type)) {
    reply(w, Value::object({{"success", false},
                            {"message", "This system only supports MySQL"},
                            {"error", "database type must be mysql"},
                            {"config_missing", false}}));
    return;
  }
  std::string name;
  if (Error e = probeInstallMySQL(cfg.database, name); !e.ok()) {
    reply(w, Value::object({{"success", false},
                            {"message", "Database connection failed"},
                            {"error", e.message()},
                            {"config_missing", false}}));
    return;
  }
  reply(w, Value::object({{"success", true},
                          {"message", "MySQL configuration OK, connection successful"},
                          {"database_type", "MySQL"},
                          {"database_name", name}}));
}

// Resets the existing tables and runs the schema script, so it can be repeated until the install
// is complete, each time starting over.
void HandleImportDatabase(W& w, R& r) {
  if (r.method != "POST") return (void)methodNotAllowed(w);
  if (rejectInstallMutationIfInstalled(w)) return;
  if (rejectWithoutSetupToken(w, r)) return;

  std::lock_guard serial(g_changeMu);
  // Asked again under the lock. A request that waited here while another one completed the install
  // would otherwise drop the tables of a finished system.
  if (rejectInstallMutationIfInstalled(w)) return;
  core::DatabaseConfig dbc;
  if (!readDatabaseSection(w, dbc, true)) return;
  auto opened = db::OpenDatabase(dbc);
  if (!opened.ok()) {
    reply(w, Value::object({{"success", false},
                            {"message", "Database connection failed"},
                            {"error", opened.err.message()},
                            {"sql_records", Value(List{})}}));
    return;
  }
  db::DatabasePtr database = opened.value;
  std::vector<std::string> records;
  Value result;
  {
    // The lease lives in this block so that it is given back before the database is closed below.
    // The drop and the import run on the same leased connection.
    auto raw = database->GetDB();
    // A null handle is turned into a failed result, so a closed database and a failed lease share
    // one error branch.
    auto lease = raw ? raw->Acquire() : Result<db::RawConnectionLease>{nullptr, Error::make("database closed")};
    if (!lease.ok()) {
      result = Value::object({{"success", false},
                              {"message", "Database connection failed"},
                              {"error", lease.err.message()},
                              {"sql_records", Value(List{})}});
    } else {
      db::RawConnection& conn = *lease.value;
      log::info("Checking existing MySQL tables in database: {}", dbc.database);
      // Has to succeed before the script runs. On failure the import is not started, and the reply
      // carries an empty record list.
      if (Error e = dropAllMySQLTables(conn, dbc.database, dbc.prefix); !e.ok()) {
        result = Value::object({{"success", false},
                                {"message", "Failed to reset existing database tables"},
                                {"error", e.message()},
                                {"sql_records", Value(List{})}});
      } else {
        log::info("========== Database initialization started ==========");
        log::info("Database type: MySQL");
        // records is filled as the script runs, so the failure reply can also show how far the
        // import came.
        Error imported = initDatabaseWithRecords(conn, dbc.database, kSchemaScriptPath, dbc.prefix, records);
        log::info("Database initialization done, SQL records: {}", records.size());
        if (!imported.ok()) {
          log::info("Database initialization failed: {}", imported.message());
          log::info("SQL records executed: {}", records.size());
          result = Value::object({{"success", false},
                                  {"message", "Database schema import failed, installation aborted"},
                                  {"error", imported.message()},
                                  {"sql_records", recordsValue(records)}});
        } else {
          result = Value::object({{"success", true},
                                  {"message", "Database schema imported successfully"},
                                  {"sql_records", recordsValue(records)}});
        }
      }
    }
  }
  ignoreError(database->Close());
  // The branches above only fill result; the one reply is sent after the connection is closed.
  reply(w, result);
}

// The order of steps matters. Input, schema and name checks come before the first write; then the
// admin row, the configuration and, last, the lock. An error before the lock leaves the install
// open, so the request can be sent again. Refusals through fail have status 200, including the one
// for an installed system.
void HandleInstall(W& w, R& r) {
  if (r.method != "POST") return (void)methodNotAllowed(w);
  auto fail = [&](const std::string& message, const std::string* error = nullptr) {
    Value v = Value::object({{"success", false}, {"message", message}});
    if (error) v["error"] = *error;
    reply(w, v);
  };
  const char* installed = "System is already installed. To reinstall, remove ./cache/install.lock first.";
  if (IsInstalled()) return fail(installed);
  if (rejectWithoutSetupToken(w, r)) return;
  std::lock_guard serial(g_changeMu);
  // Of two completions sent together the second waits at the mutex. This test stops it from adding
  // another admin once the first has finished.
  if (IsInstalled()) return fail(installed);

  InstallAdminBody body;
  if (Error e = decodeInstallAdminBody(r.body, body); !e.ok()) return fail("Invalid request parameters", &e.message());
  // Only the name is trimmed, so a name of nothing but spaces counts as empty. Password and
  // address are used exactly as sent.
  const std::string username(str::trimSpace(body.admin_username));
  if (username.empty() || body.admin_password.empty() || body.admin_email.empty()) {
    return fail("Admin information is incomplete");
  }
  // The name goes into the database, config.json and log lines; the address
  // into the database.
  if (hasControlCharacters(username)) {
    return fail(installText(r, "admin.username_control",
                            "The user name must not contain control characters such as line breaks."));
  }
  if (hasControlCharacters(body.admin_email)) {
    return fail(installText(r, "admin.email_control",
                            "The e-mail address must not contain control characters such as line breaks."));
  }
  if (auto problem = security::checkPassword(body.admin_password); problem != security::PasswordProblem::None) {
    return fail(passwordRuleText(r, problem));
  }
  // bcrypt would read such a password only up to the NUL.
  if (body.admin_password.find('\0') != std::string::npos) {
    return fail(installText(r, "password.nul", "The password must not contain a NUL character."));
  }

  core::DatabaseConfig dbc;
  if (!readDatabaseSection(w, dbc, false)) return;
  auto opened = db::OpenDatabase(dbc);
  if (!opened.ok()) return fail("Database connection failed", &opened.err.message());
  db::DatabasePtr database = opened.value;
  // Closes the connection on each return below. Once SetDB has made this handle the current one
  // the comparison matches and it stays open for the running process, even if writing the lock
  // then fails.
  struct CloseOnExit {
    db::DatabasePtr db;
    ~CloseOnExit() {
      if (db::GetDB() != db) ignoreError(db->Close());
    }
  } closer{database};

  // Only a complete schema is installed: every table the script creates,
  // under the configured prefix.
  auto expected = schemaScriptTables(kSchemaScriptPath, dbc.prefix);
  if (!expected.ok()) return fail("Database schema could not be checked", &expected.err.message());
  // A list of the absent tables comes back, and it must be empty to go on. With three tables in
  // the script and two in the database, the reply names the third.
  auto missing = missingTables(*database, dbc.database, expected.value);
  if (!missing.ok()) return fail("Database schema could not be checked", &missing.err.message());
  if (!missing.value.empty()) {
    List names;
    for (const auto& n : missing.value) names.emplace_back(n);
    reply(w, Value::object({{"success", false},
                            {"message", "Database tables are missing. Run the table import again."},
                            {"error", "missing tables: " + joinNames(missing.value)},
                            {"missing_tables", Value(std::move(names))}}));
    return;
  }

  // Tested before hashing, since bcrypt is slow by design and a taken name needs no hash.
  if (adminNameTaken(*database, dbc.prefix, username)) return fail("Admin username already exists");
  std::string hash;
  if (Error e = security::HashPassword(body.admin_password, hash); !e.ok()) {
    return fail("Failed to hash admin password", &e.message());
  }
  // The values are positional and must follow the field order of NewAdmin: name, address, password
  // hash, client address, time in Unix seconds. The plain password does not go in.
  NewAdmin admin{username, body.admin_email, hash, session::getClientIP(r), static_cast<int64_t>(std::time(nullptr))};
  auto inserted = insertAdmin(*database, dbc.prefix, admin);
  if (!inserted.ok()) return fail("Failed to create admin account", &inserted.err.message());

  // May be empty. The configuration then keeps its stored site URL, while the reply shows the
  // empty text.
  const std::string siteURL = ResolveInstallSiteURL(r, body.site_url);
  // Nothing here takes the inserted admin row back, so this failure has its own message, built
  // from the user name.
  if (Error e = saveAdminConfigToFile(username, siteURL); !e.ok()) {
    return fail(adminConfigFailureText(username), &e.message());
  }
  // The migration stamps go through the current handle: this connection.
  db::SetDB(database);
  if (Error e = createInstallLock(); !e.ok()) return fail("Failed to create install lock file", &e.message());

  // Called once the lock exists and before the reply is built, because the reply tells the client
  // whether a restart will follow by itself.
  const bool autoRestart = ScheduleInstallSelfRestart();
  reply(w,
        Value::object(
            {{"success", true},
             {"message", autoRestart ? "安装成功。请记下管理员帐号与密码；服务就绪后点击「进入首页」（不会自动跳转）。"
                                     : "Installation completed successfully."},
             {"data", Value::object({{"user_id", inserted.value},
                                     {"username", username},
                                     {"email", body.admin_email},
                                     {"database_type", "MySQL"},
                                     {"database_name", dbc.database},
                                     {"site_url", siteURL},
                                     {"auto_restart", autoRestart}})}}));
}

}  // namespace tv::install
