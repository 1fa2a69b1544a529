// The document search's index over a generated site (100,000 documents by
// default, TOLVEX_BENCH_SEARCH_DOCUMENTS to change it): 2 to 20 KB of
// Markdown each, words of random letters from a vocabulary with a long
// tail and ten common words ("the", "install", "guide" ...) as every fourth
// word of every English page, "configuration" in about half of the pages,
// one page in twenty Chinese (30% of its sentences holding 节点), every
// tenth with an HTML comment, one in a thousand with a rare word. The
// documents live in an SQLite file of the columns the site reads; the
// index is built from them by the real builder.
//
// Counters: the first build's seconds and the index file's MB, and the
// seconds a start with the file already there takes until it answers (the
// stamps compared, nothing read again). Each benchmark is one query's
// match in the index (500 candidates, as the search reads them).
// TOLVEX_BENCH_SEARCH_DIR keeps the generated site for the next run.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BENCH=ON
//   ninja -C build-bench search_index_bench && build-bench/bench/docs/search_index_bench
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "db/database.h"
#include "db/sqlite.h"
#include "docs/search_index.h"

namespace {

struct Site {
  tv::db::DatabasePtr db;
  std::string dir;
  int documents = 0;
  double buildSeconds = 0, restartSeconds = 0, indexMB = 0, textMB = 0;
  bool ok = false;
};

std::string pick(std::mt19937_64& rnd, const std::vector<std::string>& words, std::discrete_distribution<int>& zipf) {
  return words[static_cast<size_t>(zipf(rnd))];
}

double fileMB(const std::string& path) {
  double total = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat st;
    if (::stat((path + suffix).c_str(), &st) == 0) total += static_cast<double>(st.st_size);
  }
  return total / 1e6;
}

Site& site() {
  static Site s;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* n = std::getenv("TOLVEX_BENCH_SEARCH_DOCUMENTS");
    s.documents = n ? std::atoi(n) : 100000;
    // TOLVEX_BENCH_SEARCH_DIR keeps the generated site for the next run
    // (a site.db there is used as it is; the index is built afresh).
    const char* keep = std::getenv("TOLVEX_BENCH_SEARCH_DIR");
    char tmpl[] = "/tmp/tv-search-bench-XXXXXX";
    if (keep) {
      s.dir = keep;
      std::filesystem::create_directories(s.dir);
    } else {
      if (!::mkdtemp(tmpl)) return;
      s.dir = tmpl;
    }
    const bool seeded = std::filesystem::exists(s.dir + "/site.db");
    std::error_code ec;
    for (const char* f : {"/index.sqlite3", "/index.sqlite3-wal", "/index.sqlite3-shm"})
      std::filesystem::remove(s.dir + f, ec);
    auto opened = tv::db::OpenSQLiteFile(s.dir + "/site.db", "tv_");
    if (!opened.value) return;
    s.db = opened.value;
    if (seeded) {
      auto n = s.db->GetOnePrepared("SELECT COUNT(*) FROM tv_documents");
      auto bytes = s.db->GetOnePrepared("SELECT SUM(LENGTH(content_md)) FROM tv_documents");
      s.documents = static_cast<int>(tv::toInt64(n.value));
      s.textMB = static_cast<double>(tv::toInt64(bytes.value)) / 1e6;
    }
    if (!seeded &&
        (!s.db->UpdatePrepared("CREATE TABLE tv_documents (id INTEGER PRIMARY KEY, title TEXT, description TEXT, "
                               "content TEXT, content_md TEXT, status INTEGER, updated_at INTEGER)")
              .ok() ||
         !s.db->UpdatePrepared("CREATE INDEX idx_documents_status ON tv_documents (status, updated_at)").ok()))
      return;

    std::mt19937_64 rnd(7);
    // A vocabulary with a long tail, and a few words every page has.
    std::vector<std::string> words;
    std::uniform_int_distribution<int> len(3, 11), letter(0, 25);
    for (int i = 0; i < 20000; ++i) {
      std::string w;
      for (int k = len(rnd); k > 0; --k) w += static_cast<char>('a' + letter(rnd));
      words.push_back(w);
    }
    std::vector<double> weights;
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    const std::vector<std::string> common = {"the", "of", "and", "to", "a", "in", "is", "install", "guide", "server"};
    std::vector<std::string> hanzi;
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 2500; ++cp) {
      std::string u8;
      u8 += static_cast<char>(0xE0 | (cp >> 12));
      u8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      u8 += static_cast<char>(0x80 | (cp & 0x3F));
      hanzi.push_back(u8);
    }
    std::uniform_int_distribution<int> size(2000, 20000), han(0, 2499), pct(0, 99);

    auto raw = s.db->GetDB();
    tv::ignoreError(raw->Exec("BEGIN"));
    double text = 0;
    for (int i = 1; !seeded && i <= s.documents; ++i) {
      const bool chinese = i % 20 == 0;
      const size_t target = static_cast<size_t>(size(rnd));
      std::string md = "# Page " + std::to_string(i) + "\n\n";
      if (pct(rnd) < 48) md += "The configuration of this part. ";
      if (i % 10 == 0) md += "<!-- kept from an earlier version: obsolete words here -->\n";
      if (i % 1000 == 0) md += "A quokka lives here. ";
      while (md.size() < target) {
        if (chinese) {
          for (int k = 0; k < 30; ++k) md += hanzi[static_cast<size_t>(han(rnd))];
          md += pct(rnd) < 30 ? "节点。" : "。";
        } else {
          for (int k = 0; k < 12; ++k) {
            md += k % 4 == 0 ? common[static_cast<size_t>(pct(rnd)) % common.size()] : pick(rnd, words, zipf);
            md += ' ';
          }
          md += ".\n";
        }
      }
      text += static_cast<double>(md.size());
      tv::ignoreError(s.db->InsertPrepared(
          "INSERT INTO tv_documents (id, title, description, content, content_md, status, updated_at) "
          "VALUES (?, ?, '', '', ?, 1, 1714552200)",
          {tv::Value(int64_t{i}), tv::Value("Page " + std::to_string(i)), tv::Value(md)}));
    }
    tv::ignoreError(raw->Exec("COMMIT"));
    if (!seeded) s.textMB = text / 1e6;

    const std::string index = s.dir + "/index.sqlite3";
    tv::docs::setSearchIndexPath(index);
    auto t0 = std::chrono::steady_clock::now();
    if (!tv::docs::awaitSearchIndex(s.db, std::chrono::hours(2))) return;
    s.buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.indexMB = fileMB(index);
    // A start with the file there: it answers once the stamps are compared.
    tv::docs::setSearchIndexPath(index);
    t0 = std::chrono::steady_clock::now();
    if (!tv::docs::awaitSearchIndex(s.db, std::chrono::hours(1))) return;
    s.restartSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.ok = true;
  });
  return s;
}

void BM_SearchIndexMatch(benchmark::State& state, const char* words) {
  Site& s = site();
  if (!s.ok) {
    state.SkipWithError("the site could not be generated");
    return;
  }
  size_t hits = 0;
  for (auto _ : state) {
    auto ids = tv::docs::searchIndexMatch(s.db, words, 500);
    if (!ids.ok()) {
      state.SkipWithError(ids.err.message().c_str());
      return;
    }
    hits = ids.value.size();
  }
  state.counters["documents"] = s.documents;
  state.counters["candidates"] = static_cast<double>(hits);
  state.counters["text_MB"] = s.textMB;
  state.counters["index_MB"] = s.indexMB;
  state.counters["build_s"] = s.buildSeconds;
  state.counters["restart_s"] = s.restartSeconds;
}
BENCHMARK_CAPTURE(BM_SearchIndexMatch, common_word, "configuration")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchIndexMatch, stop_words, "the install guide")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchIndexMatch, two_letters, "co")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchIndexMatch, rare_word, "quokka")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchIndexMatch, chinese_two, "节点")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchIndexMatch, chinese_one, "节")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
