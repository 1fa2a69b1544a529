// The document search under the reader rule, in process on SQLite and on
// the test MariaDB: a visible match is found, with the right total and
// more, however many matches readers may not see rank above it; a row the
// index has not caught up with is left out and the next candidates are
// read; a change of a project reaches its documents in the index without
// re-indexing their words; and a search's statements do not grow with its
// hits.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "docs/document_page.h"
#include "docs/document_url.h"
#include "docs/search_index.h"
#include "docs/search_site.h"
#include "site/reader_visibility.h"

namespace {

using namespace tvtest::search;

class SearchReaderRule : public SearchSite {};

// N matches readers may not see, each ranked above the one visible match
// (the word in their title and repeated in their short text, against one
// mention in a long page), for each kind of hidden: the visible one is the
// answer, alone.
TEST_P(SearchReaderRule, AVisibleMatchIsFoundHoweverManyHiddenOnesRankAboveIt) {
  const int counts[] = {0, 499, 500, 501, 2000};
  struct Kind {
    const char* name;
    int64_t project;
    const char* folder;
    int audit;
  } kinds[] = {
      {"review", guide_, "guide/", 0},
      {"rejected", guide_, "guide/", 2},
      {"hiddendirectory", guide_, "guide/secret/", 1},
      {"hiddenroot", vault_, "vault/", 1},
      {"inactiveproject", closed_, "closed/", 1},
  };
  // The word of a case, no prefix of another case's word.
  auto word = [](const Kind& k, int n) { return "qk" + std::string(k.name) + "n" + std::to_string(n) + "x"; };
  std::vector<Doc> docs;
  std::map<std::string, int64_t> visible;  // word -> its visible document's index in docs
  for (const Kind& k : kinds) {
    // Hidden document i holds the words of every case with more than i
    // hidden documents.
    for (int i = 0; i < counts[4]; ++i) {
      std::string words;
      for (int n : counts)
        if (i < n) words += " " + word(k, n);
      docs.push_back(Doc{k.project, "Hidden" + words, std::string(k.folder) + k.name + "-" + std::to_string(i),
                         words + words + words, 1, k.audit});
    }
    for (int n : counts) {
      visible[word(k, n)] = static_cast<int64_t>(docs.size());
      docs.push_back(Doc{guide_, "Visible page", "guide/v-" + word(k, n), filler(300) + " " + word(k, n), 1, 1});
    }
  }
  std::vector<int64_t> ids = write(docs);
  start();
  for (const Kind& k : kinds) {
    for (int n : counts) {
      const std::string w = word(k, n);
      Answer a = search(w);
      ASSERT_TRUE(a.success) << w << ": " << a.message;
      EXPECT_EQ(a.total, 1) << w;
      EXPECT_FALSE(a.more) << w;
      EXPECT_EQ(a.ids, std::vector<int64_t>{ids.at(static_cast<size_t>(visible[w]))}) << w;
    }
  }
}

// Rows changed behind the index's back (no change announced, so it still
// holds them as visible) are left out by the read under the rule, and the
// candidates after them are read until the answer is full or the index ends.
TEST_P(SearchReaderRule, RowsTheIndexHasNotCaughtUpWithAreLeftOutAndTheNextOnesRead) {
  std::vector<Doc> docs;
  for (int i = 0; i < 25; ++i)
    docs.push_back(Doc{guide_, "Page", "guide/lag-" + std::to_string(i), "Lagomorph.", 1, 1});
  std::vector<int64_t> ids = write(docs);
  start();
  ASSERT_EQ(search("lagomorph").total, 20);
  // Equal texts rank the newer first: the 21 newest go into review.
  exec("UPDATE tv_documents SET audit_status = 0 WHERE id >= ?", {ids.at(4)});
  Answer a = search("lagomorph");
  ASSERT_TRUE(a.success) << a.message;
  EXPECT_EQ(a.ids, (std::vector<int64_t>{ids[3], ids[2], ids[1], ids[0]}));
  EXPECT_EQ(a.total, 4);
  EXPECT_FALSE(a.more);
  Answer two = search("lagomorph", 2);
  EXPECT_EQ(two.ids, (std::vector<int64_t>{ids[3], ids[2]}));
  EXPECT_TRUE(two.more);
}

// A project closed (its updated_at moved, the change announced): the index
// itself no longer offers its documents, and the words stay as they were.
TEST_P(SearchReaderRule, AChangeOfAProjectReachesItsDocumentsWithoutReindexingTheirWords) {
  int64_t shop = project("shop", 0, guideDir_);
  int64_t page = write(Doc{shop, "Wombat care", "guide/wombat", "Feeding wombats.", 1, 1});
  start();
  auto match = [&] {
    auto ids = tv::docs::searchIndexMatch(tv::db::GetDB(), "wombat", tv::site::readerRule(tv::db::GetDB()), 0, 10);
    EXPECT_TRUE(ids.ok()) << ids.err.message();
    return ids.value;
  };
  ASSERT_EQ(match(), std::vector<int64_t>{page});
  const tv::docs::SearchIndexWork before = tv::docs::searchIndexWork();
  exec("UPDATE tv_projects SET status = 0, updated_at = ? WHERE id = ?", {tv::clock::nowUnix(), shop});
  tv::docs::invalidateDocumentTrees();
  ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(1)));
  EXPECT_EQ(match(), std::vector<int64_t>{});
  const tv::docs::SearchIndexWork after = tv::docs::searchIndexWork();
  EXPECT_EQ(after.textsRead - before.textsRead, 1u);
  EXPECT_EQ(after.unchanged - before.unchanged, 1u) << "its words were left as they were";

  exec("UPDATE tv_projects SET status = 1, updated_at = ? WHERE id = ?", {tv::clock::nowUnix() + 1, shop});
  tv::docs::invalidateDocumentTrees();
  ASSERT_TRUE(tv::docs::awaitSearchIndex(tv::db::GetDB(), std::chrono::minutes(1)));
  EXPECT_EQ(match(), std::vector<int64_t>{page});
}

// Hits in site projects, in user categories below a root and below a
// sub-directory, and in a category a directory links: one hit and twenty
// cost the same statements, and each hit's url is the one the document's
// own page is given.
TEST_P(SearchReaderRule, OneHitAndTwentyCostTheSameStatements) {
  int64_t manuals = insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, status) "
      "VALUES (?, 'guide', 'manuals', 'Manuals', 1, 1)",
      {guideDir_});
  int64_t linkedDir = insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, visible, status) "
      "VALUES (?, 'guide', 'linked', 'Linked', 1, 1)",
      {guideDir_});
  const int64_t projects[] = {guide_, project("notes", 1, guideDir_), project("howto", 1, manuals),
                              project("bound", 1, linkedDir)};
  exec("UPDATE tv_directories SET project_id = ? WHERE id = ?", {projects[3], linkedDir});
  const char* const folders[] = {"guide/", "guide/notes/", "guide/manuals/howto/", "guide/linked/"};
  std::vector<Doc> docs;
  for (int i = 0; i < 24; ++i)
    docs.push_back(Doc{projects[i % 4], "Nebula " + std::to_string(i),
                       std::string(folders[i % 4]) + "nebula-" + std::to_string(i) + ".md", "Nebula notes.", 1, 1});
  docs.push_back(Doc{projects[2], "Pulsar", "guide/manuals/howto/pulsar.md", "Pulsar notes.", 1, 1});
  std::vector<int64_t> ids = write(docs);
  start();
  (void)search("nebula");  // the first search reads what every search reads once

  Answer one = search("pulsar");
  Answer twenty = search("nebula");
  ASSERT_EQ(one.ids.size(), 1u) << one.message;
  ASSERT_EQ(twenty.ids.size(), 20u) << twenty.message;
  EXPECT_EQ(twenty.statements, one.statements);

  std::map<int64_t, std::string> urls;
  for (size_t i = 0; i < twenty.ids.size(); ++i) urls[twenty.ids[i]] = twenty.urls[i];
  urls[one.ids[0]] = one.urls[0];
  for (size_t i = 0; i < docs.size(); ++i) {
    if (!urls.count(ids[i])) continue;
    tv::Map row{{"id", ids[i]}, {"slug", docs[i].slug}, {"title", docs[i].title}, {"project_id", docs[i].project}};
    tv::docs::attachDocumentPublicURL(tv::db::GetDB(), &row);
    EXPECT_EQ(urls[ids[i]], tv::db::Row(row).text("url")) << docs[i].slug;
    EXPECT_FALSE(urls[ids[i]].empty()) << docs[i].slug;
  }
}

TOLVEX_SEARCH_ON_BOTH_DATABASES(SearchReaderRule);

}  // namespace
