// Replays the fuzz target's seed corpus, and a fixed set of mutations of
// it, under the test build's sanitizers: the target aborts on a broken
// invariant. The real fuzzing run is scripts/fuzz-markdown.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int run(const std::string& s) { return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(MarkdownFuzzReplay, SeedCorpusAndMutations) {
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator("fuzz/markdown/corpus")) {
    std::string s;
    ASSERT_TRUE(tv::fs::readFile(e.path().string(), s).ok());
    seeds.push_back(s);
  }
  ASSERT_FALSE(seeds.empty());
  const std::vector<std::string> pieces = {
      "<",  ">",    "&",   "\"", "'",           "`",          "[",         "](",        ")",
      "\n", "\n\n", ": ",  "|",  "javascript:", "<a href=\"", "<img src=", " onerror=", "<script>",
      "</", "<!--", "-->", "&#", "\t",          "\x00",       "\xff",      "/attach/",  "https://"};
  std::mt19937 rng(20240601);  // fixed: the same inputs on every run
  for (const std::string& seed : seeds) {
    EXPECT_EQ(run(seed), 0);
    for (int i = 0; i < 300; i++) {
      std::string m = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits; k++) {
        size_t at = m.empty() ? 0 : rng() % (m.size() + 1);
        switch (rng() % 3) {
          case 0: m.insert(at, pieces[rng() % pieces.size()]); break;
          case 1:
            if (at < m.size()) m.erase(at, 1 + rng() % 8);
            break;
          default:
            if (at < m.size()) m[at] = static_cast<char>(rng() % 256);
            break;
        }
      }
      EXPECT_EQ(run(m), 0);
    }
  }
}

}  // namespace
