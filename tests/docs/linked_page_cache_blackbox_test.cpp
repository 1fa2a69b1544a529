// The page of a document that links other documents, on the real binary:
// its converted HTML stays in the cache across changes that leave its links
// alone (another writer's draft save), is converted again once when what it
// links to changes, and readers arriving together then cause one conversion.
// Conversions are counted as the writes of the document's cache file,
// watched with inotify.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "author/save_fixture.h"
#include "docs/html_cache.h"
#include "docs/publicid.h"
#include "support/text.h"

using tvtest::Browser;
using tvtest::HttpResponse;

namespace {

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Counts the files renamed into place under one folder (the cache writes
// each file through a temporary file and a rename).
class FileWrites {
 public:
  FileWrites(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~FileWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0 && watch_ >= 0; }
  // The writes of the file since the last call; every event of a write
  // whose reply has come is queued already.
  int take() {
    int n = 0;
    alignas(inotify_event) char buf[16384];
    for (;;) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) break;
      for (char* p = buf; p < buf + got;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && name_ == e->name) n++;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return n;
  }

 private:
  std::string name_;
  int fd_ = -1, watch_ = -1;
};

class LinkedPageCache : public tvtest::WriterSite {
 protected:
  void SetUp() override {
    WriterSite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The linked document starts as a draft, so the link stays as written.
    target_ = insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id, "
        "created_at, updated_at) VALUES (?, 'Target', 'docs/guide/target', '# Target', 'ht', 0, 1, ?, 1714552200, "
        "1714552200)",
        {site_, bob_});
    // A page long enough that readers arriving together find its conversion
    // still running.
    std::string md = "# Linking\n\nSee [the target](target.md#part).\n\n" +
                     tvtest::repeat("A paragraph of *plain* words that goes on for a while.\n\n", 2000);
    linking_ = insert(
        "INSERT INTO tv_documents (project_id, title, slug, content_md, file_hash, status, audit_status, author_id, "
        "created_at, updated_at) VALUES (?, 'Linking', 'docs/guide/linking', ?, 'hl', 1, 1, ?, 1714552200, 1714552200)",
        {site_, md, ann_});
    page_ = "/docs/guide/" + tv::docs::EncodeID(linking_) + "/linking";
    targetURL_ = "/docs/guide/" + tv::docs::EncodeID(target_) + "/target#part";
  }
  std::string cacheFolder() {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(linking_ % 256));
    return srv().dir() + "/cache/doc_html/" + hex;
  }
  HttpResponse view() { return srv().get(page_, {{"Accept-Language", "en"}}); }
  // A document saved by another writer: as a draft no reader sees it, and
  // the site announces nothing; published by the administrator (no review),
  // it is a change readers see, which the site announces (and so also the
  // rows the test changed directly).
  void anotherWritersSave(Browser& b, const std::string& title, const char* action) {
    tvtest::Reply r = save(b, {{"project_id", site_},
                               {"directory_id", guideDir_},
                               {"title", title},
                               {"content", "Other text."},
                               {"file_path", title + ".md"},
                               {"action", action}});
    ASSERT_TRUE(r.success()) << r.http.body;
  }
  void anotherWritersDraft(const std::string& title) {
    Browser bob = as(bobSession_);
    anotherWritersSave(bob, title, "draft");
  }
  void anotherWritersPage(const std::string& title) {
    if (admin_.userID == 0) admin_ = adminSession();
    Browser admin = as(admin_);
    anotherWritersSave(admin, title, "publish");
  }
  tvtest::Session admin_;
  static bool article(const HttpResponse& r) { return r.status == 200 && contains(r.body, "A paragraph of"); }

  int64_t target_ = 0, linking_ = 0;
  std::string page_, targetURL_;
};

TEST_F(LinkedPageCache, StaysCachedUntilWhatItLinksToChanges) {
  HttpResponse first = view();
  ASSERT_TRUE(article(first)) << first.status << first.body.substr(0, 300);
  EXPECT_TRUE(contains(first.body, "href=\"target.md#part\"")) << "a draft is not linked";
  FileWrites writes(cacheFolder(), std::to_string(linking_) + ".html");
  ASSERT_TRUE(writes.ok());

  // Drafts saved elsewhere change nothing the page links to.
  for (int round = 0; round < 2; ++round) {
    anotherWritersDraft("elsewhere " + std::to_string(round));
    HttpResponse again = view();
    EXPECT_TRUE(article(again)) << round;
    EXPECT_EQ(writes.take(), 0) << "round " << round << ": served from the cache";
  }

  // The target is published: the link resolves and the page is converted once.
  exec("UPDATE tv_documents SET status = 1 WHERE id = " + std::to_string(target_));
  anotherWritersPage("announce publish");
  HttpResponse linked = view();
  EXPECT_TRUE(article(linked));
  EXPECT_TRUE(contains(linked.body, "href=\"" + targetURL_ + "\"")) << linked.body.substr(0, 2000);
  EXPECT_EQ(writes.take(), 1);
  // ... and that rewritten page is kept across later drafts.
  anotherWritersDraft("after publish");
  HttpResponse kept = view();
  EXPECT_TRUE(contains(kept.body, "href=\"" + targetURL_ + "\""));
  EXPECT_EQ(writes.take(), 0);
}

TEST_F(LinkedPageCache, ReadersArrivingTogetherCauseOneConversion) {
  ASSERT_TRUE(article(view()));
  FileWrites writes(cacheFolder(), std::to_string(linking_) + ".html");
  ASSERT_TRUE(writes.ok());
  constexpr int kReaders = 24;
  for (int round = 0; round < 2; ++round) {
    // What the page links to changes, then many readers come at once.
    exec("UPDATE tv_documents SET status = " + std::to_string(round == 0 ? 1 : 0) +
         " WHERE id = " + std::to_string(target_));
    anotherWritersPage("announce " + std::to_string(round));
    std::mutex mu;
    std::condition_variable cv;
    bool go = false;
    std::vector<HttpResponse> replies(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] {
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return go; });
        }
        replies[i] = view();
      });
    }
    {
      std::lock_guard lock(mu);
      go = true;
    }
    cv.notify_all();
    for (auto& t : readers) t.join();
    int linked = 0;
    for (const HttpResponse& r : replies) {
      EXPECT_TRUE(article(r)) << "round " << round << ": " << r.status << " " << r.body.substr(0, 200);
      linked += contains(r.body, "href=\"" + targetURL_ + "\"");
    }
    EXPECT_EQ(linked, round == 0 ? kReaders : 0) << "round " << round;
    EXPECT_EQ(writes.take(), 1) << "round " << round << ": one conversion for all readers";
  }
}

}  // namespace
