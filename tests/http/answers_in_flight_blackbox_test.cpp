// The memory of answers on their way out, bounded by the server whatever
// the route and however slowly clients read, against the running binary:
// many connections that read nothing of large lists, trees and previews
// from two client addresses leave other readers and writers answered (200
// or busy, never a failure or a redirect) and the server within its
// allowance; a client that takes nothing is cut off and its share comes
// back; a session the database cannot look up is a busy server, never a
// signed-out writer; a 16 MB page reaches its readers, many at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "author/save_fixture.h"
#include "docs/publicid.h"
#include "support/process_memory.h"
#include "support/silent_reader.h"
#include "support/wait_for.h"

using tvtest::HttpResponse;

namespace {

constexpr size_t MiB = 1u << 20;
// The allowance of answers in flight, and the margin the allocator, the
// sanitizer, the request bodies and the parsed JSON are given on top.
constexpr size_t kAnswerAllowance = 256 * MiB;
constexpr size_t kMargin = 256 * MiB;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string getRequest(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: en\r\n\r\n";
}
std::string postRequest(const std::string& target, const std::string& cookie, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: en\r\nCookie: " + cookie +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A preview request's body: markdown of `bytes` '>' (its HTML and reply
// are several times longer).
std::string previewBody(size_t bytes) { return "{\"content\":\"a" + std::string(bytes, '>') + "\"}"; }

// The server's answer is whole (200) or a quick busy one: 503 with
// Retry-After. Anything else (a failure, a redirect to the sign-in page)
// is wrong.
bool servedOrBusy(const HttpResponse& h) {
  return h.status == 200 || (h.status == 503 && h.header("Retry-After") == "1");
}

class AnswersInFlight : public tvtest::WriterSite {
 protected:
  void SetUp() override {
    tvtest::useSmallSanitizerQuarantine();
    WriterSite::SetUp();
  }

  // A document saved and published by the administrator; its public ID.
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
  // The page at its address, its canonical redirect followed.
  HttpResponse page(const std::string& target) {
    HttpResponse h = srv().get(target, {{"Accept-Language", "en"}});
    if (h.status == 301) h = srv().get(h.header("Location"), {{"Accept-Language", "en"}});
    return h;
  }
  // count published documents of the site project at its top level, with
  // long titles and descriptions, in a few statements.
  void seedDocuments(int count) {
    const std::string title(180, 't'), description(400, 'd');
    for (int first = 0; first < count; first += 1000) {
      std::string sql =
          "INSERT INTO tv_documents (project_id, title, slug, description, content_md, status, audit_status, "
          "author_id, created_at, updated_at) VALUES ";
      for (int i = first; i < std::min(count, first + 1000); i++) {
        if (i > first) sql += ",";
        sql += "(" + std::to_string(site_) + ", '" + title + std::to_string(i) + "', 'docs/guide/s" +
               std::to_string(i) + "', '" + description + "', 'seeded', 1, 1, " + std::to_string(ann_) +
               ", 1714552200, 1714552200)";
      }
      exec(sql);
    }
  }
};

// 300 connections (150 from each of two addresses) ask for the project's
// document list, a level of the tree or a writer's large preview and read
// nothing. Meanwhile the home page, a document page, a writer's preview
// and a save are answered 200 or busy, never failed nor redirected; the
// server stays within its allowance plus the margin; the silent clients
// are cut off (their previews' share comes back while they are still
// connected), and the memory is back once they are gone.
TEST_F(AnswersInFlight, SilentReadersOfLargeAnswersLeaveOthersServedWithinTheAllowance) {
  seedDocuments(4000);
  tvtest::Browser admin = as(adminSession());
  const std::string keptID = publish(admin, "kept.md", "# Kept\n\nA page many read.\n");
  tvtest::Browser ann = as(annSession_), bob = as(bobSession_);
  // The silent previews are ann's; bob writes meanwhile.
  tvtest::Reply first = save(bob, {{"project_id", site_},
                                   {"directory_id", guideDir_},
                                   {"title", "Bob draft"},
                                   {"content", "# Draft\n"},
                                   {"file_path", "bob-draft.md"},
                                   {"action", "draft"}});
  ASSERT_TRUE(first.success()) << first.http.body.substr(0, 300);
  const int64_t draftID = tv::toInt64(first.json.get("data").get("id"));
  ASSERT_FALSE(HasFailure());

  const std::string list = "/api/projects/" + std::to_string(site_) + "/documents";
  const std::string tree = "/api/docs/tree?project_id=" + std::to_string(site_);
  const std::string keptPage = "/docs/guide/" + keptID + "/kept";
  struct Large {
    const char* what;
    std::string target;
    size_t atLeast;
  };
  for (const Large& l : {Large{"list", list, 2 * MiB}, Large{"tree", tree, 500u << 10}}) {
    HttpResponse h = srv().get(l.target);
    ASSERT_EQ(h.status, 200) << l.what;
    ASSERT_GT(h.body.size(), l.atLeast) << l.what;
  }
  ASSERT_EQ(page(keptPage).status, 200);
  const std::string cookie = annSession_.header();
  const std::string bigPreview = previewBody(512u << 10);
  {
    HttpResponse p =
        ann.request("POST", "/user/document_preview_render", {{"Content-Type", "application/json"}}, bigPreview);
    ASSERT_EQ(p.status, 200);
    ASSERT_GT(p.body.size(), 4 * MiB) << p.body.substr(0, 200);
  }

  const pid_t pid = srv().pid();
  const size_t before = tvtest::residentBytes(pid);
  ASSERT_GT(before, 0u);
  std::atomic<bool> flooding{true};
  std::atomic<size_t> peak{before};
  std::thread watch([&] {
    while (flooding.load()) {
      size_t now = tvtest::residentBytes(pid), seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  // The silent readers: of each address's 150, 100 ask for the list, 42
  // for the tree and 8 for a large preview.
  std::vector<int> silent, silentPreviews;
  for (const char* from : {"127.0.0.1", "127.0.0.2"})
    for (int i = 0; i < 150; i++) {
      std::string req = i < 100   ? getRequest(list)
                        : i < 142 ? getRequest(tree)
                                  : postRequest("/user/document_preview_render", cookie, bigPreview);
      int fd = tvtest::silentReader(from, srv().port(), req);
      ASSERT_GE(fd, 0) << from << " #" << i << ": " << strerror(errno);
      silent.push_back(fd);
      if (i >= 142) silentPreviews.push_back(fd);
    }

  // Others meanwhile: each answered 200 or busy.
  std::map<std::string, int> outcomes;
  std::vector<std::string> wrong;
  auto note = [&](const std::string& what, const HttpResponse& h, bool whole) {
    outcomes[what + " " + std::to_string(h.status)]++;
    // The renderer's own refusal of the moment ("try again") is busy too.
    const bool renderBusy = h.status == 200 && has(h.body, "\"success\":false") && has(h.body, "try again");
    if (!servedOrBusy(h) || (h.status == 200 && !whole && !renderBusy))
      wrong.push_back(what + " answered " + std::to_string(h.status) + ": " + h.body.substr(0, 200));
  };
  for (int round = 0; round < 3; round++) {
    HttpResponse home = srv().get("/");
    note("home", home, true);
    HttpResponse kept = page(keptPage);
    note("kept page", kept, has(kept.body, "A page many read."));
    HttpResponse preview = bob.request("POST", "/user/document_preview_render",
                                       {{"Content-Type", "application/json"}, {"Accept-Language", "en"}},
                                       "{\"content\":\"# Small preview\"}");
    note("preview", preview, has(preview.body, "Small preview"));
    tvtest::Reply saved = save(bob, {{"id", draftID},
                                     {"project_id", site_},
                                     {"directory_id", guideDir_},
                                     {"title", "Bob draft"},
                                     {"content", "# Draft " + std::to_string(round) + "\n"},
                                     {"file_path", "bob-draft.md"},
                                     {"action", "draft"}});
    note("save", saved.http, saved.success());
  }
  flooding = false;
  watch.join();
  for (const auto& [what, n] : outcomes) std::cout << what << ": " << n << "\n";
  std::cout << "resident before " << before / MiB << " MiB, peak " << peak.load() / MiB << " MiB\n";
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  EXPECT_LT(peak.load() - before, kAnswerAllowance + kMargin);

  // The silent readers take nothing: the server cuts them off (a byte sent
  // on a connection it closed is refused), a large preview from their
  // addresses is answered whole again while they are still connected, and
  // the memory is back near where it was.
  auto cutOff = [](int fd) {
    char c = '\n';
    (void)::send(fd, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
  };
  EXPECT_TRUE(tvtest::waitUntil("the silent previews to be cut off",
                                [&] {
                                  for (int fd : silentPreviews)
                                    if (!cutOff(fd)) return false;
                                  return true;
                                },
                                {300, std::chrono::milliseconds(200)}));
  EXPECT_TRUE(tvtest::waitUntil("a large preview from a silent address to be answered",
                                [&] {
                                  HttpResponse p = ann.request("POST", "/user/document_preview_render",
                                                               {{"Content-Type", "application/json"}}, bigPreview);
                                  return p.status == 200 && p.body.size() > 4 * MiB;
                                },
                                {300, std::chrono::milliseconds(200)}));
  const size_t settled = before + 128 * MiB;
  EXPECT_TRUE(tvtest::waitUntil("the memory to go back", [&] { return tvtest::residentBytes(pid) < settled; },
                                {600, std::chrono::milliseconds(100)}))
      << "resident " << tvtest::residentBytes(pid) / MiB << " MiB, at first " << before / MiB << " MiB";
  for (int fd : silent) ::close(fd);
  EXPECT_EQ(srv().get("/").status, 200);
  EXPECT_EQ(srv().get(list).status, 200);
}

// With the users table away for a moment the signed-in writer's session
// cannot be read: that is the server's failure, answered busy (503 with
// Retry-After; a reload page for a page), never a redirect to the sign-in
// page nor a refusal as a visitor, also before a large body is read. Once
// the table is back the writer previews again.
TEST_F(AnswersInFlight, AFailedSessionLookupIsBusyNeverSignedOut) {
  tvtest::Browser ann = as(annSession_);
  const std::string large = "{\"content\":\"" + std::string(2 * MiB, 'x') + "\",\"title\":\"Large\"}";
  exec("RENAME TABLE tv_users TO tv_users_away");
  struct Case {
    const char* what;
    const char* method;
    const char* target;
    std::string body;
    bool page;
  } cases[] = {
      {"preview", "POST", "/user/document_preview_render", "{\"content\":\"# Hi\"}", false},
      {"save", "POST", "/user/document_save", "{\"content\":\"# Hi\",\"title\":\"Hi\",\"action\":\"draft\"}", false},
      {"large save", "POST", "/user/document_save", large, false},
      {"documents page", "GET", "/user/documents", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A page is asked for as a browser does; the rest as the editor's script.
    tvtest::Headers headers{{"Accept-Language", "en"}};
    if (c.page) headers.push_back({"Accept", "text/html,*/*"});
    else headers.push_back({"Content-Type", "application/json"});
    HttpResponse h = ann.request(c.method, c.target, headers, c.body);
    EXPECT_EQ(h.status, 503) << h.body.substr(0, 300);
    EXPECT_EQ(h.header("Retry-After"), "1");
    EXPECT_EQ(h.header("Location"), "");
    if (c.page) {
      EXPECT_TRUE(has(h.body, "reload the page")) << h.body.substr(0, 300);
    } else {
      EXPECT_TRUE(has(h.body, "\"success\":false")) << h.body.substr(0, 300);
    }
  }
  exec("RENAME TABLE tv_users_away TO tv_users");
  HttpResponse again = ann.request("POST", "/user/document_preview_render", {{"Content-Type", "application/json"}},
                                   "{\"content\":\"# Back\"}");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(has(again.body, "\"success\":true")) << again.body.substr(0, 300);
}

// A document of 4,000,000 '>' (a 16 MB page) reaches a direct reader on a
// quiet server, and of 16 readers asking for it at once at least 12 are
// served (the others told to reload), the page built once and shared.
TEST_F(AnswersInFlight, ASixteenMegabytePageReachesItsReadersManyAtOnce) {
  constexpr size_t kGt = 4000000;
  tvtest::Browser admin = as(adminSession());
  // The text sent as it is ('>' unescaped): 4 MB of JSON.
  const std::string body = "{\"action\":\"publish\",\"content\":\"# Big\\n\\na" + std::string(kGt, '>') +
                           "\\n\",\"directory_id\":" + std::to_string(guideDir_) +
                           ",\"file_path\":\"big.md\",\"project_id\":" + std::to_string(site_) + ",\"title\":\"Big\"}";
  tvtest::Reply saved = tvtest::parseReply(admin.request(
      "POST", "/user/document_save", {{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, body));
  ASSERT_TRUE(saved.success()) << saved.http.body.substr(0, 300);
  const std::string url = "/docs/guide/" + tv::docs::EncodeID(tv::toInt64(saved.json.get("data").get("id"))) + "/big";
  auto whole = [&](const HttpResponse& h) { return h.status == 200 && h.body.size() > kGt * 4; };

  HttpResponse direct = page(url);
  ASSERT_TRUE(whole(direct)) << direct.status << " " << direct.body.size() << " " << direct.body.substr(0, 300);

  std::mutex mu;
  int served = 0;
  std::vector<std::string> wrong;
  std::vector<std::thread> readers;
  for (int i = 0; i < 16; i++)
    readers.emplace_back([&] {
      HttpResponse h = page(url);
      std::lock_guard lock(mu);
      if (whole(h)) served++;
      else if (!(h.status == 503 && h.header("Retry-After") == "1"))
        wrong.push_back(std::to_string(h.status) + ", " + std::to_string(h.body.size()) +
                        " bytes: " + h.body.substr(std::min(h.body.find("tv-doc__"), h.body.size()), 300));
    });
  for (std::thread& t : readers) t.join();
  for (const std::string& w : wrong) ADD_FAILURE() << w;
  EXPECT_GE(served, 12);
}

}  // namespace
