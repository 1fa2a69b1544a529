// Published documents whose HTML swells (every '>' becomes "&gt;", and
// "\u0026gt;" in JSON) read by many readers at once against the running
// server: each answer is whole or a quick "busy" (503), other readers'
// pages keep answering, no reader is told a published document is missing,
// and the server's memory stays bounded and goes back afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "author/save_fixture.h"
#include "docs/publicid.h"
#include "support/process_memory.h"
#include "support/wait_for.h"

using tvtest::HttpResponse;

namespace {

constexpr size_t MiB = 1u << 20;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

using tvtest::residentBytes;

// The reader-facing text of a published document taken for a missing one.
constexpr const char* kNotPublished = "Nothing to read here yet";
constexpr const char* kBeingPrepared = "This document is being prepared. Please reload the page in a moment.";

class SwellingDocument : public tvtest::WriterSite {
 protected:
  void SetUp() override {
    tvtest::useSmallSanitizerQuarantine();
    WriterSite::SetUp();
  }

  // A document saved and published by the administrator (live at once);
  // its public ID.
  std::string publish(tvtest::Browser& admin, const std::string& file, const std::string& md) {
    tvtest::Reply r = save(admin, {{"project_id", site_},
                                   {"directory_id", guideDir_},
                                   {"title", "T " + file},
                                   {"content", md},
                                   {"file_path", file},
                                   {"action", "publish"}});
    EXPECT_TRUE(r.success()) << r.http.body.substr(0, 300);
    return tv::docs::EncodeID(tv::toInt64(r.json.get("data").get("id")));
  }
  // The page at its canonical address.
  HttpResponse page(const std::string& target) {
    HttpResponse h = srv().get(target, {{"Accept-Language", "en"}});
    if (h.status == 301) h = srv().get(h.header("Location"), {{"Accept-Language", "en"}});
    return h;
  }
};

// "# Big gt" and a run of '>' of the given size.
std::string swelling(size_t bytes) { return "# Big gt\n\n" + std::string("a") + std::string(bytes, '>') + "\n"; }

TEST_F(SwellingDocument, ManyReadersAtOnceGetWholeAnswersOrBusyAndMemoryStaysBounded) {
  tvtest::Browser admin = as(adminSession());
  struct Doc {
    size_t gt;
    std::string id, url;
  };
  std::vector<Doc> docs = {{1 * MiB, "", ""}, {2 * MiB, "", ""}};
  for (Doc& d : docs) d.id = publish(admin, "big-" + std::to_string(d.gt) + ".md", swelling(d.gt));
  const std::string small = publish(admin, "small.md", "# Small\n\nHello, small reader.\n");
  ASSERT_FALSE(HasFailure());

  // Each read once: the API answers the whole row (its texts and HTML,
  // escaped for JSON), the pages their content; the caches are warm.
  for (Doc& d : docs) {
    HttpResponse api = srv().get("/api/documents/" + d.id);
    ASSERT_EQ(api.status, 200);
    EXPECT_EQ(api.header("Content-Type"), "application/json");
    // content and content_md: 6 bytes a '>', content_html: "\u0026gt;" 9.
    EXPECT_GT(api.body.size(), d.gt * (6 + 6 + 9));
    tv::Value v;
    ASSERT_TRUE(tv::json::parse(api.body, v));
    EXPECT_EQ(v.get("data").get("content_html").text().size() >= d.gt * 4, true);
    EXPECT_EQ(v.get("data").get("content").text(), swelling(d.gt));
    d.url = v.get("data").get("url").text();
    ASSERT_FALSE(d.url.empty());
    HttpResponse p = page(d.url);
    ASSERT_EQ(p.status, 200);
    EXPECT_TRUE(has(p.body, "&gt;&gt;&gt;&gt;&gt;&gt;&gt;&gt;"));
  }
  tv::Value smallRow;
  ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + small).body, smallRow));
  const std::string smallURL = smallRow.get("data").get("url").text();
  ASSERT_FALSE(smallURL.empty());
  HttpResponse smallPage = page(smallURL);
  ASSERT_EQ(smallPage.status, 200);
  ASSERT_TRUE(has(smallPage.body, "Hello, small reader."));
  ASSERT_EQ(srv().get("/").status, 200);

  const pid_t pid = srv().pid();
  const size_t before = residentBytes(pid);
  ASSERT_GT(before, 0u);

  // 16 API reads and 24 page views at once, half of each on either
  // document, while other readers ask for the home page and the small
  // document, and the server's memory is watched.
  std::atomic<int> running{0};
  std::atomic<size_t> peak{before};
  std::mutex mu;
  std::map<std::string, int> outcomes;  // kind and status
  std::vector<std::string> wrong;
  auto note = [&](const std::string& what, bool ok, const HttpResponse& h) {
    std::lock_guard lock(mu);
    outcomes[what + " " + std::to_string(h.status)]++;
    if (!ok) wrong.push_back(what + " answered " + std::to_string(h.status) + ": " + h.body.substr(0, 200));
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 40; i++) {
    running++;
    readers.emplace_back([&, i] {
      const Doc& d = docs[i % 2];
      if (i < 16) {
        HttpResponse h = srv().get("/api/documents/" + d.id);
        bool whole = h.status == 200 && h.body.size() > d.gt * (6 + 6 + 9) && has(h.body, "\"success\":true");
        bool busy = h.status == 503 && h.header("Retry-After") == "1" && has(h.body, "\"success\":false");
        note("api", whole || busy, h);
      } else {
        HttpResponse h = page(d.url);
        bool whole = h.status == 200 && h.body.size() > d.gt * 4 && has(h.body, "&gt;&gt;&gt;&gt;");
        bool busy = h.status == 503 && has(h.body, kBeingPrepared);
        note("page", (whole || busy) && !has(h.body, kNotPublished), h);
      }
      running--;
    });
  }
  std::thread probe([&] {
    while (running.load() > 0) {
      HttpResponse home = srv().get("/");
      note("home", home.status == 200, home);
      HttpResponse s = page(smallURL);
      note("small page", s.status == 200 && has(s.body, "Hello, small reader."), s);
    }
  });
  std::thread watch([&] {
    while (running.load() > 0) {
      size_t now = residentBytes(pid);
      size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (std::thread& t : readers) t.join();
  probe.join();
  watch.join();

  for (const auto& [what, n] : outcomes) std::cout << what << ": " << n << "\n";
  std::cout << "resident before " << before / MiB << " MiB, peak " << peak.load() / MiB << " MiB\n";
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  // The answers in flight share 256 MiB; rows being read before their
  // answer asks for memory, the allocator's and the sanitizer's own
  // bytes come on top.
  EXPECT_LT(peak.load() - before, 512 * MiB);
  // And the memory goes back once the answers are sent.
  const size_t settled = before + 96 * MiB;
  EXPECT_TRUE(tvtest::waitUntil("the memory to go back", [&] { return residentBytes(pid) < settled; },
                                {600, std::chrono::milliseconds(100)}))
      << "resident " << residentBytes(pid) / MiB << " MiB, at first " << before / MiB << " MiB";
  // The documents read whole again.
  for (const Doc& d : docs) EXPECT_EQ(srv().get("/api/documents/" + d.id).status, 200);
}

// A lookup that fails (here: the documents table is gone for a moment) is
// no proof that a document is missing: the page asks the reader to reload
// (503), never says it is not published; once the table is back the page
// reads again.
TEST_F(SwellingDocument, AFailedReadIsABusyPageNeverNotPublished) {
  tvtest::Browser admin = as(adminSession());
  const std::string id = publish(admin, "steady.md", "# Steady\n\nStill here.\n");
  tv::Value row;
  ASSERT_TRUE(tv::json::parse(srv().get("/api/documents/" + id).body, row));
  const std::string url = row.get("data").get("url").text();
  ASSERT_FALSE(url.empty());
  exec("RENAME TABLE tv_documents TO tv_documents_away");
  struct Case {
    const char* name;
    std::string target;
  } cases[] = {{"canonical address", url}, {"path below the directory", "/docs/guide/steady"}};
  for (const Case& c : cases) {
    HttpResponse h = srv().get(c.target, {{"Accept-Language", "en"}});
    EXPECT_EQ(h.status, 503) << c.name;
    EXPECT_EQ(h.header("Retry-After"), "1") << c.name;
    EXPECT_TRUE(has(h.body, kBeingPrepared)) << c.name << ": " << h.body.substr(0, 300);
    EXPECT_FALSE(has(h.body, kNotPublished)) << c.name;
  }
  exec("RENAME TABLE tv_documents_away TO tv_documents");
  HttpResponse again = page(url);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(has(again.body, "Still here."));
}

}  // namespace

namespace {

class JSONFlood : public tvtest::SiteFixture {
 protected:
  void SetUp() override {
    tvtest::useSmallSanitizerQuarantine();
    SiteFixture::SetUp();
  }
};

// Five million empty arrays in 15 MB of JSON, sent to the routes that take
// a document's JSON: refused from the headers without a session; read and
// refused for a writer, whose tree of them the shared allowance of parsed
// JSON cuts short. Either way the server's memory stays where it was.
TEST_F(JSONFlood, FiveMillionArraysAreRefusedWithinBoundedMemory) {
  std::string arrays = "[";
  while (arrays.size() < (15u << 20)) arrays += "[],";
  arrays += "[]]";
  int64_t uid = addUser("wally", "wally@example.com", bcrypt("Wally#Pass1"));
  const std::string writer = seedSession(uid, "wally").header();
  const pid_t pid = srv().pid();
  ASSERT_EQ(srv().get("/").status, 200);
  const size_t before = residentBytes(pid);
  std::atomic<size_t> peak{before};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done.load()) {
      size_t now = residentBytes(pid);
      size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  struct Case {
    const char* target;
    bool signedIn;
  };
  const Case cases[] = {{"/user/document_save", false},
                        {"/user/document_preview", false},
                        {"/api/documents/1/report", false},
                        {"/user/document_save", true},
                        {"/user/document_preview", true}};
  std::mutex mu;
  std::vector<std::string> wrong;
  std::vector<std::thread> senders;
  for (int round = 0; round < 2; round++)
    for (const Case& c : cases)
      senders.emplace_back([&, c] {
        tvtest::Headers headers{{"Content-Type", "application/json"}, {"Accept-Language", "en"}};
        if (c.signedIn) headers.push_back({"Cookie", writer});
        HttpResponse h = srv().request("POST", c.target, headers, arrays);
        // Without a session: too large for the route. A writer's: refused
        // as a request the server cannot take now (503), or as invalid.
        bool ok = c.signedIn
                      ? (h.status == 503 || h.status == 413 || (h.status == 200 && has(h.body, "\"success\":false")))
                      : h.status == 413;
        if (!ok) {
          std::lock_guard lock(mu);
          wrong.push_back(std::string(c.target) + (c.signedIn ? " (writer) " : " ") + std::to_string(h.status) + " " +
                          h.body.substr(0, 200));
        }
      });
  for (std::thread& t : senders) t.join();
  done = true;
  watch.join();
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  std::cout << "resident before " << before / MiB << " MiB, peak " << peak.load() / MiB << " MiB\n";
  // The writers' bodies (15 MB each, on disk past 1 MiB) and the shared
  // 64 MiB of parsed trees, with the allocator's and sanitizer's own bytes.
  EXPECT_LT(peak.load() - before, 200 * MiB);
  const size_t settled = before + 32 * MiB;
  EXPECT_TRUE(tvtest::waitUntil("the memory to go back", [&] { return residentBytes(pid) < settled; },
                                {600, std::chrono::milliseconds(100)}))
      << "resident " << residentBytes(pid) / MiB << " MiB, at first " << before / MiB << " MiB";
  EXPECT_EQ(srv().get("/").status, 200);
}

}  // namespace
