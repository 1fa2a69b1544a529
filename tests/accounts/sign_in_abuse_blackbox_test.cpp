// Attacks on sign-in, registration, sign-out and the captcha, made against the
// running server with nothing but HTTP, as an outsider would; each must fail.
// The server has no captcha font, so the pictures carry block glyphs, which
// the tests read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <latch>
#include <optional>
#include <set>
#include <thread>

#include "base/strings.h"
#include "support/admin_site_fixture.h"
#include "support/captcha_solver.h"
#include "support/wait_for.h"

using tvtest::cookieValue;
using tvtest::Fields;
using tvtest::Headers;
using tvtest::HttpResponse;
using tvtest::parseReply;
using tvtest::Reply;

namespace {

// A code of the alphabet that differs from code.
std::string wrongFor(const std::string& code) {
  std::string w = code.empty() ? "AAAA" : code;
  w.back() = w.back() == 'A' ? 'B' : 'A';
  return w;
}

Headers with(Headers h, const Headers& more) {
  h.insert(h.end(), more.begin(), more.end());
  return h;
}

class AbuseServer : public tvtest::AdminSiteFixture {
 protected:
  std::string origin() { return "http://127.0.0.1:" + std::to_string(srv().port()); }

  Reply post(const std::string& target, const Fields& fields, Headers headers = {}) {
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return parseReply(srv().request("POST", target, headers, tvtest::encodeForm(fields)));
  }
  Reply check(const std::string& key, const std::string& code, const Headers& headers = {}) {
    return post("/login?act=check_captcha", {{"captcha", code}, {"captcha_key", key}}, headers);
  }

  struct Captcha {
    std::string key;
    std::vector<std::string> candidates;
  };
  // A captcha and what its picture may read as, without spending a check.
  // Past the drawing limit of the address it waits as the reply says.
  Captcha fetch(const Headers& headers = {}) {
    Reply r;
    for (int i = 0; i < 20; ++i) {
      r = parseReply(srv().request("GET", "/login?act=captcha", headers));
      if (r.http.status != 429) break;
      std::this_thread::sleep_for(std::chrono::seconds(std::stoi(r.http.header("Retry-After"))));
    }
    Captcha c{r.json.get("key").text(), {}};
    std::string err;
    EXPECT_TRUE(tv::testsupport::SolveCaptchaDataURL(r.json.get("image").text(), c.candidates, &err)) << err;
    return c;
  }
  struct Solved {
    std::string key, code;
  };
  // A captcha whose picture reads one way only: its code is known without a
  // check, so no comparison is spent before the test's own. Fetched from
  // addresses of its own: the sign-in's address is the test's business.
  Solved solveUnambiguous(Headers headers = {}) {
    std::erase_if(headers, [](const auto& h) { return h.first == "X-Forwarded-For"; });
    for (int i = 0; i < 50; ++i) {
      Captcha c = fetch(tvtest::withClientAddress(headers));
      if (c.candidates.size() == 1) return {c.key, c.candidates[0]};
    }
    ADD_FAILURE() << "no unambiguous captcha in 50 tries";
    return {};
  }

  Reply login(const std::string& user, const std::string& pass, const Headers& headers = {}) {
    Solved c = solveUnambiguous(headers);
    return post("/login", {{"username", user}, {"password", pass}, {"captcha", c.code}, {"captcha_key", c.key}},
                headers);
  }
  Fields registration(const std::string& user, const std::string& email, const Solved& c) {
    return {{"username", user},  {"email", email},      {"password", "Reg#Pass12"}, {"confirm_password", "Reg#Pass12"},
            {"captcha", c.code}, {"captcha_key", c.key}};
  }

  void addUser(const std::string& name, const std::string& password) {
    SiteFixture::addUser(name, name + "@example.com", bcrypt(password));
  }
  int64_t usersFrom(const std::string& ip) {
    auto r = db().GetRowPrepared("SELECT COUNT(*) AS n FROM tv_users WHERE reg_ip = ?", {ip});
    EXPECT_TRUE(r.ok() && r.value);
    return r.value ? tv::toInt64(r.value->at("n")) : -1;
  }

  // What the server's captcha pictures cost so far, as a test build reports
  // it; nothing when the server was built without TOLVEX_TEST_HOOKS.
  struct Counts {
    int64_t drawn = 0;        // pictures drawn since the start
    int64_t onRequest = 0;    // of them, drawn by a request for itself
    int64_t mostAtOnce = 0;   // the most drawn at the same moment
    int64_t atOnceLimit = 0;  // pictures the requests may draw at once
    int64_t ready = 0, poolSize = 0;
    int64_t clockMs = 0;  // the server's monotonic clock
  };
  std::optional<Counts> counts(bool full = false) {
    HttpResponse h = srv().get(std::string("/account?act=test_captcha_counts") + (full ? "&full=1" : ""));
    if (h.status != 200 || h.header("Content-Type") != "application/json") {
      std::cout << "the server was built without TOLVEX_TEST_HOOKS: the pictures drawn are not counted\n";
      return std::nullopt;
    }
    Reply r = parseReply(h);
    auto n = [&](const char* k) { return tv::toInt64(r.json.get(k)); };
    return Counts{n("drawn"), n("drawn_on_request"), n("most_at_once"), n("at_once_limit"),
                  n("ready"), n("pool_size"),        n("clock_ms")};
  }
  // The counts once the pool has drawn back every picture handed out. Its
  // drawing task refills it in the background at a low priority, which a
  // busy machine slows down a lot; the server answers when the pool is full
  // or after a minute, and the eight answers asked for here only bound a
  // task that stopped.
  std::optional<Counts> settledCounts() {
    std::optional<Counts> c = tvtest::pollUntil(
        "the captcha pool to be full again", [&] { return counts(true); },
        [](const std::optional<Counts>& n) { return !n || n->ready >= n->poolSize; },
        [](const std::optional<Counts>& n) {
          return std::to_string(n->ready) + " of " + std::to_string(n->poolSize) + " pictures ready";
        },
        {8, std::chrono::milliseconds(0)});
    if (c) {
      EXPECT_EQ(c->ready, c->poolSize) << "the pool was never full again";
    }
    return c;
  }
  // The server's processor time; -1 when it is not running.
  int64_t cpuNs() {
    const int64_t t = srv().cpuTimeNs();
    EXPECT_GE(t, 0);
    return t;
  }
};

}  // namespace

// ---- captcha ----------------------------------------------------------------

TEST_F(AbuseServer, SweepingTheCodeSpaceEndsAfterFiveComparisons) {
  Solved c = solveUnambiguous();
  // Guesses through the check action: the fifth drops the captcha, so even
  // the right code then finds nothing.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(check(c.key, wrongFor(c.code)).message(), "Verification code is incorrect.") << i;
  }
  EXPECT_EQ(check(c.key, c.code).message(), "Verification code has expired, please refresh.");

  // The checks and the form's use share the five: after four wrong checks the
  // sign-in is the last use, after five there is none.
  addUser("sweeper", "Sweep#Pass1");
  struct Case {
    int wrongChecks;
    bool signsIn;
  };
  for (const Case& k : {Case{4, true}, Case{5, false}}) {
    Solved s = solveUnambiguous();
    for (int i = 0; i < k.wrongChecks; ++i) ASSERT_FALSE(check(s.key, wrongFor(s.code)).success());
    Reply r = post("/login",
                   {{"username", "sweeper"}, {"password", "Sweep#Pass1"}, {"captcha", s.code}, {"captcha_key", s.key}});
    EXPECT_EQ(r.success(), k.signsIn) << k.wrongChecks << ": " << r.message();
    if (!k.signsIn) {
      EXPECT_EQ(r.message(), "Verification code has expired, please refresh.");
    }
  }
}

TEST_F(AbuseServer, ACaptchaKeyInUseIsNeverTakenOverAndDefaultKeysAreRandom) {
  Captcha victim = fetch({{"X-Session-ID", "page-victim"}});
  ASSERT_EQ(victim.key, "page-victim");
  // Another client naming the same key gets a key of its own.
  Captcha attacker = fetch({{"X-Session-ID", "page-victim"}, {"X-Forwarded-For", "198.51.100.66"}});
  EXPECT_NE(attacker.key, "page-victim");
  bool victimStillRight = false;
  for (const auto& code : victim.candidates) victimStillRight |= check("page-victim", code).success();
  EXPECT_TRUE(victimStillRight);

  // Without the header: a random key each time, nothing of the address or
  // the time in it, even for two requests in the same second.
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    std::string key = fetch().key;
    EXPECT_EQ(key.size(), 33u) << key;
    EXPECT_EQ(key.find("127.0.0.1"), std::string::npos) << key;
    EXPECT_TRUE(keys.insert(key).second) << key;
  }
}

TEST_F(AbuseServer, AFloodFromOneAddressOnlyPushesOutItsOwnCaptchas) {
  Headers visitor = {{"X-Forwarded-For", "192.0.2.10"}};
  Captcha kept = fetch(visitor);
  Headers flooder = {{"X-Forwarded-For", "203.0.113.99"}};
  Captcha firstOfFlood = fetch(flooder);
  for (int i = 0; i < 25; ++i) fetch(flooder);
  // The flooder's oldest is gone; the visitor's, older still, is not.
  EXPECT_EQ(check(firstOfFlood.key, "").message(), "Verification code cannot be empty.");
  EXPECT_EQ(check(firstOfFlood.key, "0000").message(), "Verification code has expired, please refresh.");
  EXPECT_NE(check(kept.key, "0000").message(), "Verification code has expired, please refresh.");
}

TEST_F(AbuseServer, PicturesPerAddressAreLimitedWith429) {
  // Pictures for one client until the first refusal: a burst of ten, and
  // what came back in the meantime (four a second of the server's clock).
  // Each picture handed out is drawn once; a refusal draws none.
  struct Run {
    int drawn = 0;
    HttpResponse refused;
  };
  auto untilRefused = [&](const std::function<std::string(int)>& addressOf) {
    Run run;
    const std::optional<Counts> before = settledCounts();
    for (int i = 0; i < 200 && run.refused.status == 0; ++i) {
      HttpResponse h = srv().get("/login?act=captcha", {{"X-Forwarded-For", addressOf(i)}});
      if (h.status == 200) ++run.drawn;
      else run.refused = h;
    }
    EXPECT_GE(run.drawn, 10);
    if (const std::optional<Counts> after = counts(); before && after) {
      // The bucket refills while pictures are drawn, so a loaded machine's
      // slower replies give more pictures before the first refusal; the
      // bound follows the seconds the server counted meanwhile.
      const double seconds = static_cast<double>(after->clockMs - before->clockMs) / 1000;
      EXPECT_LE(run.drawn, 11 + static_cast<int>(4 * seconds)) << seconds << " s of the server's clock";
      const std::optional<Counts> settled = settledCounts();
      EXPECT_EQ(settled->drawn - before->drawn, run.drawn) << "pictures drawn for " << run.drawn << " handed out";
    }
    return run;
  };
  Run v4 = untilRefused([](int) { return "203.0.113.150"; });
  ASSERT_EQ(v4.refused.status, 429);
  EXPECT_GE(std::stoi(v4.refused.header("Retry-After")), 1);
  Reply why = parseReply(v4.refused);
  EXPECT_FALSE(why.success());
  EXPECT_TRUE(why.json.get("image").isNull());
  EXPECT_EQ(srv().get("/login?act=captcha", {{"X-Forwarded-For", "203.0.113.151"}}).status, 200);
  // One IPv6 /64 is one client, whatever its interface identifiers; the next
  // /64 is another.
  Run v6 = untilRefused([](int i) { return "2001:db8:7:1:" + std::to_string(i + 1) + "::9"; });
  EXPECT_EQ(v6.refused.status, 429);
  EXPECT_EQ(srv().get("/login?act=captcha", {{"X-Forwarded-For", "2001:db8:7:2::1"}}).status, 200);
}

TEST_F(AbuseServer, TheSignInPageStaysFastWhilePicturesAreFlooded) {
  // The page itself carries no picture: its script fetches one.
  HttpResponse page = srv().get("/login");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("data:image/png"), std::string::npos);

  // The server's processor time for a sign-in page, the least of three runs
  // of fifteen; the pages draw no picture.
  constexpr int kPages = 15;
  const std::optional<Counts> start = settledCounts();
  int64_t perPage = INT64_MAX;
  for (int run = 0; run < 3; ++run) {
    const int64_t t0 = cpuNs();
    for (int i = 0; i < kPages; ++i) EXPECT_EQ(srv().get("/login").status, 200);
    perPage = std::min(perPage, (cpuNs() - t0) / kPages);
  }
  if (const std::optional<Counts> c = counts(); start && c) {
    EXPECT_EQ(c->drawn, start->drawn);
  }

  // Sixteen clients, every request from a new address, so no address limit
  // holds them: only the pictures drawn ahead and the limit of pictures
  // drawn at once do. What the server spent on each request, the drawing
  // task's refills included, is compared with a sign-in page: a flood of
  // pictures costs the server no more than a flood of a few pages each, so
  // the pages keep their speed. The least of two floods.
  constexpr int kThreads = 16, kEach = 100;
  int drawn = 0, refused = 0;
  int64_t perPicture = INT64_MAX;
  for (int round = 0; round < 2; ++round) {
    const std::optional<Counts> before = settledCounts();
    const int64_t t0 = cpuNs();
    std::atomic<int> served{0}, turnedAway{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < kThreads; ++t) {
      flood.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) {
          int status = srv().get("/login?act=captcha", {tvtest::freshClientAddress()}).status;
          (status == 200 ? served : turnedAway)++;
        }
      });
    }
    for (auto& t : flood) t.join();
    const std::optional<Counts> after = settledCounts();
    perPicture = std::min(perPicture, (cpuNs() - t0) / (kThreads * kEach));
    drawn += served;
    refused += turnedAway;
    if (before && after) {
      EXPECT_EQ(after->drawn - before->drawn, served.load()) << "a refusal drew a picture, or one was drawn twice";
      EXPECT_LE(after->mostAtOnce, after->atOnceLimit + 1) << "the requests' drawings and the drawing task's";
    }
  }
  EXPECT_GT(refused, 0) << "drawn " << drawn;
  EXPECT_LT(perPicture, perPage * 3) << "processor time (ns) of a sign-in page " << perPage
                                     << ", of a picture request under the flood " << perPicture << " (" << drawn
                                     << " drawn, " << refused << " refused)";
}

// A flood of pictures from a thousand addresses, each within its own limit:
// visitors from other networks still get their captcha, and what the flood
// makes the server draw is bounded by count, whatever else the machine
// runs: a request draws a picture for itself only for a network that asked
// for none lately (once per network), so a flood from networks that asked
// lately is served only from what the one drawing task draws ahead; each
// picture handed out is drawn once and a refusal draws none; and no more
// pictures are drawn at the same moment than the requests' limit and the
// drawing task's one, so the flood takes only a part of the processor. How
// many of the flood's requests find a picture is the machine's business
// (how fast the task draws beside the flood), so no share is asserted. A
// flood of checks draws nothing.
TEST_F(AbuseServer, AFloodFromAThousandAddressesLeavesOtherVisitorsTheirCaptchas) {
  constexpr int kThreads = 16, kEach = 3000, kAddresses = 1000;
  // A flood of target from the addresses in turn (each its own network),
  // bounded in count; during() runs once every address has asked twice
  // (each has had its first answer, which no server can tell from a new
  // visitor's). The server's counts, when it keeps them, are taken at its
  // start and at its end, without waiting for the low-priority drawing task
  // to draw back what was handed out.
  struct Flood {
    int answered = 0, refused = 0;
    std::optional<Counts> before, after;
    int64_t drawn() const { return after->drawn - before->drawn; }
    int64_t drawnOnRequest() const { return after->onRequest - before->onRequest; }
    // Pictures handed out during the flood, from what was drawn and what
    // the pool holds now (one drawing of the task may be done and not yet
    // in the pool at the end, or the other way round).
    int64_t handedOut() const { return drawn() - (after->ready - before->ready); }
  };
  auto flood = [&](const std::string& target, std::optional<Counts> before, const std::function<void()>& during) {
    Flood f;
    f.before = before;
    std::atomic<bool> stop{false};
    std::atomic<int> next{0}, answered{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach && !stop; ++i) {
          const int a = next++ % kAddresses;
          const std::string address = "100." + std::to_string(64 + a / 256) + "." + std::to_string(a % 256) + ".9";
          if (srv().get(target, {{"X-Forwarded-For", address}}).status == 429) ++refused;
          ++answered;
        }
      });
    }
    while (answered < 2 * kAddresses && next < kThreads * kEach) std::this_thread::yield();
    EXPECT_GE(answered.load(), 2 * kAddresses) << target << ": the flood was never answered";
    during();
    EXPECT_LT(answered.load(), kThreads * kEach) << target << ": the flood was over too soon";
    stop = true;
    for (auto& t : threads) t.join();
    f.after = counts();
    f.answered = answered.load();
    f.refused = refused.load();
    if (!f.before || !f.after) f.before = f.after = std::nullopt;
    return f;
  };

  const Flood checks = flood("/login?act=check_captcha", settledCounts(), [] {});
  if (checks.before) {
    EXPECT_EQ(checks.drawn(), 0) << "a check drew a picture";
  }

  // Two floods of pictures, from a full pool, then at once from what the
  // first left: in the first every network is new, in the second each has
  // asked lately (within the seconds the first took; a network's count of
  // requests loses half its weight a minute). Visitors ask during the
  // second.
  int visitorsServed = 0;
  std::string refusals;
  std::optional<Counts> start = settledCounts();
  for (int round = 0; round < 2; ++round) {
    int visitorsNow = 0;
    const Flood f = flood("/login?act=captcha", start, [&] {
      if (round == 0) return;
      for (int v = 0; v < 20; ++v) {
        HttpResponse h = srv().get("/login?act=captcha", {{"X-Forwarded-For", "198.51." + std::to_string(v) + ".20"}});
        if (h.status == 200) ++visitorsNow;
        else refusals += " " + std::to_string(h.status);
      }
    });
    start = f.after;
    visitorsServed += visitorsNow;
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(f.answered) + " answered, " +
                             std::to_string(f.refused) + " refused";
    if (f.before) {
      EXPECT_NEAR(f.handedOut(), f.answered - f.refused + visitorsNow, 1)
          << what << ", " << f.drawn() << " drawn: a refusal drew a picture, or one was drawn twice";
      // Only a network's first request draws for itself: in the first
      // flood once per network at most, in the second for the visitors'.
      EXPECT_LE(f.drawnOnRequest(), round == 0 ? kAddresses : visitorsNow)
          << what << ": pictures drawn for networks that had asked lately";
      EXPECT_LE(f.after->mostAtOnce, f.after->atOnceLimit + 1) << what << ": the requests' drawings and the task's";
    }
  }
  EXPECT_GE(visitorsServed, 19) << "refused:" << refusals;
}

// ---- sign-in ----------------------------------------------------------------

TEST_F(AbuseServer, FiftyWrongPasswordsFromOneAddressNeverLockTheOwnerOut) {
  addUser("target", "Right#Pass1");
  addUser("bystander", "Other#Pass1");
  const Headers attacker = {{"X-Forwarded-For", "203.0.113.66"}};
  for (int i = 0; i < 50; ++i) {
    Reply r = login("target", "wrong-" + std::to_string(i), attacker);
    ASSERT_FALSE(r.success()) << i;
  }
  // The attacker's address must wait, even with the right password.
  Reply right = login("target", "Right#Pass1", attacker);
  EXPECT_FALSE(right.success());
  EXPECT_EQ(cookieValue(right.http, "qm_token"), "");
  EXPECT_TRUE(tv::str::hasPrefix(right.message(), "Too many failed sign-in attempts. Please wait ")) << right.message();
  // In the visitor's language, the wait included.
  Reply zh = login("target", "Right#Pass1", with(attacker, {{"Accept-Language", "zh-CN"}}));
  EXPECT_TRUE(tv::str::hasPrefix(zh.message(), "登录失败次数过多")) << zh.message();
  EXPECT_NE(zh.message().find("秒"), std::string::npos) << zh.message();
  // The owner, from any other address, signs in at once.
  Reply owner = login("target", "Right#Pass1", {{"X-Forwarded-For", "198.51.100.7"}});
  EXPECT_TRUE(owner.success()) << owner.message();
  // Another account from the attacker's address is not held up either.
  EXPECT_TRUE(login("bystander", "Other#Pass1", attacker).success());
  // An unknown name is locked the same way, so a lock tells nothing.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(login("nobody", "x" + std::to_string(i), attacker).success());
  EXPECT_TRUE(tv::str::hasPrefix(login("nobody", "x", attacker).message(), "Too many failed sign-in attempts."));
}

// The administrator's account is throttled the same way on both sign-in
// forms: an attacker on either one never keeps the administrator out of the
// console.
TEST_F(AbuseServer, AttacksOnTheAdministratorNeverKeepThemOutOfTheConsole) {
  SiteFixture::addUser(kAdminName, "chief@example.com", bcrypt("Chief#Pass1"), 1);
  auto console = [&](const std::string& pass, const Headers& from) {
    Solved c = solveUnambiguous();
    return post("/admin", {{"username", kAdminName}, {"password", pass}, {"captcha", c.code}, {"captcha_key", c.key}},
                from);
  };
  const Headers viaPage = {{"X-Forwarded-For", "203.0.113.81"}};
  const Headers viaConsole = {{"X-Forwarded-For", "203.0.113.82"}};
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(login(kAdminName, "wrong-" + std::to_string(i), viaPage).success()) << i;
    ASSERT_FALSE(console("wrong-" + std::to_string(i), viaConsole).success()) << i;
  }
  EXPECT_TRUE(tv::str::hasPrefix(console("Chief#Pass1", viaConsole).message(), "Too many failed sign-in attempts."));
  Reply in = console("Chief#Pass1", {{"X-Forwarded-For", "192.0.2.44"}});
  EXPECT_TRUE(in.success()) << in.message();
  EXPECT_NE(cookieValue(in.http, "qm_admin_token"), "");
  EXPECT_TRUE(login(kAdminName, "Chief#Pass1", {{"X-Forwarded-For", "192.0.2.45"}}).success());
}

TEST_F(AbuseServer, ASuccessfulSignInResetsTheAccountsCount) {
  addUser("forgetful", "Right#Pass1");
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(login("forgetful", "wrong").success());
    Reply r = login("forgetful", "Right#Pass1");
    ASSERT_TRUE(r.success()) << "round " << round << ": " << r.message();
  }
}

TEST_F(AbuseServer, OneAddressTryingManyNamesIsThrottled) {
  addUser("fresh", "Fresh#Pass1");
  Headers from = {{"X-Forwarded-For", "203.0.113.77"}};
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(login("spray" + std::to_string(i), "Guess#1", from).success()) << i;
  Reply r = login("fresh", "Fresh#Pass1", from);
  EXPECT_FALSE(r.success());
  EXPECT_TRUE(tv::str::hasPrefix(r.message(), "Too many failed sign-in attempts.")) << r.message();
  EXPECT_TRUE(login("fresh", "Fresh#Pass1", {{"X-Forwarded-For", "203.0.113.78"}}).success());
}

TEST_F(AbuseServer, AnUnknownNameCostsAPasswordHashToo) {
  addUser("known", "Known#Pass1");
  // Distinct addresses and names keep the throttle out of the way. What the
  // server spent on each sign-in is its processor time, which other work on
  // the machine does not stretch as it does a reply's wall time. The least
  // of three for each: the unknown name used to cost some forty times less;
  // one generous bound.
  auto cheapest = [&](const std::string& base, bool known) {
    int64_t best = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      Headers from = {{"X-Forwarded-For", "198.18.0." + std::to_string(known ? 10 + i : 20 + i)}};
      Solved c = solveUnambiguous(from);
      Fields f = {{"username", known ? base : base + std::to_string(i)},
                  {"password", "Wrong#Pass1"},
                  {"captcha", c.code},
                  {"captcha_key", c.key}};
      const int64_t before = srv().cpuTimeNs();
      Reply r = post("/login", f, from);
      const int64_t spent = srv().cpuTimeNs() - before;
      EXPECT_GE(before, 0);
      EXPECT_EQ(r.message(), "Incorrect username or password.");
      best = std::min(best, spent);
    }
    return best;
  };
  const int64_t known = cheapest("known", true);
  const int64_t unknown = cheapest("ghost", false);
  EXPECT_GT(unknown * 4, known) << "processor time (ns): known " << known << ", unknown " << unknown;
}

// ---- cross-site requests ------------------------------------------------------

TEST_F(AbuseServer, AForeignSitesFormCannotSignInRegisterOrSignOut) {
  addUser("victim", "Victim#Pass1");
  const std::string otherScheme = "https://127.0.0.1:" + std::to_string(srv().port());
  const std::vector<Headers> foreign = {
      {{"Origin", "https://evil.example"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:1"}},  // same host, another port: another origin
      {{"Origin", otherScheme}},           // same host and port, another scheme
  };
  for (const Headers& h : foreign) {
    const std::string what = h[0].first + ": " + h[0].second;
    Reply in = login("victim", "Victim#Pass1", h);
    EXPECT_FALSE(in.success()) << what;
    EXPECT_EQ(in.message(), "This request came from another site and was refused.") << what;
    EXPECT_EQ(cookieValue(in.http, "qm_token"), "") << what;
    Solved c = solveUnambiguous();
    Reply reg = post("/register", registration("csrfuser", "csrf@example.com", c), h);
    EXPECT_EQ(reg.message(), "This request came from another site and was refused.") << what;
  }
  EXPECT_EQ(usersFrom("127.0.0.1"), 0);

  // The browser's own page, or a client sending neither header, goes through.
  Reply own = login("victim", "Victim#Pass1", {{"Origin", origin()}, {"Sec-Fetch-Site", "same-origin"}});
  ASSERT_TRUE(own.success()) << own.message();
  std::string cookie = "qm_token=" + cookieValue(own.http, "qm_token") + "; qm_uid=" + cookieValue(own.http, "qm_uid") +
                       "; qm_uname=" + cookieValue(own.http, "qm_uname");
  auto signedIn = [&] {
    HttpResponse h = srv().get("/login", {{"Cookie", cookie}});
    return h.status == 302 && h.header("Location") == "/user";
  };
  ASSERT_TRUE(signedIn());

  // A link or image on another site pointing at /logout, also as the
  // provider's sign-out would send it: no provider is configured here.
  for (const Headers& h : foreign) {
    for (const char* target : {"/logout", "/logout?from_main=1"}) {
      HttpResponse out = srv().get(target, with(h, {{"Cookie", cookie}}));
      EXPECT_EQ(out.status, 403) << target << " " << h[0].second;
      EXPECT_EQ(cookieValue(out, "qm_token"), "") << target << " " << h[0].second;
    }
  }
  EXPECT_TRUE(signedIn());
  HttpResponse out = srv().get("/logout", {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}});
  EXPECT_EQ(out.status, 302);
  EXPECT_FALSE(signedIn());
  EXPECT_TRUE(login("victim", "Victim#Pass1").success());  // neither header
  // The https page of this site, behind a trusted proxy that says the client
  // used https, is the site's own.
  Reply https = login("victim", "Victim#Pass1", {{"Origin", otherScheme}, {"X-Forwarded-Proto", "https"}});
  EXPECT_TRUE(https.success()) << https.message();
}

// Writes made with the browser's session (user centre, user API, console)
// are refused when another site's page sends them, as sign-in is; reading
// pages and links from other sites still work.
TEST_F(AbuseServer, AForeignSitesPageCannotWriteWithTheVisitorsSession) {
  int64_t id = SiteFixture::addUser("writer", "writer@example.com", bcrypt("Write#Pass1"));
  tvtest::Browser b(srv());
  b.signInAs(seedSession(id, "writer"));
  const std::string storedHash = row(id).at("password").text();
  const std::string passwordChange = "old_password=Write%23Pass1&new_password=Changed%23Pass2";
  struct Write {
    const char* target;
    std::string body;
  };
  const Write writes[] = {
      {"/user/document_save", "title=x&content=y"},
      {"/user/document_delete", "id=1"},
      {"/user/report_batch_cancel", "ids=1"},
      {"/api?mod=user&act=password", passwordChange},
      {"/api?mod=user&act=profile", "username=writer&email=evil%40example.com&nickname=x"},
      {"/api/documents/abc/favorite", ""},
      {"/api/user/attach/delete", "id=1"},
  };
  const Headers foreign[] = {
      {{"Origin", "https://evil.example"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "null"}},
      {{"Origin", "http://127.0.0.1:1"}},
  };
  for (const Write& wr : writes) {
    for (const Headers& h : foreign) {
      HttpResponse r =
          b.request("POST", wr.target, with(h, {{"Content-Type", "application/x-www-form-urlencoded"}}), wr.body);
      EXPECT_EQ(r.status, 403) << wr.target << " " << h[0].second;
      EXPECT_EQ(parseReply(r).message(), "This request came from another site and was refused.") << wr.target;
    }
  }
  EXPECT_EQ(row(id).at("password").text(), storedHash);
  EXPECT_EQ(row(id).at("email").text(), "writer@example.com");
  // A link from another site still opens the user centre.
  EXPECT_EQ(b.get("/user", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
  // The site's own page changes the password.
  Reply own = parseReply(b.request(
      "POST", "/api?mod=user&act=password",
      {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", origin()}, {"Sec-Fetch-Site", "same-origin"}},
      passwordChange));
  EXPECT_TRUE(own.success()) << own.message();
  EXPECT_NE(row(id).at("password").text(), storedHash);

  // The console: refused before its security token is even looked at.
  const std::string consoleToken = token();
  ASSERT_FALSE(consoleToken.empty());
  for (const Headers& h : foreign) {
    HttpResponse r = admin().request("POST", "/admin?act=users", with(h, {{"X-CSRF-Token", consoleToken}}));
    EXPECT_EQ(r.status, 403) << h[0].second;
    EXPECT_EQ(parseReply(r).message(), "This request came from another site and was refused.");
  }
  EXPECT_NE(admin().request("POST", "/admin?act=users", {{"X-CSRF-Token", consoleToken}, {"Origin", origin()}}).status,
            403);
  EXPECT_EQ(admin().get("/admin", {{"Sec-Fetch-Site", "cross-site"}}).status, 200);
}

// ---- registration -----------------------------------------------------------

TEST_F(AbuseServer, TwelveParallelRegistrationsFromOneAddressMakeThree) {
  constexpr int kRacers = 12;
  const std::string ip = "203.0.113.120";
  std::vector<Solved> caps;
  // Fetched from addresses of their own: one address holds at most twenty
  // live captchas.
  for (int i = 0; i < kRacers; ++i)
    caps.push_back(solveUnambiguous({{"X-Forwarded-For", "198.51.100." + std::to_string(i + 1)}}));
  std::vector<Reply> replies(kRacers);
  std::latch go(kRacers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRacers; ++i) {
    threads.emplace_back([&, i] {
      std::string body = tvtest::encodeForm(
          registration("par" + std::to_string(i), "par" + std::to_string(i) + "@example.com", caps[i]));
      go.arrive_and_wait();
      replies[i] = parseReply(srv().request(
          "POST", "/register", {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Forwarded-For", ip}}, body));
    });
  }
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const auto& r : replies) {
    if (r.success()) {
      ++ok;
    } else {
      EXPECT_EQ(r.message(), "Too many registrations from this IP. Please try again later.");
    }
  }
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(usersFrom(ip), 3);
}

// One IPv6 /64 is one address: a subscriber cannot pass the limit by
// stepping through the interface identifiers of its network.
TEST_F(AbuseServer, RegistrationsFromOneIPv6NetworkCountTogether) {
  const char* addresses[] = {"2001:db8:aa:1::1", "2001:db8:aa:1::2", "2001:DB8:AA:1:0:0:0:3", "2001:db8:aa:1:ffff::4"};
  for (int i = 0; i < 4; ++i) {
    Solved c = solveUnambiguous();
    std::string n = "six" + std::to_string(i);
    Reply r = post("/register", registration(n, n + "@example.com", c), {{"X-Forwarded-For", addresses[i]}});
    if (i < 3) {
      EXPECT_TRUE(r.success()) << i << ": " << r.message();
    } else {
      EXPECT_EQ(r.message(), "Too many registrations from this IP. Please try again later.");
    }
  }
  // The next /64 is another subscriber.
  Solved c = solveUnambiguous();
  EXPECT_TRUE(post("/register", registration("six9", "six9@example.com", c), {{"X-Forwarded-For", "2001:db8:aa:2::1"}})
                  .success());
}

TEST_F(AbuseServer, AddressesWithMarkupOrQuotesAreRefused) {
  for (const char* email :
       {"a<b@example.com", "x@example.com>", "\"q\"@example.com", "o'neil@example.com", "<svg/onload=1>@e.io"}) {
    Solved c = solveUnambiguous();
    Reply r = post("/register", registration("markup", email, c));
    EXPECT_EQ(r.message(), "Invalid email format.") << email;
  }
  Solved c = solveUnambiguous();
  EXPECT_TRUE(post("/register", registration("plain", "plain.name+tag@example.com", c)).success());
}

// ---- redirects --------------------------------------------------------------

TEST_F(AbuseServer, TheSignInPageNeverSendsASignedInBrowserOffSite) {
  addUser("roamer", "Roam#Pass12");
  Reply in = login("roamer", "Roam#Pass12");
  ASSERT_TRUE(in.success());
  std::string cookie = "qm_token=" + cookieValue(in.http, "qm_token") + "; qm_uid=" + cookieValue(in.http, "qm_uid") +
                       "; qm_uname=" + cookieValue(in.http, "qm_uname");
  struct Case {
    const char* redirect;
    const char* location;
  };
  const Case cases[] = {
      {"/./%5Cevil.example/phish", "/user"}, {"%2F.%2F%5Cevil.example", "/user"},
      {"/a/..%2F%5Cevil.example", "/user"},  {"/.//evil.example", "/evil.example"},  // cleaned to a path of this site
      {"/docs/a?x=1", "/docs/a?x=1"},
  };
  for (const Case& c : cases) {
    HttpResponse h = srv().get(std::string("/login?redirect=") + c.redirect, {{"Cookie", cookie}});
    EXPECT_EQ(h.status, 302) << c.redirect;
    EXPECT_EQ(h.header("Location"), c.location) << c.redirect;
  }
  // The reply of the sign-in post is checked the same way.
  Solved s = solveUnambiguous();
  Reply r = post("/login", {{"username", "roamer"},
                            {"password", "Roam#Pass12"},
                            {"captcha", s.code},
                            {"captcha_key", s.key},
                            {"redirect", "/./\\evil.example"}});
  EXPECT_EQ(r.json.get("redirect").text(), "/user");
}

// ---- OAuth2 sign-out ----------------------------------------------------------

class AbuseOAuthServer : public AbuseServer {
 protected:
  tv::Map extraConfig() const override {
    return {{"admin", tv::Value::object({{"username", "siteadmin"}, {"site_url", "https://docs.example/wiki/"}})},
            {"oauth2", tv::Value::object({{"enabled", true},
                                          {"provider", "acme"},
                                          {"client_id", "cid-1"},
                                          {"client_secret", "s3cret"},
                                          {"authorize_url", "https://sso.example/authorize"},
                                          {"token_url", "https://sso.example/token"},
                                          {"userinfo_url", "https://sso.example/me"},
                                          {"redirect_uri", "https://docs.example/wiki/oauth/callback"},
                                          {"logout_url", "https://sso.example/logout"}})}};
  }
};

TEST_F(AbuseOAuthServer, TheProvidersSignOutFromItsOwnSiteOnlyEndsTheSession) {
  addUser("victim", "Victim#Pass1");
  auto signIn = [&] {
    Reply own = login("victim", "Victim#Pass1");
    EXPECT_TRUE(own.success()) << own.message();
    return "qm_token=" + cookieValue(own.http, "qm_token") + "; qm_uid=" + cookieValue(own.http, "qm_uid") +
           "; qm_uname=" + cookieValue(own.http, "qm_uname");
  };
  auto signedIn = [&](const std::string& cookie) {
    HttpResponse h = srv().get("/login", {{"Cookie", cookie}});
    return h.status == 302 && h.header("Location") == "/user";
  };
  const Headers fromProvider[] = {
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Origin", "https://sso.example"}},
      {{"Origin", "null"}},
  };
  for (const Headers& h : fromProvider) {
    const std::string what = h[0].first + ": " + h[0].second;
    const std::string cookie = signIn();
    // Any other sign-out from there is still refused.
    EXPECT_EQ(srv().get("/logout", with(h, {{"Cookie", cookie}})).status, 403) << what;
    ASSERT_TRUE(signedIn(cookie)) << what;
    HttpResponse out = srv().get("/logout?from_main=1", with(h, {{"Cookie", cookie}}));
    EXPECT_EQ(out.status, 302) << what;
    // It ends the session and goes home, never back to the provider.
    EXPECT_EQ(out.header("Location"), "/") << what;
    EXPECT_EQ(tvtest::setCookie(out, "qm_token"), "qm_token=; Path=/; Max-Age=0") << what;
    EXPECT_FALSE(signedIn(cookie)) << what;
  }
}

TEST_F(AbuseOAuthServer, ThePostLogoutReturnComesFromTheConfiguredSiteAddress) {
  // The harness sends Host 127.0.0.1:<port>; the return address used to be
  // built from it, and so followed whatever Host a request named.
  HttpResponse out = srv().get("/logout", {{"X-Forwarded-Host", "evil.example"}});
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.header("Location"),
            "https://sso.example/logout?post_logout_redirect_uri=https%3A%2F%2Fdocs.example%2Fwiki%2F");
}
