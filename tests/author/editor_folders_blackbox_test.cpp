// The editor's folder suggestions against the running server: a writer is
// offered the folders of their own documents and of those readers may see,
// never the folders of other users' documents that readers can't open.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"
#include "save_fixture.h"
#include "support/wait_for.h"

namespace editor_folders {

using tvtest::Browser;

class EditorFolders : public tvtest::WriterSite {
 protected:
  // The folder list the editor page hands its script.
  std::set<std::string> foldersOffered(Browser& b) {
    tvtest::HttpResponse page = b.get("/user/document_edit", {{"Accept-Language", "en"}});
    EXPECT_EQ(page.status, 200) << page.body.substr(0, 300);
    const std::string open = "id=\"tv-editor-folder-paths\">";
    size_t from = page.body.find(open);
    EXPECT_NE(from, std::string::npos) << "the page carries its folder list";
    if (from == std::string::npos) return {};
    from += open.size();
    size_t to = page.body.find("</script>", from);
    tv::Value list;
    EXPECT_TRUE(tv::json::parse(page.body.substr(from, to - from), list)) << page.body.substr(from, 200);
    std::set<std::string> out;
    if (list.isList())
      for (const auto& v : list.asList())
        if (v.isString()) out.insert(v.asString());
    return out;
  }
};

TEST_F(EditorFolders, OthersSeeOnlyWhatReadersMaySee) {
  // docs/vault is a hidden sub-directory of docs; docs/open is an ordinary folder.
  insert(
      "INSERT INTO tv_directories (parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
      "VALUES (" +
      std::to_string(docsDir_) + ", 'docs', 'vault', 'Vault', 2, 0, 0, 1)");
  doc(site_, "docs/vault/private-plans/roadmap", 1, 1, bob_);  // published, under the hidden directory
  doc(site_, "docs/open/notes/intro", 1, 1, bob_);             // published and visible
  doc(site_, "docs/pending-review/draft-one", 1, 0, bob_);     // submitted, still in review
  doc(site_, "docs/bob-drafts/idea", 0, 1, bob_);              // a draft
  doc(site_, "docs/binned/gone", -1, 1, bob_);                 // in the recycle bin

  Browser ann = as(annSession_);
  const std::set<std::string> annSees = foldersOffered(ann);
  EXPECT_TRUE(annSees.count("docs/open/notes")) << "a folder readers may open is offered";
  EXPECT_TRUE(annSees.count("docs/open"));
  for (const char* hidden :
       {"docs/vault", "docs/vault/private-plans", "docs/pending-review", "docs/bob-drafts", "docs/binned"})
    EXPECT_FALSE(annSees.count(hidden)) << hidden << " comes only from bob's documents readers can't open";

  // Bob's own documents give him their folders, whatever their state
  // (except the recycle bin).
  Browser bob = as(bobSession_);
  const std::set<std::string> bobSees = foldersOffered(bob);
  for (const char* own : {"docs/vault/private-plans", "docs/pending-review", "docs/bob-drafts", "docs/open/notes"})
    EXPECT_TRUE(bobSees.count(own)) << own;
  EXPECT_FALSE(bobSees.count("docs/binned"));
}

// The folders are kept between editors: a writer's save in a new folder
// reaches the next editor of that writer after the build the save
// announces, and no one else's while readers can't see it.
TEST_F(EditorFolders, ASavedDraftsFolderReachesItsWriterAfterTheSave) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  ASSERT_FALSE(foldersOffered(ann).count("docs/guide/fresh-folder"));
  tvtest::Reply saved = save(ann, {{"project_id", site_},
                                   {"directory_id", guideDir_},
                                   {"title", "First"},
                                   {"content", "# First\n"},
                                   {"file_path", "fresh-folder/first.md"},
                                   {"action", "draft"}});
  ASSERT_TRUE(saved.success()) << saved.message();
  EXPECT_TRUE(tvtest::waitUntil("the new folder offered to its writer",
                                [&] { return foldersOffered(ann).count("docs/guide/fresh-folder") > 0; }));
  EXPECT_FALSE(foldersOffered(bob).count("docs/guide/fresh-folder")) << "a draft's folder is its writer's alone";
}

}  // namespace editor_folders
