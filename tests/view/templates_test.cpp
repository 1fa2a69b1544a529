// Page sets: the files of each page kind, the parsed-set cache with its
// development-mode change check, and rendering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "view/funcs.h"
#include "view/templates.h"

namespace tv::view {
namespace {

// Runs the template loader against a throwaway directory of tiny templates. One table test
// compares PageFiles with literal lists and needs no disk. The others use a fixture that writes a
// small tree, points the loader at it and turns reload off; they edit files through write or touch
// and compare what render returns, so an expected string tells which version of which file was
// parsed. Directory, reload switch and translator outlive a single test, so whatever a test
// changes there has to be put back before the next one.
std::vector<std::string> withPartials(std::vector<std::string> head) {
  for (const auto& p : SharedPartials()) head.push_back(p);
  return head;
}

// Vector equality makes the order of files part of the contract: layout first, then its helpers,
// the page, and the shared partials last. The login page has a short list of its own. A layer
// request shrinks the set to the page alone, except for 404.html, whose set is the same both ways.
// The root is a bare file name, so "admin/layout.html" gives "layout.html".
TEST(PageFiles, EachPageKind) {
  struct Case {
    const char* page;
    bool layer;
    std::vector<std::string> files;
    const char* root;
  } cases[] = {
      {"admin/users.html", false,
       withPartials({"admin/layout.html", "admin/i18n.html", "admin/admin_page_hero.html", "admin/docs_pager.html",
                     "admin/users.html"}),
       "layout.html"},
      {"admin/login.html", false, {"admin/login.html", "footer.html", "public/script_modal.html"}, "login.html"},
      {"dashboard/profile.html", false,
       withPartials({"dashboard/layout.html", "user/account_bodies.html", "dashboard/profile.html"}), "layout.html"},
      {"user/docs.html", false, withPartials({"user/layout.html", "user/account_bodies.html", "user/docs.html"}),
       "layout.html"},
      {"index.html", false, withPartials({"docs_layout.html", "public/docs_i18n.html", "index.html"}),
       "docs_layout.html"},
      {"404.html", false, withPartials({"404.html"}), "404.html"},
      {"public/page.html", false, withPartials({"public/page.html"}), "page.html"},
      {"admin/users.html", true, {"admin/users.html"}, "users.html"},
      {"dashboard/profile.html", true, {"dashboard/profile.html"}, "profile.html"},
      {"user/docs.html", true, {"user/docs.html"}, "docs.html"},
      {"index.html", true, {"index.html"}, "index.html"},
      {"404.html", true, withPartials({"404.html"}), "404.html"},
  };
  for (const auto& c : cases) {
    PageSet s = PageFiles(c.page, c.layer);
    EXPECT_EQ(s.files, c.files) << c.page << " layer=" << c.layer;
    EXPECT_EQ(s.root, c.root) << c.page << " layer=" << c.layer;
  }
  // Pins the size of the shared list, so adding or dropping a partial has to be done here too. The
  // next line follows from it: 4 names in front and 13 partials make 17.
  EXPECT_EQ(SharedPartials().size(), 13u);
  EXPECT_EQ(withPartials({"a", "b", "c", "d"}).size(), 17u);
}

// Owns the temporary tree and the loader settings that go with it; tests start from the same files
// with an empty cache.
class TemplateTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process get
    // the same path, which is why leftovers are removed first.
    dir_ = std::filesystem::temp_directory_path() / ("view_tree_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    for (const auto& p : SharedPartials()) {
      // Takes the part after the last slash: "public/script_modal.html" gives "script_modal.html".
      // The stub holds only a definition nobody calls, so including the partial prints nothing,
      // yet the file exists for the sets that list it.
      std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
      write(p, "{{define \"" + name + ":body\"}}{{end}}");
    }
    // Has to come after the loop: header.html reaches the index page as a shared partial, and the
    // loop would otherwise put its empty stub over this text.
    write("header.html", "<header>H1</header>");
    // The translated key after the bar makes the chosen language visible in the output; with no
    // translator set it prints as plain "k".
    write("docs_layout.html", "<docs>{{template \"header.html\" .}}{{template \"content\" .}}|{{T \"k\"}}</docs>");
    write("public/docs_i18n.html", "{{define \"i18n\"}}{{end}}");
    write("index.html", "{{define \"content\"}}home of {{.Site}}{{end}}");
    write("admin/layout.html", "<admin>{{template \"hero\" .}}{{template \"body\" .}}{{template \"i18n\" .}}</admin>");
    write("admin/i18n.html", "{{define \"i18n\"}}I1{{end}}");
    write("admin/admin_page_hero.html", "{{define \"hero\"}}HERO{{end}}");
    // Prints nothing, but admin pages list this file, and a listed file that is absent fails the
    // whole page.
    write("admin/docs_pager.html", "");
    write("admin/users.html", "{{define \"body\"}}users{{end}}");
    write("admin/login.html", "<login>{{template \"footer.html\" .}}</login>");
    write("404.html", "<p>not found {{.Path}}</p>");
    // Also drops the parsed sets of the previous test, which were cached under this same path.
    SetTemplateDir(dir_.string());
    SetHotReload(false);
  }
  void TearDown() override {
    SetHotReload(false);
    SetTemplateDir("./template/default");
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& rel, const std::string& text) {
    auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(tv::fs::writeFileAtomic(p.string(), text).ok());
  }
  // Rewrites a file and moves its modification time clearly forward.
  void touch(const std::string& rel, const std::string& text) {
    write(rel, text);
    // Static, so the clock runs on across tests: the first call takes now plus 100 seconds, the
    // next now plus 101, and no two touches share a modification time.
    static time_t next = time(nullptr) + 100;
    struct timespec ts[2] = {{next, 0}, {next, 0}};
    ++next;
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / rel).c_str(), ts, 0), 0);
  }
  // Folds result and failure into one string so that a test needs a single comparison. Failures
  // start with "ERROR: ", which no template here prints.
  std::string render(const std::string& page, tv::Value model = tv::Value::object({{"Site", "S"}})) {
    std::string out;
    Error e = RenderTemplate(out, page, model);
    return !e.ok() ? "ERROR: " + e.message() : out;
  }
  std::filesystem::path dir_;
};

TEST_F(TemplateTree, RendersEachKindWithItsRoot) {
  EXPECT_EQ(render("index.html"), "<docs><header>H1</header>home of S|k</docs>");
  EXPECT_EQ(render("admin/users.html"), "<admin>HEROusersI1</admin>");
  EXPECT_EQ(render("admin/login.html"), "<login></login>");
  // The value from the model comes out HTML-escaped, while the markup of the template itself stays
  // as written.
  EXPECT_EQ(render("404.html", tv::Value::object({{"Path", "/x<y>"}})), "<p>not found /x&lt;y&gt;</p>");
  // The layer variant executes the page file alone.
  write("admin/solo.html", "solo {{.Site}}");
  // The flag in the model selects the variant. This page defines no "body" for the admin layout,
  // so the expected text can only come from executing the page itself.
  EXPECT_EQ(render("admin/solo.html", tv::Value::object({{"IsLayer", true}, {"Site", "S"}})), "solo S");
}

// The list has one element, so index 9 fails after "before " has already been produced. That out
// is still empty shows that output reaches the caller only once execution has succeeded.
TEST_F(TemplateTree, ExecutionErrorWritesNothing) {
  write("bad.html", "before {{index .L 9}} after");
  std::string out;
  Error e = RenderTemplate(out, "bad.html", tv::Value::object({{"L", tv::Value::list({1})}}));
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(out, "");
}

TEST_F(TemplateTree, MissingPartialFailsEveryPageButAdminLogin) {
  // Works because nothing is cached yet; with reload off, a set parsed earlier would go on
  // rendering without the file.
  std::filesystem::remove(dir_ / "public/meta_product.html");
  for (const char* page : {"index.html", "admin/users.html", "404.html"}) {
    ::testing::internal::CaptureStderr();
    std::string out = render(page);
    std::string log = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test: the result must begin with the error mark, not
    // merely contain it.
    EXPECT_EQ(out.rfind("ERROR: ", 0), 0u) << page << ": " << out;
    EXPECT_NE(out.find("meta_product.html"), std::string::npos) << out;
    EXPECT_NE(log.find(std::string("[Template] Failed to parse files for ") + page + ": "), std::string::npos) << log;
  }
  // The login set lists only footer.html and the script modal besides the page, so the removed
  // partial does not touch it.
  EXPECT_EQ(render("admin/login.html"), "<login></login>");
}

TEST_F(TemplateTree, LanguageOfTheModelOrEnglish) {
  class Lang : public Translator {
   public:
    // Returns language and key joined, so the page itself shows which language was passed: an
    // empty LangCode must arrive as "en".
    std::string Translate(const std::string& lang, const std::string& key) const override { return lang + "/" + key; }
  };
  SetTranslator(std::make_shared<Lang>());
  EXPECT_EQ(render("index.html", tv::Value::object({{"LangCode", ""}, {"Site", "S"}})),
            "<docs><header>H1</header>home of S|en/k</docs>");
  EXPECT_EQ(render("index.html", tv::Value::object({{"LangCode", "zh-cn"}, {"Site", "S"}})),
            "<docs><header>H1</header>home of S|zh-cn/k</docs>");
  // TearDown does not reset the translator, and other tests expect a bare "k". The checks above
  // are EXPECTs, so this line is reached even when one fails.
  SetTranslator(nullptr);
}

TEST_F(TemplateTree, WithoutHotReloadChangesNeedARestart) {
  EXPECT_EQ(render("index.html"), "<docs><header>H1</header>home of S|k</docs>");
  touch("header.html", "<header>H2</header>");
  EXPECT_EQ(render("index.html"), "<docs><header>H1</header>home of S|k</docs>");
  // The path is the same as before; setting it is enough to make the next render read H2 from
  // disk.
  SetTemplateDir(dir_.string());  // a new directory empties the cache
  EXPECT_EQ(render("index.html"), "<docs><header>H2</header>home of S|k</docs>");
}

TEST_F(TemplateTree, HotReloadWatchesEveryFileOfTheSet) {
  SetHotReload(true);
  EXPECT_EQ(render("admin/users.html"), "<admin>HEROusersI1</admin>");
  EXPECT_EQ(render("index.html"), "<docs><header>H1</header>home of S|k</docs>");

  // A partial changes: every cached page parses again.
  touch("header.html", "<header>H2</header>");
  EXPECT_EQ(render("index.html"), "<docs><header>H2</header>home of S|k</docs>");
  touch("admin/users.html", "{{define \"body\"}}users2{{end}}");
  EXPECT_EQ(render("admin/users.html"), "<admin>HEROusers2I1</admin>");

  // Each file of a set counts, the ones besides page, layout and partials too.
  struct Case {
    const char* page;
    const char* file;
    const char* text;
    const char* want;
  } cases[] = {
      {"admin/users.html", "admin/i18n.html", "{{define \"i18n\"}}I2{{end}}", "<admin>HEROusers2I2</admin>"},
      {"admin/users.html", "admin/admin_page_hero.html", "{{define \"hero\"}}HERO2{{end}}",
       "<admin>HERO2users2I2</admin>"},
      {"admin/users.html", "admin/layout.html",
       "<admin2>{{template \"hero\" .}}{{template \"body\" .}}{{template \"i18n\" .}}</admin2>",
       "<admin2>HERO2users2I2</admin2>"},
      {"index.html", "docs_layout.html", "<d2>{{template \"i18n\" .}}{{template \"content\" .}}</d2>",
       "<d2>home of S</d2>"},
      {"index.html", "public/docs_i18n.html", "{{define \"i18n\"}}L2{{end}}", "<d2>L2home of S</d2>"},
  };
  // Edits stay on disk and the cases build on each other: HERO2 in the second still appears in the
  // third, next to I2 from the first. Reordering them changes the expected strings.
  for (const auto& c : cases) {
    touch(c.file, c.text);
    EXPECT_EQ(render(c.page), c.want) << c.file;
  }

  // A rewrite that keeps the modification time still counts (size differs).
  struct stat before {};
  // Keeps the old time at full precision so it can be put back after the rewrite. The render that
  // follows must come before the edit, or there would be no cached set to outdate.
  ASSERT_EQ(::stat((dir_ / "404.html").c_str(), &before), 0);
  EXPECT_EQ(render("404.html", tv::Value::object({{"Path", "a"}})), "<p>not found a</p>");
  // 21 bytes instead of 26, so the size gives the edit away once the time is restored.
  write("404.html", "<p>gone {{.Path}}</p>");
  struct timespec ts[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "404.html").c_str(), ts, 0), 0);
  EXPECT_EQ(render("404.html", tv::Value::object({{"Path", "a"}})), "<p>gone a</p>");
}

// Renders race edits of a partial: a render that starts after an edit shows
// that edit, whichever render parsed what meanwhile.
TEST_F(TemplateTree, HotReloadNeverSticksToAnOlderParse) {
  SetHotReload(true);
  constexpr int kEdits = 200;
  constexpr int kRenderers = 4;
  // Counts the renderers and this thread, so no edit happens before the renderers are running.
  std::latch start(kRenderers + 1);
  std::atomic<bool> done{false};
  std::atomic<int> errors{0};
  std::vector<std::thread> renderers;
  for (int r = 0; r < kRenderers; ++r) {
    renderers.emplace_back([&] {
      start.arrive_and_wait();
      while (!done.load()) {
        std::string out;
        // Only success is counted: which edit a background render meets depends on timing, so its
        // text proves nothing.
        if (!RenderTemplate(out, "index.html", tv::Value::object({{"Site", "S"}})).ok()) errors++;
      }
    });
  }
  start.arrive_and_wait();
  const std::string header = (dir_ / "header.html").string();
  std::vector<std::string> stale;
  for (int i = 1; i <= kEdits; ++i) {
    std::string v = "v" + std::to_string(i);
    ASSERT_TRUE(tv::fs::writeFileAtomic(header, "<header>" + v + "</header>").ok());
    // A distinct time per edit matters because v1 to v9 have equal length and size alone could not
    // tell them apart. These times lie far in the past, so a change must count by being different,
    // not by being newer.
    struct timespec ts[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, header.c_str(), ts, 0), 0);
    std::string got = render("index.html");
    // This render began after the edit was complete, so any other version means an older parse
    // took the place of a newer one.
    if (got != "<docs><header>" + v + "</header>home of S|k</docs>") stale.push_back(v + ": " + got);
  }
  // Must precede the joins, since the renderers loop until they see it.
  done = true;
  for (auto& t : renderers) t.join();
  EXPECT_EQ(errors.load(), 0);
  // The message is built only on failure, when the list has a first element.
  EXPECT_TRUE(stale.empty()) << stale.size() << " stale renders, first " << stale.front();
}

// A parse waiting for a slow file holds up neither renders of cached pages
// nor the first parse of another page.
TEST_F(TemplateTree, ASlowParseHoldsUpNoOtherPage) {
  const std::string home = "<docs><header>H1</header>home of S|k</docs>";
  // Caches the home page up front, so the other thread later covers both cases: a cached page and
  // the first parse of 404.html.
  EXPECT_EQ(render("index.html"), home);
  const std::string fifo = (dir_ / "slow.html").string();
  // Reading a named pipe blocks until a writer supplies data or closes, which holds the parse open
  // for as long as the test wants.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string slowOut;
  std::thread slow([&] { slowOut = render("slow.html"); });
  // Opening the pipe for writing returns once the parse has it open.
  int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  // Not an ASSERT: returning here would destroy a thread that has not been joined, which ends the
  // process.
  EXPECT_GE(fd, 0);
  auto others = std::async(std::launch::async, [&] {
    return render("index.html") + "|" + render("404.html", tv::Value::object({{"Path", "p"}}));
  });
  // The wait is bounded, so if the other pages are held up the test still goes on to feed the
  // pipe, lets both threads finish, and reports a failure instead of hanging.
  bool inTime = others.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  const std::string body = "slow {{.Site}}";
  EXPECT_EQ(::write(fd, body.data(), body.size()), ssize_t(body.size()));
  ::close(fd);
  slow.join();
  EXPECT_TRUE(inTime);
  EXPECT_EQ(others.get(), home + "|<p>not found p</p>");
  EXPECT_EQ(slowOut, "slow S");
}

TEST_F(TemplateTree, BrokenEditKeepsFailingUntilFixed) {
  SetHotReload(true);
  EXPECT_EQ(render("404.html", tv::Value::object({{"Path", "a"}})), "<p>not found a</p>");
  touch("404.html", "<p>{{if}}</p>");
  ::testing::internal::CaptureStderr();
  EXPECT_NE(render("404.html").find("template: 404.html:1: missing value for if"), std::string::npos);
  // The second render must fail as well: neither the good set from before the edit nor an empty
  // one may stand in for the broken file.
  EXPECT_NE(render("404.html").find("ERROR"), std::string::npos);
  ::testing::internal::GetCapturedStderr();
  touch("404.html", "<p>fixed</p>");
  EXPECT_EQ(render("404.html"), "<p>fixed</p>");
}

TEST_F(TemplateTree, CachedSetIsSharedAndReusedWithoutReload) {
  LoadedSet a, b;
  ASSERT_TRUE(LoadTemplateWithLayer("index.html", false, &a).ok());
  ASSERT_TRUE(LoadTemplateWithLayer("index.html", false, &b).ok());
  // Equal pointers mean one parsed set is shared rather than parsed twice. The layer variant below
  // is cached apart, with a root of its own.
  EXPECT_EQ(a.set.get(), b.set.get());
  EXPECT_EQ(a.root, "docs_layout.html");
  LoadedSet c;
  ASSERT_TRUE(LoadTemplateWithLayer("index.html", true, &c).ok());
  EXPECT_NE(a.set.get(), c.set.get());
  EXPECT_EQ(c.root, "index.html");
}

}  // namespace
}  // namespace tv::view
