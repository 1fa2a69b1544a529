// The order of the document search's hits, in process on SQLite and on the
// test MariaDB: a page holding every word of the search in its title ranks
// above pages that only mention them, however long it is and however often
// they repeat them; below that, the title weighs more than the body, more
// mentions and shorter texts rank higher, and equal texts rank the newer
// first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docs/search_site.h"

namespace {

using namespace tvtest::search;

class SearchRanking : public SearchSite {};

// What a reader of a large site meets: three long pages with the word in
// their title, among 3,000 short notes that repeat it.
TEST_P(SearchRanking, LongPagesWithTheWordInTheirTitleRankAboveShortNotesRepeatingIt) {
  std::vector<Doc> docs;
  for (int i = 0; i < 3; ++i)
    docs.push_back(Doc{guide_, "Install the server, part " + std::to_string(i + 1),
                       "guide/install-" + std::to_string(i), filler(3000) + " install " + filler(1000), 1, 1});
  for (int i = 0; i < 3000; ++i)
    docs.push_back(
        Doc{guide_, "Note " + std::to_string(i), "guide/note-" + std::to_string(i), "install install install", 1, 1});
  write(docs);
  start();
  Answer a = search("install", 10);
  ASSERT_TRUE(a.success) << a.message;
  ASSERT_GE(a.slugs.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(a.slugs.begin(), a.slugs.begin() + 3),
            (std::vector<std::string>{"guide/install-2", "guide/install-1", "guide/install-0"}));
}

TEST_P(SearchRanking, TheOrderOfHits) {
  struct Case {
    const char* why;
    const char* words;
    std::vector<Doc> docs;          // in the order they are written
    std::vector<std::string> best;  // the slugs first in the answer, in order
  };
  const std::string longText = filler(2000);
  std::vector<Case> cases = {
      {"every word in the title beats mentions repeated in a short note",
       "kiwi",
       {{guide_, "Kiwi orchard", "guide/kiwi-page", longText + " kiwi"},
        {guide_, "Note", "guide/kiwi-note", "kiwi kiwi kiwi kiwi kiwi"}},
       {"guide/kiwi-page", "guide/kiwi-note"}},
      {"every word in the title beats one of them in it",
       "mango harvest",
       {{guide_, "Mango", "guide/mango-some", "harvest harvest harvest"},
        {guide_, "Mango harvest", "guide/mango-all", longText + " mango harvest"}},
       {"guide/mango-all", "guide/mango-some"}},
      {"a word in the title weighs more than the same word in the body",
       "papaya guide",
       {{guide_, "Notes", "guide/papaya-body", "papaya guide " + filler(300)},
        {guide_, "Papaya notes", "guide/papaya-title", "guide " + filler(301)}},
       {"guide/papaya-title", "guide/papaya-body"}},
      {"more mentions in texts of one length rank higher",
       "lychee",
       {{guide_, "Notes", "guide/lychee-once", "lychee " + filler(40)},
        {guide_, "Notes", "guide/lychee-thrice", "lychee lychee lychee " + filler(38)}},
       {"guide/lychee-thrice", "guide/lychee-once"}},
      {"the same mentions in a shorter text rank higher",
       "durian",
       {{guide_, "Notes", "guide/durian-short", "durian " + filler(10)},
        {guide_, "Notes", "guide/durian-long", "durian " + filler(400)}},
       {"guide/durian-short", "guide/durian-long"}},
      {"equal texts rank the newer first",
       "guava",
       {{guide_, "Guava", "guide/guava-older", "Guava."}, {guide_, "Guava", "guide/guava-newer", "Guava."}},
       {"guide/guava-newer", "guide/guava-older"}},
  };
  for (const Case& c : cases) write(c.docs);
  start();
  for (const Case& c : cases) {
    Answer a = search(c.words);
    ASSERT_TRUE(a.success) << c.why << ": " << a.message;
    EXPECT_EQ(a.slugs, c.best) << c.why;
  }
}

TOLVEX_SEARCH_ON_BOTH_DATABASES(SearchRanking);

}  // namespace
