// The whole document conversion against cmark-gfm alone on a corpus of real
// Markdown found on the machine (by default every *.md and *.markdown file
// under /usr/share/doc, gzipped ones included), in one run.
//
//   corpus_bench [--rounds N] [--stages] [--worker] [--dump FILE]
//                [--profile ours|cmark] [DIR|FILE ...]
//
// Each round converts every file once with cmark-gfm (same extensions and
// options as our parse, its own HTML renderer) and once with
// tv::docs::RenderMarkdownToHTML, file by file in alternating order; the
// figures are the medians over the rounds of the thread's CPU time (wall
// time and minor page faults beside it).
// Files our conversion refuses as too complex are left out of both sides.
// --stages also times our steps one by one, in the conversion's order file
// by file: markdown::toHTML, then on its output the sanitiser that marks
// the external links as it writes, and the sanitiser alone. --dump
// writes each file's path and our HTML to FILE (to compare two builds).
// --profile converts the corpus with one side only, once per round, and
// prints nothing else (for perf or callgrind).
// --worker sends our side's conversions to a render worker, a child of this
// process running the server's worker loop over a socket pair, so the
// figure holds what a worker does around each job: reading the job,
// writing the answer, its memory policy between jobs. Our side's CPU time
// is then the worker's (read at the ends of each round, after an empty job
// has come back, so each job's work after its answer is counted) plus this
// thread's for the exchanges; its page faults are the worker's.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "base/arena.h"
#include "base/strings.h"
#include "docs/article_html.h"
#include "docs/render.h"
#include "docs/render_workers.h"
#include "markdown/heading_ids.h"
#include "markdown/render.h"
#include "workers/frame.h"

namespace fs = std::filesystem;

namespace {

struct Doc {
  std::string path;
  std::string text;
};

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool isMarkdownName(const std::string& name) {
  return endsWith(name, ".md") || endsWith(name, ".markdown") || endsWith(name, ".md.gz") ||
         endsWith(name, ".markdown.gz");
}

bool readFile(const fs::path& p, std::string& out) {
  if (endsWith(p.string(), ".gz")) {
    gzFile f = gzopen(p.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    bool ok = n == 0;
    gzclose(f);
    return ok;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

void collect(const fs::path& root, std::set<fs::path>& seen, std::vector<Doc>& docs) {
  auto add = [&](const fs::path& p) {
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    if (ec || !fs::is_regular_file(real, ec) || !seen.insert(real).second) return;
    Doc d{p.string(), {}};
    if (readFile(real, d.text) && !d.text.empty()) docs.push_back(std::move(d));
  };
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) {
    add(root);
    return;
  }
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (isMarkdownName(it->path().filename().string())) add(it->path());
  }
}

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long minorFaults() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_minflt;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// cmark-gfm alone: the options and extensions of our own parse.
struct Cmark {
  std::vector<cmark_syntax_extension*> exts;
  int options = CMARK_OPT_VALIDATE_UTF8 | CMARK_OPT_UNSAFE | CMARK_OPT_HARDBREAKS;

  Cmark() {
    cmark_gfm_core_extensions_ensure_registered();
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
      exts.push_back(cmark_find_syntax_extension(name));
  }
  size_t convert(const std::string& md) const {
    cmark_parser* p = cmark_parser_new(options);
    for (cmark_syntax_extension* e : exts) cmark_parser_attach_syntax_extension(p, e);
    cmark_parser_feed(p, md.data(), md.size());
    cmark_node* doc = cmark_parser_finish(p);
    char* html = cmark_render_html(doc, options, cmark_parser_get_syntax_extensions(p));
    size_t n = std::strlen(html);
    cmark_get_default_mem_allocator()->free(html);
    cmark_node_free(doc);
    cmark_parser_free(p);
    return n;
  }
};

struct Timing {
  std::vector<double> cpu, wall, faults;
  void add(double c, double w, long f) {
    cpu.push_back(c);
    wall.push_back(w);
    faults.push_back(static_cast<double>(f));
  }
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
};

size_t benchSink = 0;  // keeps the conversions from being optimised away

// A render worker of the server's kind, started from this process.
class Worker {
 public:
  bool start() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(sv[1], 0);
      ::dup2(sv[1], 1);
      ::close(sv[0]);
      ::close(sv[1]);
      ::_exit(tv::docs::runRenderWorker());
    }
    ::close(sv[1]);
    fd_ = sv[0];
    char ready = 0;
    return io(::read, &ready, 1) && ready == tv::workers::frame::kReady && clock_getcpuclockid(pid_, &clock_) == 0;
  }
  ~Worker() {
    if (fd_ >= 0) ::close(fd_);  // the worker reads the end of its input and ends
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  // One conversion; gives the size of the HTML, 0 for a refusal.
  size_t convert(const std::string& md) {
    std::string head = tv::workers::frame::requestHead(md.size(), 600000);
    uint64_t n = 0;
    if (!io(::write, head.data(), head.size()) || !io(::write, md.data(), md.size()) || !io(::read, &n, sizeof n)) {
      std::fprintf(stderr, "the worker is gone\n");
      std::exit(1);
    }
    answer_.resize(n);
    if (!io(::read, answer_.data(), n)) std::exit(1);
    return !answer_.empty() && answer_[0] == 0 ? n - 1 : 0;
  }
  double cpuSeconds() const {
    timespec ts{};
    clock_gettime(clock_, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }
  long minorFaults() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');  // the fields after the name; minflt is the 10th field
    std::istringstream rest(at == std::string::npos ? "" : stat.substr(at + 2));
    std::string field;
    for (int i = 3; i < 10 && rest >> field; i++) {
    }
    long faults = 0;
    rest >> faults;
    return faults;
  }

 private:
  template <typename F, typename P>
  bool io(F call, P* p, size_t n) {
    char* at = reinterpret_cast<char*>(const_cast<std::remove_const_t<P>*>(p));
    while (n > 0) {
      ssize_t done = call(fd_, at, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      at += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  clockid_t clock_{};
  std::string answer_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool stages = false, throughWorker = false;
  std::string dump, profile;
  std::vector<std::string> roots;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
    else if (a == "--profile" && i + 1 < argc) profile = argv[++i];
    else if (a == "--stages") stages = true;
    else if (a == "--worker") throughWorker = true;
    else roots.push_back(a);
  }
  if (roots.empty()) roots.push_back("/usr/share/doc");

  std::vector<Doc> all;
  std::set<fs::path> seen;
  for (const std::string& r : roots) collect(r, seen, all);
  std::sort(all.begin(), all.end(), [](const Doc& a, const Doc& b) { return a.path < b.path; });
  // Started before this process converts anything, so the worker shares
  // none of its memory.
  Worker worker;
  if (throughWorker && !worker.start()) {
    std::fprintf(stderr, "could not start a worker\n");
    return 1;
  }

  if (!profile.empty()) {
    size_t out = 0;
    Cmark cmark;
    for (int r = 0; r < rounds; r++)
      for (const Doc& d : all)
        out += profile == "cmark" ? cmark.convert(d.text) : tv::docs::RenderMarkdownToHTML(d.text).value.size();
    std::printf("%zu files, %zu bytes of HTML\n", all.size(), out);
    return 0;
  }

  // Documents our conversion refuses cost it nothing: both sides skip them.
  std::vector<Doc> docs;
  size_t refused = 0;
  std::ofstream dumpOut;
  if (!dump.empty()) dumpOut.open(dump, std::ios::binary);
  for (Doc& d : all) {
    tv::Result<std::string> r = tv::docs::RenderMarkdownToHTML(d.text);
    if (!r.ok()) {
      refused++;
      std::fprintf(stderr, "refused: %s (%s)\n", d.path.c_str(), r.err.message().c_str());
      continue;
    }
    if (dumpOut) dumpOut << "==== " << d.path << "\n" << r.value << "\n";
    docs.push_back(std::move(d));
  }
  size_t bytes = 0;
  for (const Doc& d : docs) bytes += d.text.size();
  if (docs.empty()) {
    std::fprintf(stderr, "no Markdown files found\n");
    return 1;
  }

  std::string loadBefore = loadAverage();
  Cmark cmark;
  auto runCmark = [&] {
    size_t out = 0;
    for (const Doc& d : docs) out += cmark.convert(d.text);
    return out;
  };
  auto ours = [&](const std::string& md) {
    return throughWorker ? worker.convert(md) : tv::docs::RenderMarkdownToHTML(md).value.size();
  };
  auto runOurs = [&] {
    size_t out = 0;
    for (const Doc& d : docs) out += ours(d.text);
    return out;
  };
  // Warm-up: page in the code and the allocator's arenas.
  size_t cmarkOut = runCmark(), oursOut = runOurs();

  // Each file is converted by both sides in turn (the first side changes
  // from file to file), so both meet the same load on a busy machine; a
  // round's figure is the sum over the files.
  Timing tc, to;
  struct Sum {
    double cpu = 0, wall = 0;
    long faults = 0;
    void add(const std::function<void()>& fn) {
      long f0 = minorFaults();
      double c0 = cpuSeconds(), w0 = wallSeconds();
      fn();
      cpu += cpuSeconds() - c0;
      wall += wallSeconds() - w0;
      faults += minorFaults() - f0;
    }
  };
  const size_t chunksBefore = tv::Arena::chunksMapped();
  double workerCpu = worker.cpuSeconds();
  long workerFaults = throughWorker ? worker.minorFaults() : 0;
  for (int r = 0; r < rounds; r++) {
    Sum sc, so;
    for (size_t k = 0; k < docs.size(); k++) {
      const std::string& md = docs[k].text;
      auto c = [&] { benchSink += cmark.convert(md); };
      auto o = [&] { benchSink += ours(md); };
      if ((k + r) % 2 == 0) {
        sc.add(c);
        so.add(o);
      } else {
        so.add(o);
        sc.add(c);
      }
    }
    if (throughWorker) {
      worker.convert("");  // back when the last job's work after its answer is done
      double cpu = worker.cpuSeconds();
      long faults = worker.minorFaults();
      so.cpu += cpu - workerCpu;
      so.faults = faults - workerFaults;
      workerCpu = cpu;
      workerFaults = faults;
    }
    tc.add(sc.cpu, sc.wall, sc.faults);
    to.add(so.cpu, so.wall, so.faults);
  }
  std::string loadAfter = loadAverage();
  const size_t chunksMapped = tv::Arena::chunksMapped() - chunksBefore;

  double c = Timing::median(tc.cpu), o = Timing::median(to.cpu);
  std::printf("files: %zu (refused: %zu), Markdown: %.1f MB\n", docs.size(), refused, bytes / 1e6);
  std::printf("HTML: cmark-gfm %.1f MB, ours %.1f MB\n", cmarkOut / 1e6, oursOut / 1e6);
  std::printf("rounds: %d, load average before: %s, after: %s\n", rounds, loadBefore.c_str(), loadAfter.c_str());
  std::printf("cmark-gfm alone:  CPU %.3f s  wall %.3f s  page faults %.0f\n", c, Timing::median(tc.wall),
              Timing::median(tc.faults));
  std::printf("whole conversion%s: CPU %.3f s  wall %.3f s  page faults %.0f\n",
              throughWorker ? " (through a worker)" : "", o, Timing::median(to.wall), Timing::median(to.faults));
  std::printf("ratio (CPU medians): %.2f  (wall medians: %.2f)\n", o / c,
              Timing::median(to.wall) / Timing::median(tc.wall));
  if (!throughWorker)
    std::printf("parser chunks mapped from the system: %.1f a round\n", static_cast<double>(chunksMapped) / rounds);

  if (stages) {
    // The steps of RenderMarkdownToHTMLHere in its order, file by file, so
    // each meets the memory and caches it meets in the conversion.
    tv::markdown::Options opts;
    opts.hardBreaks = true;
    opts.unsafe = true;
    opts.validUTF8 = true;
    Timing tr, tm, ts;
    for (int r = 0; r < rounds; r++) {
      double render = 0, marked = 0, sanitise = 0;
      for (const Doc& d : docs) {
        tv::markdown::CJKHeadingIds ids;
        tv::markdown::Options o2 = opts;
        o2.headingIds = &ids;
        double c0 = cpuSeconds();
        tv::Result<std::string> html = tv::markdown::toHTML(d.text, o2);
        double c1 = cpuSeconds();
        benchSink +=
            tv::docs::sanitizeMarkingExternalLinks(tv::docs::docHTMLPolicy(), tv::str::trimSpace(html.value)).size();
        double c2 = cpuSeconds();
        benchSink += tv::docs::SanitizeDocHTML(html.value).size();
        double c3 = cpuSeconds();
        render += c1 - c0;
        marked += c2 - c1;
        sanitise += c3 - c2;
      }
      tr.add(render, 0, 0);
      tm.add(marked, 0, 0);
      ts.add(sanitise, 0, 0);
    }
    std::printf(
        "stages (CPU medians): markdown::toHTML %.3f s, sanitiser with the external-link marks %.3f s "
        "(the sanitiser alone %.3f s)\n",
        Timing::median(tr.cpu), Timing::median(tm.cpu), Timing::median(ts.cpu));
  }
  return 0;
}
