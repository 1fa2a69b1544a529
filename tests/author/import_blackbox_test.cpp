// The Markdown import against the running server and the test MariaDB: one
// request with good and bad files and its per-file lines, taken paths, the
// all-failed reply, and the body cap answered 413 without buffering.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "import_form.h"
#include "save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

constexpr int64_t kLimit = 1572864;  // 1.5 MiB: large parts are spilled to files

// kB of a /proc/<pid>/status line ("VmHWM", "VmRSS").
int64_t procKB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

class DocumentImport : public tvtest::WriterSite {
 protected:
  // The document settings live in the site settings file.
  tv::Value siteSettings() const override {
    tv::Value s = WriterSite::siteSettings();
    s["document"] =
        tv::Value::object({{"max_file_size", kLimit}, {"allowed_extensions", tv::Value::list({".md", ".markdown"})}});
    return s;
  }
  Reply upload(Browser& b, std::vector<tvtest::FormPart> parts) {
    const std::string boundary = "----tvimport7MA4YWxkTrZu0gW";
    return tvtest::parseReply(
        b.request("POST", "/user/document_upload",
                  {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept-Language", "en"}},
                  tvtest::multipartBody(parts, boundary)));
  }
  tv::Map bySlug(const std::string& slug) {
    auto r = db().GetRowPrepared("SELECT * FROM tv_documents WHERE slug = ?", {slug});
    EXPECT_TRUE(r.ok() && r.value) << slug;
    return r.ok() && r.value ? *r.value : tv::Map{};
  }
  std::vector<std::string> lines(const Reply& r) {
    std::vector<std::string> out;
    const tv::Value& errors = r.json.get("data").get("errors");
    if (errors.isList())
      for (const auto& e : errors.asList()) out.push_back(e.text());
    return out;
  }
};

TEST_F(DocumentImport, GoodAndBadFilesInOneRequest) {
  Browser ann = as(annSession_);
  const std::string gbk = "# \xd6\xd0\xce\xc4\n";  // "# 中文" in GBK
  Reply r = upload(ann, {{"project_id", "", std::to_string(site_)},
                         {"directory_id", "", std::to_string(guideDir_)},
                         {"action", "", "draft"},
                         {"paths", "", "./zh/notes.md"},
                         {"paths", "", "readme.txt"},
                         {"paths", "", " "},
                         {"files", "ignored.md", gbk},
                         {"files", "readme.txt", "plain"},
                         {"files", "Big One.md", std::string(kLimit + 1, 'a')},
                         {"files", "Exact Fit.md", std::string(kLimit, 'b')}});
  ASSERT_TRUE(r.success()) << r.http.body.substr(0, 400);
  EXPECT_EQ(r.message(), "2 documents imported as drafts, 2 failed.");
  const tv::Value& data = r.json.get("data");
  EXPECT_EQ(data.get("success_count"), tv::Value(2));
  EXPECT_EQ(data.get("fail_count"), tv::Value(2));
  EXPECT_EQ(lines(r), (std::vector<std::string>{"readme.txt: not a Markdown file",
                                                "Big One.md: the file is too large (the limit is 1.5 MB)"}));
  EXPECT_EQ(data.get("redirect_url").text(), "/user/documents?directory_id=" + std::to_string(guideDir_));

  tv::Map zh = bySlug("docs/guide/zh/notes");
  EXPECT_EQ(text(zh, "content_md"), "# \xe4\xb8\xad\xe6\x96\x87\n") << "converted from GBK";
  EXPECT_EQ(text(zh, "title"), "notes");
  EXPECT_EQ(num(zh, "status"), 0);
  EXPECT_EQ(num(zh, "author_id"), ann_);
  tv::Map exact = bySlug("docs/guide/Exact Fit");
  EXPECT_EQ(text(exact, "title"), "Exact Fit");
  EXPECT_EQ(text(exact, "content_md").size(), static_cast<size_t>(kLimit));
  EXPECT_EQ(num(exact, "created_at"), num(zh, "created_at"));
}

TEST_F(DocumentImport, TakenPathsGetANumberAndAllFailedRepliesWithTheFirstLine) {
  Browser ann = as(annSession_);
  doc(site_, "docs/binned", -1, 1, ann_);
  Reply r = upload(ann, {{"project_id", "", std::to_string(site_)},
                         {"files", "same.md", "one"},
                         {"files", "same.md", "two"},
                         {"files", "binned.md", "three"}});
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "3 documents imported and submitted for review.");
  EXPECT_TRUE(r.json.get("data").get("errors").isNull());
  // The reply names the files stored under another path, and why.
  EXPECT_EQ(r.json.get("data").get("renamed"), tv::Value::list({"same.md → docs/same-2: docs/same exists",
                                                                "binned.md → docs/binned-2: docs/binned exists"}));
  EXPECT_EQ(text(bySlug("docs/same"), "content_md"), "one");
  EXPECT_EQ(text(bySlug("docs/same-2"), "content_md"), "two");
  EXPECT_EQ(text(bySlug("docs/binned-2"), "content_md"), "three");
  EXPECT_EQ(num(bySlug("docs/same"), "status"), 1);
  EXPECT_EQ(num(bySlug("docs/same"), "audit_status"), 0);

  Reply bad = upload(ann, {{"project_id", "", std::to_string(site_)},
                           {"paths", "", ""},
                           {"paths", "", ""},
                           {"paths", "", "a/b/c/d/e.md"},
                           {"paths", "", "../../escape.md"},
                           {"files", "a.txt", "x"},
                           {"files", "b.pdf", "x"},
                           {"files", "deep.md", "x"},
                           {"files", "escape.md", "x"}});
  EXPECT_FALSE(bad.success());
  EXPECT_EQ(bad.message(), "a.txt: not a Markdown file (and 3 more errors)");
  EXPECT_EQ(bad.json.get("data").get("success_count"), tv::Value(0));
  EXPECT_EQ(bad.json.get("data").get("fail_count"), tv::Value(4));
  EXPECT_EQ(lines(bad)[2], "a/b/c/d/e.md: The path would be deeper than five levels.");
  EXPECT_EQ(lines(bad)[3],
            "../../escape.md: \u201c.\u201d and \u201c..\u201d cannot be folder or file names (a "
            "file\u2019s name counts without its extension, so \u201c..md\u201d is \u201c.\u201d)");
  EXPECT_FALSE(bad.json.get("data").contains("redirect_url"));

  struct Case {
    std::vector<tvtest::FormPart> parts;
    std::string message;
  } refusals[] = {
      {{{"project_id", "", std::to_string(site_)}}, "Please choose at least one file."},
      {{{"project_id", "", std::to_string(bobCategory_)}, {"files", "x.md", "x"}},
       "Please choose a category you may write in."},
      {{{"files", "x.md", "x"}}, "Please choose a category you may write in."},
  };
  for (const auto& c : refusals) EXPECT_EQ(upload(ann, c.parts).message(), c.message);
  Reply notMultipart =
      ann.post("/user/document_upload", {{"project_id", std::to_string(site_)}}, {{"Accept-Language", "en"}});
  EXPECT_EQ(notMultipart.message(), "The upload could not be read.");
}

// Free paths are read once per name and request: a number taken in the
// project (the recycle bin too), in the request, or by a file named like a
// numbered path is passed over; wildcards of LIKE in a name are only
// characters; the database's letter case rule holds.
TEST_F(DocumentImport, FreePathsSkipNumbersTakenInTheProjectAndTheRequest) {
  Browser ann = as(annSession_);
  doc(site_, "docs/wold-2", 1, 1, ann_);  // "w_ld-%" unescaped would take this for w_ld-2
  doc(site_, "docs/page", 1, 1, ann_);
  doc(site_, "docs/page-2", -1, 1, ann_);
  doc(site_, "docs/page-4", 0, 1, ann_);
  doc(site_, "docs/page-03", 0, 1, ann_);  // not page-3
  doc(site_, "docs/Case", 1, 1, ann_);
  struct Case {
    std::string file, slug;
  } cases[] = {
      {"page.md", "docs/page-3"}, {"page.md", "docs/page-5"}, {"t.md", "docs/t"},         {"t-2.md", "docs/t-2"},
      {"t.md", "docs/t-3"},       {"t-2.md", "docs/t-2-2"},   {"w_ld.md", "docs/w_ld"},   {"w_ld.md", "docs/w_ld-2"},
      {"hey!.md", "docs/hey!"},   {"hey!.md", "docs/hey!-2"}, {"case.md", "docs/case-2"},
  };
  std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(site_)}};
  for (const auto& c : cases) parts.push_back({"files", c.file, c.slug});
  Reply r = upload(ann, parts);
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_TRUE(lines(r).empty());
  for (const auto& c : cases) {
    auto row =
        db().GetRowPrepared("SELECT content_md FROM tv_documents WHERE slug = ? AND content_md = ?", {c.slug, c.slug});
    EXPECT_TRUE(row.ok() && row.value) << c.file << " was not stored as " << c.slug;
  }
}

// A chosen directory must be one of the project the files go into: a
// directory of another project (a hidden root here) or one that does not
// exist is refused and nothing is stored; the project's own directory is
// taken, and so is the site's directory for a user category bound to it.
TEST_F(DocumentImport, TheChosenDirectoryMustBelongToTheProject) {
  const int64_t secretDir = insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
      "VALUES (0, 'secret', 'secret', 'Secret', 2, 0, 0, 1)");
  const int64_t secretSite = insert(
      "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) VALUES (1, 'Secret', "
      "'secret', 0, ?, 1)",
      {secretDir});
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {secretSite, secretDir});
  startServer(server_, extraConfig());  // the directory cache is read at start-up
  struct Case {
    const tvtest::Session* who;
    int64_t project, directory;
    std::string title;
    bool stored;
  } cases[] = {
      {&annSession_, site_, secretDir, "leak", false},
      {&annSession_, site_, 999999, "nowhere", false},
      {&annSession_, site_, guideDir_, "fits", true},
      {&bobSession_, bobCategory_, guideDir_, "bobs", true},
      {&bobSession_, bobCategory_, secretDir, "bobleak", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Browser b = as(*c.who);
    Reply r = upload(b, {{"project_id", "", std::to_string(c.project)},
                         {"directory_id", "", std::to_string(c.directory)},
                         {"files", c.title + ".md", "# " + c.title}});
    EXPECT_EQ(r.success(), c.stored) << r.http.body.substr(0, 300);
    if (!c.stored) {
      EXPECT_EQ(r.message(), "Please choose a public directory you may write in.");
    }
    auto rows = db().GetAllPrepared("SELECT project_id, slug FROM tv_documents WHERE title = ?", {c.title});
    ASSERT_TRUE(rows.ok()) << rows.err.message();
    ASSERT_EQ(rows.value.size(), c.stored ? 1u : 0u);
    if (c.stored) {
      EXPECT_EQ(num(rows.value[0], "project_id"), c.project);
    }
  }
  auto secret = db().GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE slug LIKE 'secret/%'");
  EXPECT_EQ(tv::toInt64(secret.value), 0);
}

// Control characters and bidirectional marks and overrides are left out of
// titles, folder names and file names (and the lines that quote them); a
// line quotes only the end of a very long path, cut where a character
// starts.
TEST_F(DocumentImport, ControlCharactersAreLeftOutAndLinesQuoteLongPathsInPart) {
  Browser ann = as(annSession_);
  struct Case {
    std::string path, slug, title;
  } cases[] = {
      {std::string("a\0b.md", 6), "docs/ab", "ab"},
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC"
       "dm.md",
       "docs/evildm", "evildm"},                                                      // right-to-left override, pop
      {"Q\xC2\x85\x1b/ta\tb\x7f.md", "docs/Q/tab", "tab"},                            // C1 NEL, ESC, tab, DEL
      {"\xE2\x81\xA6iso\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F.md", "docs/iso", "iso"},  // isolates, LRM, RLM
      {"\xE2\x80\xAA\xE2\x80\xAB"
       "emb\xE2\x80\xAD.md",
       "docs/emb", "emb"},  // embeddings, left-to-right override
      {"\xE4\xB8\xAD\xE6\x96\x87.md", "docs/\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // kept
  };
  std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(site_)}};
  for (const auto& c : cases) parts.push_back({"paths", "", c.path});
  for (size_t i = 0; i < std::size(cases); ++i) parts.push_back({"files", "f.md", "text"});
  Reply r = upload(ann, parts);
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_TRUE(lines(r).empty()) << r.http.body;
  for (const auto& c : cases) EXPECT_EQ(text(bySlug(c.slug), "title"), c.title) << c.slug;

  // A path 10,000 folders deep, and one of two-byte characters.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "d/";
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // é
  Reply bad = upload(ann, {{"project_id", "", std::to_string(site_)},
                           {"paths", "", deep + "x.txt"},
                           {"paths", "", wide + "\xE2\x80\xAE.txt"},
                           {"files", "x.txt", "x"},
                           {"files", "y.txt", "y"}});
  ASSERT_EQ(lines(bad).size(), 2u) << bad.http.body.substr(0, 400);
  const std::string ellipsis = "\xE2\x80\xA6";
  EXPECT_EQ(lines(bad)[0], ellipsis + deep.substr(deep.size() - 195) + "x.txt: not a Markdown file");
  EXPECT_EQ(lines(bad)[1], ellipsis + wide.substr(wide.size() - 2 * 196) + ".txt: not a Markdown file");
  EXPECT_LT(bad.http.body.size(), 4000u);
}

// The import's paths follow the save's file-name rule (characters a file
// name cannot hold become "-", folder by folder) while the title keeps
// them; on the document page a first heading is hidden only when it says
// the title, letter case included ("# Setup" under the title "Setup").
TEST_F(DocumentImport, FileNamesFollowTheSavesRuleAndOnlyARepeatedTitleHeadingIsHidden) {
  Browser ann = as(annSession_);
  Reply r = upload(ann, {{"project_id", "", std::to_string(site_)},
                         {"directory_id", "", std::to_string(guideDir_)},
                         {"paths", "", "Q&A: \"now\"/FAQ: why?.md"},
                         {"paths", "", "configuration-guide.md"},
                         {"paths", "", "Setup.md"},
                         {"files", "FAQ: why?.md", "# FAQ"},
                         {"files", "configuration-guide.md", "# Configuration guide\n\nText."},
                         {"files", "Setup.md", "# Setup\n\nSteps."}});
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_TRUE(lines(r).empty());
  EXPECT_EQ(text(bySlug("docs/guide/Q&A- -now-/FAQ- why-"), "title"), "FAQ: why?");

  exec("UPDATE tv_documents SET status = 1, audit_status = 1");
  // The path answers with a redirect to the document's public address.
  auto open = [&](const std::string& path) {
    tvtest::HttpResponse h = srv().get(path);
    return h.status == 301 ? srv().get(h.header("Location")) : h;
  };
  tvtest::HttpResponse guide = open("/docs/guide/configuration-guide");
  ASSERT_EQ(guide.status, 200) << guide.body.substr(0, 300);
  EXPECT_NE(guide.body.find(">Configuration guide</h1>"), std::string::npos);
  EXPECT_EQ(guide.body.find("tv-doc__title-repeat"), std::string::npos) << "the heading differs from the title";
  tvtest::HttpResponse setup = open("/docs/guide/Setup");
  ASSERT_EQ(setup.status, 200) << setup.body.substr(0, 300);
  size_t heading = setup.body.find("tv-doc__title-repeat");
  ASSERT_NE(heading, std::string::npos) << "the heading says the title";
  EXPECT_EQ(setup.body.rfind("<h1", heading), setup.body.find("<h1", setup.body.find("data-doc-body")));
}

// A path the import refuses for a name in it says which rule the name
// breaks, in the writer's language: "..md" is the file name "." once its
// extension is left out.
TEST_F(DocumentImport, RefusedNamesSayWhatIsWrongWithThem) {
  Browser ann = as(annSession_);
  struct Case {
    std::string path, line;
  } cases[] = {
      {"..md",
       "..md: \u201c.\u201d and \u201c..\u201d cannot be folder or file names (a file\u2019s name counts "
       "without its extension, so \u201c..md\u201d is \u201c.\u201d)"},
      {"pages/...md",
       "pages/...md: \u201c.\u201d and \u201c..\u201d cannot be folder or file names (a file\u2019s "
       "name counts without its extension, so \u201c..md\u201d is \u201c.\u201d)"},
      {"../up.md",
       "../up.md: \u201c.\u201d and \u201c..\u201d cannot be folder or file names (a file\u2019s name "
       "counts without its extension, so \u201c..md\u201d is \u201c.\u201d)"},
      {"a//b.md", "a//b.md: the path has an empty folder name (two slashes in a row)"},
      {"a/ /b.md", "a/ /b.md: a folder or file name is only spaces"},
  };
  std::vector<tvtest::FormPart> parts{{"project_id", "", std::to_string(site_)}};
  for (const auto& c : cases) parts.push_back({"paths", "", c.path});
  parts.push_back({"paths", "", "dots/....md"});  // "..." is a name like any other
  for (size_t i = 0; i <= std::size(cases); ++i) parts.push_back({"files", "f.md", "text"});
  Reply r = upload(ann, parts);
  ASSERT_TRUE(r.success()) << r.http.body;
  std::vector<std::string> want;
  for (const auto& c : cases) want.push_back(c.line);
  EXPECT_EQ(lines(r), want);
  EXPECT_EQ(text(bySlug("docs/dots/..."), "title"), "...");

  const std::string boundary = "----tvimportzh";
  Reply zh = tvtest::parseReply(ann.request(
      "POST", "/user/document_upload",
      {{"Content-Type", "multipart/form-data; boundary=" + boundary}, {"Accept-Language", "zh-CN"}},
      tvtest::multipartBody({{"project_id", "", std::to_string(site_)}, {"files", "..md", "text"}}, boundary)));
  EXPECT_EQ(zh.message(),
            "..md: \u201c.\u201d\u548c\u201c..\u201d\u4e0d\u80fd\u7528\u4f5c\u6587\u4ef6\u5939\u540d"
            "\u6216\u6587\u4ef6\u540d\uff08\u6587\u4ef6\u540d\u4e0d\u8ba1\u6269\u5c55\u540d\uff0c"
            "\u6240\u4ee5\u201c..md\u201d\u5373\u201c.\u201d\uff09");
}

// The documents page tells the import dialog how many levels of folders a
// file's path may hold in each of its targets; the server's depth rule
// holds it to that number: a path of that many folders is stored, one more
// is refused.
TEST_F(DocumentImport, TheFolderRoomThePageStatesIsTheOneTheImportKeeps) {
  Browser bob = as(bobSession_);
  tvtest::HttpResponse page = bob.get("/user/documents", {{"Accept-Language", "en"}});
  ASSERT_EQ(page.status, 200) << page.body.substr(0, 300);
  const std::string open = "<script type=\"application/json\" id=\"tv-udocs-import-rules\">";
  size_t at = page.body.find(open);
  ASSERT_NE(at, std::string::npos);
  at += open.size();
  tv::Value rules;
  ASSERT_TRUE(tv::json::parse(page.body.substr(at, page.body.find("</script>", at) - at), rules));
  EXPECT_EQ(rules.get("extensions"), tv::Value::list({".md", ".markdown"}));
  const tv::Value& rooms = rules.get("rooms");

  struct Target {
    std::string key, projectID, directoryID;
    int64_t room;
    std::string stored;  // the path of a file placed right in the target
  } targets[] = {
      {"d:" + std::to_string(docsDir_), std::to_string(site_), std::to_string(docsDir_), 3, "docs/"},
      {"d:" + std::to_string(guideDir_), std::to_string(site_), std::to_string(guideDir_), 2, "docs/guide/"},
      // A user category's paths hold its slug as well, and one segment more is allowed.
      {"p:" + std::to_string(bobCategory_), std::to_string(bobCategory_), "0", 3, "docs/bobnotes/"},
  };
  for (const auto& t : targets) {
    EXPECT_EQ(rooms.get(t.key), tv::Value(t.room)) << t.key;
    std::string fits, deeper;
    for (int64_t k = 0; k < t.room; ++k) fits += "f" + std::to_string(k) + "/";
    deeper = fits + "extra/";
    Reply r = upload(bob, {{"project_id", "", t.projectID},
                           {"directory_id", "", t.directoryID},
                           {"paths", "", fits + "ok.md"},
                           {"paths", "", deeper + "no.md"},
                           {"files", "ok.md", "fits"},
                           {"files", "no.md", "too deep"}});
    ASSERT_TRUE(r.success()) << t.key << " " << r.http.body;
    EXPECT_EQ(lines(r), std::vector<std::string>{deeper + "no.md: The path would be deeper than five levels."})
        << t.key;
    EXPECT_EQ(text(bySlug(t.stored + fits + "ok"), "content_md"), "fits") << t.key;
  }
}

// A raw connection that streams a chunked body of total bytes, watching for
// an early answer after every chunk; returns the status line the server
// answered with ("" when it only closed).
std::string streamChunked(int port, const std::string& head, size_t total) {
  int fd = tvtest::dialLoopback(port);
  if (fd < 0) return "connect failed";
  std::string reply;
  auto readable = [&](int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) reply.append(buf, static_cast<size_t>(n));
    return true;
  };
  bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  const std::string chunk(1 << 20, 'z');
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (size_t sent = 0; open && sent < total; sent += chunk.size()) {
    std::string framed = std::string(size) + chunk + "\r\n";
    open = ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
    if (readable(0)) break;
  }
  if (open) ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (reply.find("\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!readable(200) && !open) break;
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

TEST_F(DocumentImport, AnOversizedBodyIsRefusedWithoutBeingBuffered) {
  const std::string cookie = annSession_.header();
  // A declared length over the cap is answered before any of the body is sent.
  tvtest::HttpResponse declared = srv().request(
      "POST", "/user/document_upload",
      {{"Cookie", cookie}, {"Content-Type", "multipart/form-data; boundary=x"}, {"Content-Length", "83886080"}});
  EXPECT_EQ(declared.status, 413);

  // A streamed body of 80 MiB is cut at the cap; the server's memory stays
  // far below the body's size.
  pid_t pid = srv().pid();
  ASSERT_GT(pid, 0);
  const int64_t before = procKB(pid, "VmRSS");
  std::string status = streamChunked(srv().port(),
                                     "POST /user/document_upload HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                         "\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                                         "Transfer-Encoding: chunked\r\n\r\n",
                                     size_t{80} << 20);
  const int64_t peak = procKB(pid, "VmHWM");
  EXPECT_NE(status.find(" 413 "), std::string::npos) << status;
  EXPECT_LT(peak - before, 24 * 1024) << "kB above the resident size before the upload";
  // The server still answers.
  EXPECT_EQ(srv().get("/robots.txt").status, 200);
}

// A site whose import takes files of up to 48 MiB, more than half the test
// server's 64 MiB packet: a document the database cannot hold (its text goes
// into the row twice) is refused before the write, in JSON with the limit.
class LargeImport : public DocumentImport {
 protected:
  tv::Value siteSettings() const override {
    tv::Value s = DocumentImport::siteSettings();
    s["document"] = tv::Value::object(
        {{"max_file_size", int64_t{48} << 20}, {"allowed_extensions", tv::Value::list({".md", ".markdown"})}});
    return s;
  }
};

TEST_F(LargeImport, ADocumentTheDatabaseCannotHoldIsRefusedBeforeTheWrite) {
  Browser ann = as(annSession_);
  const std::string big(size_t{33} << 20, 'a');
  const std::string line =
      "Big.md: The document is too large to store: 33.0 MiB of text; this database accepts "
      "documents of at most ";
  Reply alone = upload(ann, {{"project_id", "", std::to_string(site_)}, {"files", "Big.md", big}});
  EXPECT_EQ(alone.http.status, 413);
  EXPECT_EQ(alone.http.header("Content-Type"), "application/json");
  EXPECT_FALSE(alone.success());
  EXPECT_EQ(alone.message().rfind(line, 0), 0u) << alone.message();
  EXPECT_EQ(alone.message().substr(alone.message().size() - 5), " MiB.");
  EXPECT_EQ(alone.json.get("data").get("fail_count"), tv::Value(1));

  // Beside a file that fits, the import stores that one and reports the other.
  Reply mixed =
      upload(ann, {{"project_id", "", std::to_string(site_)}, {"files", "Big.md", big}, {"files", "small.md", "fits"}});
  EXPECT_EQ(mixed.http.status, 200);
  EXPECT_TRUE(mixed.success()) << mixed.http.body.substr(0, 300);
  ASSERT_EQ(lines(mixed).size(), 1u);
  EXPECT_EQ(lines(mixed)[0].rfind(line, 0), 0u);
  EXPECT_EQ(text(bySlug("docs/small"), "content_md"), "fits");
  auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_documents WHERE slug LIKE 'docs/Big%'");
  EXPECT_EQ(tv::toInt64(n.value), 0);
}

}  // namespace
