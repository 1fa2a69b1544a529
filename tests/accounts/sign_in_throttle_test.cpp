// The sign-in throttle seen through both sign-in forms (the common page and
// the console) on a SQLite database, over a moved clock: whatever an attacker
// does from K addresses, the owner's right password from an address of their
// own still signs in after one or two typos.
//
// The attacker's wrong passwords go straight through the throttle, with the
// keys the forms use, so that a thousand of them cost no password hashes; the
// owner's attempts are real posts to the forms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "accounts/admin_log.h"
#include "accounts/captcha.h"
#include "accounts/handlers.h"
#include "accounts/login_throttle.h"
#include "admin/console.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "db/database.h"
#include "security/password.h"

namespace acc = tv::accounts;

namespace {

constexpr const char* kAdminName = "siteadmin";
constexpr const char* kOwnerPassword = "Owner#Pass1";

enum class Form { Page, Console };

class ThrottleThroughTheForms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tolvex-throttle-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    {
      std::ofstream cfg(*dir_ + "/config.json");
      cfg << R"({"admin": {"username": ")" << kAdminName << R"("}})";
    }
    ASSERT_TRUE(tv::core::LoadConfig(*dir_ + "/config.json").ok());
    tv::db::Settings s;
    s.type = "sqlite";
    s.database = *dir_ + "/site.db";
    auto opened = tv::db::OpenDatabase(s);
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    db_ = new tv::db::DatabasePtr(opened.value);
    ASSERT_TRUE((*db_)
                    ->UpdatePrepared("CREATE TABLE tv_users (userid INTEGER PRIMARY KEY, username TEXT, password TEXT, "
                                     "email TEXT, gid INTEGER, status INTEGER, last_login_time INTEGER, "
                                     "last_login_ip TEXT, login_token TEXT, token_expire_at INTEGER)")
                    .ok());
    std::string hash;
    ASSERT_TRUE(tv::security::HashPassword(kOwnerPassword, hash).ok());
    ASSERT_TRUE((*db_)
                    ->UpdatePrepared("INSERT INTO tv_users (userid, username, password, email, gid, status) VALUES "
                                     "(1, ?, ?, 'chief@example.com', 1, 1), (2, 'owner', ?, 'owner@example.com', 4, 1)",
                                     {std::string(kAdminName), hash, hash})
                    .ok());
    acc::detail::setAdminLogDirForTesting(*dir_ + "/admin_log");
  }
  static void TearDownTestSuite() {
    acc::detail::setAdminLogDirForTesting("");
    tv::db::SetDB(nullptr);
    if (db_ && *db_) ignoreError((*db_)->Close());
    delete db_;
    db_ = nullptr;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override { tv::db::SetDB(*db_); }
  void TearDown() override { tv::clock::resetForTest(); }

  // A post of the form from address; the reply's success and message.
  static std::pair<bool, std::string> post(Form form, const std::string& address, const std::string& password) {
    static int serial = 0;
    const std::string key = "throttle-" + std::to_string(++serial);
    EXPECT_EQ(acc::GetCaptchaStore().Add(key, address, "ABCD", acc::kCaptchaLifetime), acc::CaptchaAdd::Added);
    tv::http::Request r;
    r.method = "POST";
    r.path = form == Form::Page ? "/login" : "/admin";
    r.target = r.path;
    r.remoteAddr = "127.0.0.1:40000";  // a trusted proxy: the address comes from X-Forwarded-For
    r.host = "127.0.0.1:7778";
    r.header.set("X-Forwarded-For", address);
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    r.body = "username=" + std::string(form == Form::Page ? "owner" : kAdminName) +
             "&password=" + tv::url::queryEscape(password) + "&captcha=ABCD&captcha_key=" + key;
    tv::http::ResponseWriter w;
    if (form == Form::Page) {
      acc::AccountHandler(w, r, "login");
    } else {
      tv::admin::handleAdminLogin(w, r);
    }
    tv::Value v;
    EXPECT_TRUE(tv::json::parse(w.body(), v)) << w.body();
    return {v.get("success") == tv::Value(true), v.get("message").text()};
  }

  static std::string* dir_;
  static tv::db::DatabasePtr* db_;
};

std::string* ThrottleThroughTheForms::dir_ = nullptr;
tv::db::DatabasePtr* ThrottleThroughTheForms::db_ = nullptr;

struct Attack {
  int addresses;
  int failuresEach;
};

// What the owner does after the attack; every post but the last is a typo.
struct OwnerAction {
  const char* name;
  int typos;
  bool fromSharedAddress;  // the attacker's first address
  bool fromKnownAddress;   // one the owner signed in from before the attack
};

}  // namespace

TEST_F(ThrottleThroughTheForms, AttackersAddressesNeverKeepTheOwnerOut) {
  const Attack attacks[] = {{1, 1}, {5, 5}, {120, 1}, {1000, 1}, {200, 5}};
  const OwnerAction actions[] = {
      {"right password first", 0, false, false},
      {"one typo, then right", 1, false, false},
      {"two typos, then right", 2, false, false},
      {"a typo from the attacker's address, then right", 1, true, false},
      {"four typos from a known address, then right", 4, false, true},
  };
  int round = 0;
  for (Form form : {Form::Page, Form::Console}) {
    const char* formName = form == Form::Page ? "page" : "console";
    const std::string account = acc::accountThrottleKey(form == Form::Page ? 2 : 1, "");
    for (const Attack& attack : attacks) {
      for (const OwnerAction& action : actions) {
        ++round;
        const std::string what = std::string(formName) + ", " + std::to_string(attack.addresses) + " addresses x " +
                                 std::to_string(attack.failuresEach) + ": " + action.name;
        // Addresses of this round only; the round before is long forgotten.
        const std::string net = "10." + std::to_string(round) + ".";
        auto attackerAddress = [&](int i) { return net + std::to_string(i / 250) + "." + std::to_string(i % 250); };
        const std::string known = "192.0." + std::to_string(round) + ".1";
        if (action.fromKnownAddress) {
          ASSERT_TRUE(post(form, known, kOwnerPassword).first) << what;
          tv::clock::advanceForTest(3600);
        }
        for (int i = 0; i < attack.addresses; ++i) {
          for (int f = 0; f < attack.failuresEach; ++f) {
            acc::ThrottledAttempt a(acc::GetLoginThrottle(), acc::addressBucket(attackerAddress(i)));
            ASSERT_EQ(a.admitAddress().count(), 0) << what;
            // Once the account is under attack, later addresses are held
            // back sooner: the attacker gets what the throttle allows.
            if (a.admitAccount(account).count() > 0) break;
            a.passwordTried();
          }
        }
        tv::clock::advanceForTest(3);
        const std::string from = action.fromSharedAddress  ? attackerAddress(0)
                                 : action.fromKnownAddress ? known
                                                           : "198.51." + std::to_string(round) + ".7";
        // Only the attacker's own address, where the attacker already used up
        // the failures of the account from there, makes the owner wait.
        const bool locked = action.fromSharedAddress && attack.failuresEach >= acc::kPairThrottle.freeFailures;
        auto refusedAsLocked = [](const std::pair<bool, std::string>& reply) {
          // Without the language packs the text is its key.
          return !reply.first && (reply.second == "auth.too_many_attempts" ||
                                  tv::str::hasPrefix(reply.second, "Too many failed sign-in attempts."));
        };
        for (int t = 0; t < action.typos; ++t) {
          auto typo = post(form, from, "Owner#Pass1x");
          ASSERT_FALSE(typo.first) << what;
          if (locked) {
            ASSERT_TRUE(refusedAsLocked(typo)) << what << ": " << typo.second;
          } else {
            ASSERT_EQ(typo.second, "Incorrect username or password.") << what << " typo " << t;
          }
        }
        auto right = post(form, from, kOwnerPassword);
        if (locked) {
          EXPECT_TRUE(refusedAsLocked(right)) << what << ": " << right.second;
        } else {
          EXPECT_TRUE(right.first) << what << ": " << right.second;
        }
        tv::clock::advanceForTest(2 * acc::kPairThrottle.forgetAfter.count());
      }
    }
  }
}
