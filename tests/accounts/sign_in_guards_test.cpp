// The guards around sign-in and registration: the failure throttle, the
// cross-site test, the e-mail characters, the decoy verification, the local
// redirect target, the sign-out return address and the per-key serialiser.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "accounts/credential_rules.h"
#include "accounts/keyed_serializer.h"
#include "accounts/login_throttle.h"
#include "accounts/request_origin.h"
#include "base/clock.h"
#include "security/password.h"

namespace acc = tv::accounts;
using namespace std::chrono_literals;

namespace {

class MovedClock : public ::testing::Test {
 protected:
  void TearDown() override { tv::clock::resetForTest(); }
  static void advance(std::chrono::seconds s) { tv::clock::advanceForTest(s.count()); }
};

constexpr acc::ThrottlePolicy kPolicy{3, 30s, 120s, 600s};

}  // namespace

// ---- failure throttle ----

TEST_F(MovedClock, WaitsStartAfterTheFreeFailuresAndDouble) {
  acc::FailureCounter c(kPolicy);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.begin("alice"), 0s) << i;
  EXPECT_EQ(c.begin("alice"), 30s);
  EXPECT_EQ(c.begin("alice"), 30s);  // a refused attempt neither counts nor moves the wait
  EXPECT_EQ(c.begin("bob"), 0s);     // other keys are not touched

  struct Step {
    std::chrono::seconds after;
    std::chrono::seconds want;
  };
  const std::vector<Step> steps = {
      {29s, 1s},             // rounded up, never "0 seconds"
      {1s, 0s},              // the fourth attempt; now 60 s
      {59s, 1s},  {1s, 0s},  // fifth; now 120 s
      {120s, 0s},            // sixth; the wait stays at the longest
      {119s, 1s}, {1s, 0s},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    advance(steps[i].after);
    EXPECT_EQ(c.begin("alice"), steps[i].want) << "step " << i;
  }
}

TEST_F(MovedClock, ResetTakeBackAndForgetting) {
  acc::FailureCounter c(kPolicy);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.begin("acct"), 0s);
  ASSERT_GT(c.begin("acct"), 0s);
  c.reset("acct");  // a success forgets every failure of the account
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.begin("acct"), 0s) << i;

  // An address's success takes back only its own count.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.begin("addr"), 0s);
  c.takeBack("addr");
  EXPECT_EQ(c.begin("addr"), 0s);  // back to three
  EXPECT_GT(c.begin("addr"), 0s);

  // A quiet spell as long as forgetAfter forgets the failures.
  advance(600s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.begin("addr"), 0s) << i;
  EXPECT_GT(c.begin("addr"), 0s);
}

TEST(FailureCounter, ParallelAttemptsCannotSlipPastTheLimit) {
  acc::FailureCounter c(acc::kPairThrottle);
  std::atomic<int> admitted{0};
  std::latch start(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int j = 0; j < 4; ++j) {
        if (c.begin("id:7") == 0s) ++admitted;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), acc::kPairThrottle.freeFailures);
}

TEST_F(MovedClock, AFloodOfNamesStaysBoundedAndForgetsStaleKeysFirst) {
  acc::FailureCounter c(kPolicy, 100);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.begin("locked"), 0s);
  advance(601s);  // "locked" goes stale
  for (int i = 0; i < 99; ++i) ASSERT_EQ(c.begin("recent-" + std::to_string(i)), 0s);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(c.begin("a-victim"), 0s);
  // Full: the stale key goes, the recent ones stay.
  EXPECT_EQ(c.size(), 100u);
  EXPECT_GT(c.begin("a-victim"), 0s);
  // A flood of fresh names pushes out fresh names first: the key that must
  // wait stays.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(c.begin("flood-" + std::to_string(i)), 0s);
  EXPECT_LE(c.size(), 100u);
  EXPECT_GT(c.begin("a-victim"), 0s);
}

namespace {

// One sign-in attempt through the throttle: zero when a password was
// compared (right or wrong as given), else the wait.
std::chrono::seconds attempt(acc::LoginThrottle& t, const std::string& address, const std::string& account,
                             bool right) {
  acc::ThrottledAttempt a(t, address);
  if (auto wait = a.admitAddress(); wait > 0s) return wait;
  if (auto wait = a.admitAccount(account); wait > 0s) return wait;
  if (right) {
    a.succeeded();
  } else {
    a.passwordTried();
  }
  return 0s;
}

}  // namespace

TEST_F(MovedClock, FailuresFromOneAddressNeverLockTheAccountForOthers) {
  acc::LoginThrottle t;
  for (int i = 0; i < acc::kPairThrottle.freeFailures; ++i) ASSERT_EQ(attempt(t, "A", "id:1", false), 0s) << i;
  EXPECT_EQ(attempt(t, "A", "id:1", true), 30s);  // even the right password waits here
  EXPECT_EQ(attempt(t, "B", "id:1", true), 0s);   // the owner elsewhere
  EXPECT_EQ(attempt(t, "A", "id:2", true), 0s);   // another account from A
  // Refused attempts took their counts back: A holds its five failures only.
  EXPECT_EQ(t.addresses.failures("A"), acc::kPairThrottle.freeFailures);
  advance(30s);
  EXPECT_EQ(attempt(t, "A", "id:1", true), 0s);  // the wait is over; a success forgets the pair
  EXPECT_EQ(t.pairs.failures("id:1\nA"), 0);
}

TEST_F(MovedClock, TheAccountWideCountOnlyNarrowsAddressesThatNeverSignedIn) {
  acc::LoginThrottle t;
  ASSERT_EQ(attempt(t, "192.0.2.9", "id:7", true), 0s);  // the owner's usual address
  const int wide = acc::kAccountThrottle.freeFailures;
  for (int i = 0; i < wide; ++i) ASSERT_EQ(attempt(t, "10.0." + std::to_string(i), "id:7", false), 0s) << i;
  // Under attack: an address that failed before still gets its try ...
  EXPECT_EQ(attempt(t, "10.0.5", "id:7", true), 0s);
  // ... a clean one too, right password or two typos ...
  EXPECT_EQ(attempt(t, "192.0.2.1", "id:7", true), 0s);
  for (int i = 0; i < acc::kPairFreeFailuresUnderAttack; ++i) {
    ASSERT_EQ(attempt(t, "192.0.2.2", "id:7", false), 0s) << i;
  }
  // ... but only kPairFreeFailuresUnderAttack of its own before it waits.
  EXPECT_EQ(attempt(t, "192.0.2.2", "id:7", true), 30s);
  // An address that signed in before keeps the full count of its own.
  for (int i = 0; i < acc::kPairThrottle.freeFailures - 1; ++i) {
    ASSERT_EQ(attempt(t, "192.0.2.9", "id:7", false), 0s) << i;
  }
  EXPECT_EQ(attempt(t, "192.0.2.9", "id:7", true), 0s);
  // Other accounts from the same addresses are untouched.
  for (int i = 0; i < acc::kPairThrottle.freeFailures; ++i) {
    ASSERT_EQ(attempt(t, "192.0.2.2", "id:8", false), 0s) << i;
  }
  // A quiet spell forgets the attack: five free failures again.
  advance(acc::kAccountThrottle.forgetAfter);
  for (int i = 0; i < acc::kPairThrottle.freeFailures; ++i) {
    ASSERT_EQ(attempt(t, "192.0.2.3", "id:7", false), 0s) << i;
  }
  EXPECT_EQ(attempt(t, "192.0.2.3", "id:7", true), 30s);
}

TEST_F(MovedClock, AFloodOfAddressesKeepsEveryTableBoundedAndTheOwnerIn) {
  constexpr size_t kMax = 200;
  acc::LoginThrottle t(kMax);
  ASSERT_EQ(attempt(t, "192.0.2.9", "id:7", true), 0s);
  for (int i = 0; i < 20 * static_cast<int>(kMax); ++i) {
    const std::string address =
        "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    ASSERT_EQ(attempt(t, address, i % 2 ? "id:7" : "name:x" + std::to_string(i), false), 0s) << i;
  }
  EXPECT_LE(t.pairs.size(), kMax);
  EXPECT_LE(t.addresses.size(), kMax);
  EXPECT_LE(t.accounts.size(), kMax);
  EXPECT_LE(t.signedInFrom.size(), kMax);
  // Only successes enter the record of addresses signed in from, so the
  // flood cannot push the owner's out; and a clean address gets in too.
  EXPECT_TRUE(t.signedInFrom.has("id:7\n192.0.2.9"));
  EXPECT_EQ(attempt(t, "192.0.2.9", "id:7", false), 0s);
  EXPECT_EQ(attempt(t, "192.0.2.9", "id:7", true), 0s);
  EXPECT_EQ(attempt(t, "198.51.100.1", "id:7", false), 0s);
  EXPECT_EQ(attempt(t, "198.51.100.1", "id:7", true), 0s);
}

TEST_F(MovedClock, TheRecordOfSuccessesIsBoundedAndForgetsTheOldestFirst) {
  acc::SuccessRecord r(std::chrono::hours(1), 16);
  r.note("first");
  advance(1s);
  for (int i = 0; i < 15; ++i) r.note("k" + std::to_string(i));
  advance(1s);
  r.note("first");  // noted again: now the newest
  r.note("over");   // full: the oldest (k0, k1) go, not "first"
  EXPECT_LE(r.size(), 16u);
  EXPECT_TRUE(r.has("first"));
  EXPECT_TRUE(r.has("over"));
  EXPECT_FALSE(r.has("k0"));
  advance(std::chrono::hours(1));
  EXPECT_FALSE(r.has("over"));
}

TEST(ThrottleKeys, AccountAndAddressBuckets) {
  EXPECT_EQ(acc::accountThrottleKey(42, "Alice"), "id:42");
  EXPECT_EQ(acc::accountThrottleKey(0, "  Alice@Example.COM "), "name:alice@example.com");
  struct Case {
    const char* ip;
    const char* want;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:DB8:1:2::99", "2001:db8:1:2::/64"},  // one /64, one bucket
      {"::ffff:198.51.100.4", "198.51.100.4"},
      {"::1", "0:0:0:0::/64"},
      {"not-an-address", "not-an-address"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(acc::addressBucket(c.ip), c.want) << c.ip;
}

// ---- cross-site test ----

TEST(CrossSite, HeadersOfAForeignPageAreRefusedOwnAndMissingOnesPass) {
  struct Case {
    const char* fetchSite;
    const char* origin;
    const char* host;
    const char* scheme;  // the one the client used
    const char* siteURL;
    bool cross;
  };
  const Case cases[] = {
      {"", "", "docs.example", "http", "", false},  // neither header: other clients, old browsers
      {"cross-site", "", "docs.example", "http", "", true},
      {"Cross-Site", "", "docs.example", "http", "", true},
      {"same-origin", "", "docs.example", "http", "", false},
      {"same-site", "", "docs.example", "http", "", false},
      {"none", "", "docs.example", "http", "", false},
      {"cross-site", "https://docs.example", "docs.example", "https", "", true},  // the browser's word decides
      {"", "https://docs.example", "docs.example", "https", "", false},
      {"", "http://DOCS.example:80", "docs.example", "http", "", false},
      {"", "https://docs.example", "docs.example:443", "https", "", false},
      {"", "http://127.0.0.1:8080", "127.0.0.1:8080", "http", "", false},
      {"", "http://127.0.0.1:8081", "127.0.0.1:8080", "http", "", true},
      {"", "https://docs.example:8443", "docs.example", "https", "", true},
      {"", "https://evil.example", "docs.example", "https", "", true},
      {"", "https://docs.example.evil.example", "docs.example", "https", "", true},
      {"", "null", "docs.example", "http", "", true},
      {"", "file://", "docs.example", "http", "", true},
      {"", "http://[::1]:8080", "[::1]:8080", "http", "", false},
      {"", "http://[::1]:8080", "[::1]:9090", "http", "", true},
      // The scheme is part of the origin: same host and port, other scheme.
      {"", "https://127.0.0.1:8080", "127.0.0.1:8080", "http", "", true},
      {"", "https://docs.example", "docs.example", "http", "", true},
      {"", "http://docs.example", "docs.example", "https", "", true},
      {"", "http://docs.example:443", "docs.example:443", "https", "", true},
      {"", "HTTPS://docs.example", "docs.example", "HTTPS", "", false},
      // Behind a proxy that rewrites Host, the configured address counts as own.
      {"", "https://docs.example", "backend:8080", "http", "https://docs.example/wiki/", false},
      {"", "http://docs.example", "backend:8080", "http", "https://docs.example/", true},
      {"", "https://evil.example", "backend:8080", "http", "https://docs.example/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acc::isCrossSiteRequest(c.fetchSite, c.origin, c.host, c.scheme, c.siteURL), c.cross)
        << "'" << c.fetchSite << "' '" << c.origin << "' '" << c.host << "' " << c.scheme << " '" << c.siteURL << "'";
  }
}

// ---- pure rules ----

TEST(CredentialRules, EmailMarkupCharacters) {
  for (const char* bad : {"a<b@example.com", "a>b@example.com", "\"a\"@example.com", "o'neil@example.com",
                          "a`b@example.com", "<script>@x.io"}) {
    EXPECT_TRUE(acc::emailHasMarkupCharacters(bad)) << bad;
  }
  for (const char* good : {"a@b.co", "first.last+tag@example.com", "x_y-z@sub.example.org"}) {
    EXPECT_FALSE(acc::emailHasMarkupCharacters(good)) << good;
  }
}

TEST(CredentialRules, TheDecoyIsARealHashOfTheStoredCostAndRefusesEverything) {
  const std::string& hash = acc::passwordDecoyHash();
  // A well-formed bcrypt text at the cost of new hashes: a malformed one would
  // be refused before any work and give the timing away.
  ASSERT_EQ(hash.size(), 60u) << hash;
  EXPECT_EQ(hash.substr(0, 2), "$2");
  EXPECT_EQ(std::stoi(hash.substr(4, 2)), tv::security::kBcryptCost);
  for (const char* pw : {"", "password", "Correct#Horse1", "\xff\xfe"}) {
    EXPECT_FALSE(acc::verifyAgainstDecoy(pw)) << pw;
  }
}

TEST(CredentialRules, LocalRedirectTargetAsItWouldBeWritten) {
  struct Case {
    const char* target;
    const char* want;
  };
  const Case cases[] = {
      {"/user", "/user"},
      {"/docs/a?x=1", "/docs/a?x=1"},
      {"/docs/", "/docs/"},
      {"/a/../b", "/b"},
      {"/", "/"},
      {"//evil.example", "/fallback"},
      {"/\\evil.example", "/fallback"},
      {"/./\\evil.example/phish", "/fallback"},  // cleaned to "/\evil.example/phish"
      {"/.//evil.example", "/evil.example"},     // cleaned to a local path
      {"/a\tb", "/fallback"},
      {"/a\x7f", "/fallback"},
      {"/ok?next=\r\n", "/fallback"},
      {"https://evil.example/", "/fallback"},
      {"evil.example", "/fallback"},
      {"", "/fallback"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acc::localRedirectTarget(c.target, "/fallback"), c.want) << c.target;
  }
}

TEST(CredentialRules, PostLogoutReturnComesFromConfigurationOnly) {
  struct Case {
    const char* siteURL;
    const char* redirectURI;
    const char* want;
  };
  const Case cases[] = {
      {"https://docs.example", "", "https://docs.example/"},
      {"https://docs.example/wiki///", "", "https://docs.example/wiki/"},
      {"https://docs.example/wiki?x=1#f", "https://other.example/cb", "https://docs.example/wiki/"},
      {"", "https://docs.example:8443/oauth/callback?x=1", "https://docs.example:8443/"},
      {"ftp://docs.example", "http://docs.example/cb", "http://docs.example/"},
      {"not a url", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(acc::postLogoutReturnURL(c.siteURL, c.redirectURI), c.want) << c.siteURL << " | " << c.redirectURI;
  }
}

// ---- per-key serialiser ----

TEST(KeyedSerializer, OneKeyAtATimeOtherKeysFree) {
  acc::KeyedSerializer s;
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        auto hold = s.hold("198.51.100.1");
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
      ++done;
    });
  }
  {
    // While one key is held, another key is granted at once (no deadlock:
    // the threads above only ever take their own key).
    auto other = s.hold("203.0.113.5");
    EXPECT_GE(s.size(), 1u);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 12);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(s.size(), 0u);  // nothing kept once nobody holds or waits
}
