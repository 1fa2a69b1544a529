// The document save and delete against the running server and the test
// MariaDB: the stored row, hash and cache files of a draft, the path rules,
// publishing under review, the write access to categories, and deletes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "docs/charset.h"
#include "docs/html_cache.h"
#include "docs/publicid.h"
#include "save_fixture.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

// Saves and deletes documents through the running server and compares the reply with the stored
// row and with the cache files on disk. A test signs in with as(), sends its fields through save()
// or the shorter create(), takes the new id from the reply with idOf(), and reads the row back
// with docRow(). States that the routes do not offer directly, such as an approval, a membership
// or a changed setting, are written straight into the database between requests. Many steps work
// on the document an earlier step left, so their order matters.
class DocumentSave : public tvtest::WriterSite {
 protected:
  // The server writes its cache below its own directory, so the path helpers called in this
  // process must be given that root.
  std::string cacheRoot() { return srv().dir() + "/cache/doc_html"; }
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string, which then fails the comparison or search in the test.
  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A new document in the guide directory; the reply.
  Reply create(Browser& b, const std::string& filePath, const std::string& action, const std::string& content = "x") {
    // The file name decides the path: "a.md" is stored as docs/guide/a. The title holds the path
    // as well, so it differs between documents of different names.
    return save(b, {{"project_id", site_},
                    {"directory_id", guideDir_},
                    {"title", "T " + filePath},
                    {"content", content},
                    {"file_path", filePath},
                    {"action", action}});
  }
  // Meant for a successful reply; a refused save can come without data, as the test of taken paths
  // checks.
  int64_t idOf(const Reply& r) { return tv::toInt64(r.json.get("data").get("id")); }
};

TEST_F(DocumentSave, DraftIsStoredWithItsHashShortIDAndCacheFiles) {
  Browser ann = as(annSession_);
  // An image ann uploaded while writing, one of bob's and one already bound.
  auto attachment = [&](int64_t user, int64_t document) {
    // A document_id of 0 marks an attachment not yet bound to a document. The insert gives back
    // the row's id, which boundTo() looks up after the save.
    return insert("INSERT INTO tv_doc_attachments (user_id, document_id, project_id, attach_key, status) VALUES (" +
                  std::to_string(user) + ", " + std::to_string(document) + ", " + std::to_string(site_) + ", 'k', 1)");
  };
  const int64_t pending = attachment(ann_, 0), bobs = attachment(bob_, 0), bound = attachment(ann_, 424242);
  // The text holds a table so that "<table" in the cached page proves the Markdown was rendered
  // and not just copied.
  const std::string md = "# Intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  Reply r = save(ann, {{"project_id", site_},
                       {"directory_id", guideDir_},
                       {"title", "  Intro  "},
                       {"content", md},
                       {"description", "About"},
                       {"file_path", "intro.md"},
                       {"action", "draft"}});
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "Draft saved.");
  const int64_t id = idOf(r);
  ASSERT_GT(id, 0);
  // A draft does not enter review: its audit_status is 1 at once, where a publish under review
  // gets 0.
  EXPECT_EQ(r.json.get("data").get("audit_status"), tv::Value(1));
  // The link back names docsDir_, although the document was saved into guideDir_.
  EXPECT_EQ(r.json.get("data").get("redirect_url").text(), "/user/documents?directory_id=" + std::to_string(docsDir_));

  tv::Map row = docRow(id);
  // The slug is the directory's path and the file name without its extension: docs/guide and
  // intro.md give docs/guide/intro.
  EXPECT_EQ(text(row, "slug"), "docs/guide/intro");
  EXPECT_EQ(text(row, "title"), "Intro");
  EXPECT_EQ(text(row, "content"), md);
  EXPECT_EQ(text(row, "content_md"), md);
  EXPECT_EQ(text(row, "description"), "About");
  EXPECT_EQ(num(row, "status"), 0);
  EXPECT_EQ(num(row, "audit_status"), 1);
  EXPECT_EQ(num(row, "author_id"), ann_);
  EXPECT_EQ(text(row, "author_name"), "Nick_ann");
  EXPECT_EQ(num(row, "comments_enabled"), 1);
  // The short id is computed from the row's own id, so the test can work out the expected value
  // with the same function.
  EXPECT_EQ(text(row, "short_id"), tv::docs::EncodeID(id));
  const std::string hash = tv::docs::CalculateFileHash(md);
  EXPECT_EQ(text(row, "file_hash"), hash);
  // Equal times mark a row that has not been updated since it was made.
  EXPECT_EQ(num(row, "created_at"), num(row, "updated_at"));

  // The rendered page is in the cache under the document's hash.
  EXPECT_EQ(slurp(tv::docs::docHTMLCacheMetaPath(id, cacheRoot())), tv::docs::docHTMLCacheMetaJSON(hash));
  std::string html = slurp(tv::docs::docHTMLCacheHTMLPath(id, cacheRoot()));
  EXPECT_NE(html.find("<table"), std::string::npos) << html;

  auto boundTo = [&](int64_t a) {
    // A failed query gives -1, so it cannot pass for the 0 of an unbound attachment.
    auto v = db().GetOnePrepared("SELECT document_id FROM tv_doc_attachments WHERE id = ?", {a});
    return v.ok() ? tv::toInt64(v.value) : -1;
  };
  // The save binds only the attachment that is both ann's and unbound. Bob's fails the first
  // condition and the one at 424242 the second.
  EXPECT_EQ(boundTo(pending), id);
  EXPECT_EQ(boundTo(bobs), 0);
  EXPECT_EQ(boundTo(bound), 424242);

  // An update re-renders under the new hash and keeps short_id and created_at.
  Reply u = save(ann, {{"id", id},
                       {"project_id", site_},
                       {"directory_id", guideDir_},
                       {"title", "Intro"},
                       {"content", "changed"},
                       {"action", "draft"},
                       {"comments_enabled", false}});
  ASSERT_TRUE(u.success()) << u.http.body;
  tv::Map after = docRow(id);
  // The update sent neither slug nor file_path, so the path must come from the stored row.
  EXPECT_EQ(text(after, "slug"), "docs/guide/intro");
  EXPECT_EQ(text(after, "short_id"), tv::docs::EncodeID(id));
  // The variable row still holds the values read before the update, which makes it the reference
  // here.
  EXPECT_EQ(num(after, "created_at"), num(row, "created_at"));
  // The first save left this field out and got 1; an explicit false turns comments off.
  EXPECT_EQ(num(after, "comments_enabled"), 0);
  EXPECT_EQ(slurp(tv::docs::docHTMLCacheMetaPath(id, cacheRoot())),
            tv::docs::docHTMLCacheMetaJSON(tv::docs::CalculateFileHash("changed")));
}

TEST_F(DocumentSave, TakenPathsAreRefusedTheRecycleBinIncluded) {
  Browser ann = as(annSession_);
  ASSERT_TRUE(create(ann, "a.md", "draft").success());
  Reply again = create(ann, "a.md", "draft");
  EXPECT_FALSE(again.success());
  EXPECT_EQ(again.message(), "A document with this path already exists in this category (the recycle bin included).");
  // The refusal carries no data member at all, so a client finds no id to go on with.
  EXPECT_FALSE(again.json.contains("data"));

  // Status -1 is the recycle bin, the value the delete test reads after a delete. The row is
  // inserted directly, so no earlier save is needed.
  doc(site_, "docs/guide/binned", -1, 1, ann_);
  EXPECT_EQ(create(ann, "binned.md", "draft").message(),
            "A document with this path already exists in this category (the recycle bin included).");

  // Renaming another document onto a taken path.
  Reply b = create(ann, "b.md", "draft");
  ASSERT_TRUE(b.success());
  // The plain slug "a" is placed in the guide directory and becomes docs/guide/a, the path of the
  // first document. Moving onto a taken path has its own message, unlike creating on one.
  Reply clash = save(ann, {{"id", idOf(b)},
                           {"project_id", site_},
                           {"directory_id", guideDir_},
                           {"title", "B"},
                           {"content", "x"},
                           {"slug", "a"},
                           {"action", "draft"}});
  EXPECT_EQ(clash.message(), "A document with this path already exists in the target directory.");
}

TEST_F(DocumentSave, FileNamesAndPaths) {
  Browser ann = as(annSession_);
  Reply made = create(ann, "start.md", "draft");
  ASSERT_TRUE(made.success()) << made.http.body;
  const int64_t id = idOf(made);
  // Every row saves the same document again, so their order counts: the empty name expects the
  // docs/guide/intro that the row before it stored. "release-1.2" loses ".2" because the part
  // after the last dot is cut like an extension. A slash is refused, since this field names a file
  // and not a folder.
  struct Case {
    std::string slug;
    bool ok;
    std::string stored;
  } cases[] = {
      {"intro.md", true, "docs/guide/intro"},
      {"", true, "docs/guide/intro"},  // an empty name keeps the stored one
      {"release-1.2", true, "docs/guide/release-1"},
      {"a/b", false, ""},
      {"x..y", false, ""},
      {"..", false, ""},
  };
  for (const auto& c : cases) {
    Reply r = save(ann, {{"id", id},
                         {"project_id", site_},
                         {"directory_id", guideDir_},
                         {"title", "Start"},
                         {"content", "x"},
                         {"slug", c.slug},
                         {"action", "draft"}});
    EXPECT_EQ(r.success(), c.ok) << c.slug << " " << r.http.body;
    if (c.ok) {
      EXPECT_EQ(text(docRow(id), "slug"), c.stored) << c.slug;
    } else {
      EXPECT_EQ(r.message(), "The document's path is not valid.") << c.slug;
    }
  }

  // Without a directory: the title names the file; a wished path goes below
  // the project's prefix; slashes alone are no path.
  struct NewCase {
    // The result is either the stored slug or the error message. In the FAQ title each forbidden
    // character and each blank becomes its own "-", and runs are not merged: ": " gives "--" and
    // the three characters between "why" and "now" give "---". In the wished path only the
    // forbidden characters are replaced, so ": " becomes "- " and "&" stays.
    std::string title, filePath, result;
  } fresh[] = {
      {"My First Page", "", "docs/my-first-page"},
      {"Spaces", "   ", "docs/spaces"},
      {"Nested", "sub/dir/page.md", "docs/sub/dir/page"},
      {"Slashes", "///", "invalid document path"},
      {"Climb", "../../etc/x.md", "invalid document path"},
      // What the editor sends with an empty file name: the title keeps the
      // characters a file name cannot hold, the file name has "-" instead.
      {"FAQ: why? \"now\" *x* <a|b>", "", "docs/faq--why---now---x---a-b-"},
      // A wished path follows the same rule, folder by folder; case and
      // blanks stay.
      {"Wish", "Q&A: \"now\"/what? *x*.md", "docs/Q&A- -now-/what- -x-"},
  };
  for (const auto& c : fresh) {
    Reply r = save(
        ann,
        {{"project_id", site_}, {"title", c.title}, {"content", "x"}, {"file_path", c.filePath}, {"action", "draft"}});
    // The message text doubles as the mark of a refused case, so it must match the strings in the
    // table exactly.
    if (c.result == "invalid document path") {
      EXPECT_FALSE(r.success()) << c.title;
      EXPECT_EQ(r.message(), c.result) << c.title;
    } else {
      ASSERT_TRUE(r.success()) << c.title << " " << r.http.body;
      EXPECT_EQ(text(docRow(idOf(r)), "slug"), c.result) << c.title;
      // Cleaning up the file name must not touch the title, which is stored as it was typed.
      EXPECT_EQ(text(docRow(idOf(r)), "title"), c.title);
    }
  }
}

TEST_F(DocumentSave, PublishingUnderReviewAndWithout) {
  Browser ann = as(annSession_);
  // Review is on by default and the registered group may not skip it.
  Reply sub = create(ann, "reviewed.md", "publish");
  ASSERT_TRUE(sub.success()) << sub.http.body;
  EXPECT_EQ(sub.message(), "Submitted for review.");
  const int64_t id = idOf(sub);
  // Status 1 with audit_status 0 is a document its writer has published but that still waits for
  // approval.
  EXPECT_EQ(num(docRow(id), "status"), 1);
  EXPECT_EQ(num(docRow(id), "audit_status"), 0);
  EXPECT_EQ(sub.json.get("data").get("audit_status"), tv::Value(0));

  // Approved, then changed: the change goes to review again.
  exec("UPDATE tv_documents SET audit_status = 1, reject_reason = 'old' WHERE id = " + std::to_string(id));
  Reply again = save(ann, {{"id", id},
                           {"project_id", site_},
                           {"directory_id", guideDir_},
                           {"title", "R"},
                           {"content", "v2"},
                           {"action", "publish"}});
  EXPECT_EQ(again.message(), "Changes submitted for review. The document stays hidden until they are approved.");
  tv::Map row = docRow(id);
  EXPECT_EQ(num(row, "audit_status"), 0);
  EXPECT_TRUE(row.at("reject_reason").isNull());

  // "Draft" in another letter case is not a draft.
  Reply upper = create(ann, "upper.md", "Draft");
  // The action is compared with its letter case, and a value other than "draft" took the
  // publishing path here.
  EXPECT_EQ(upper.message(), "Submitted for review.");

  setConfig("enable_content_audit", "0");
  // The settings cache of the server lives 60 s: a fresh server reads them.
  startServer(server_, extraConfig());
  // The first Browser was made for the server before the restart, so the remaining requests use a
  // new one with the same session.
  Browser fresh = as(annSession_);
  Reply pub = create(fresh, "open.md", "publish");
  EXPECT_EQ(pub.message(), "Published.");
  const int64_t open = idOf(pub);
  // With review off, publishing sets audit_status to 1 in the same request, with no approval in
  // between.
  EXPECT_EQ(num(docRow(open), "audit_status"), 1);
  Reply upd = save(fresh, {{"id", open},
                           {"project_id", site_},
                           {"directory_id", guideDir_},
                           {"title", "O"},
                           {"content", "v2"},
                           {"action", "publish"}});
  EXPECT_EQ(upd.message(), "Document updated.");
  // Saving a published document as a draft takes it offline: status goes from 1 to 0, while
  // audit_status stays 1. The message has to tell the writer so.
  Reply hide = save(fresh, {{"id", open},
                            {"project_id", site_},
                            {"directory_id", guideDir_},
                            {"title", "O"},
                            {"content", "v3"},
                            {"action", "draft"}});
  EXPECT_EQ(hide.message(), "Draft saved. The document is no longer public until you publish it again.");
  EXPECT_EQ(hide.json.get("data").get("audit_status"), tv::Value(1));
  EXPECT_EQ(num(docRow(open), "status"), 0);
}

TEST_F(DocumentSave, OtherUsersCategoriesAreClosed) {
  Browser ann = as(annSession_);
  Browser bob = as(bobSession_);
  // Bob writes into his own category: the path holds its slug.
  Reply own = save(bob, {{"project_id", bobCategory_}, {"title", "Note"}, {"content", "x"}, {"action", "draft"}});
  ASSERT_TRUE(own.success()) << own.http.body;
  EXPECT_EQ(text(docRow(idOf(own)), "slug"), "docs/bobnotes/note");
  // Without a directory the link back names the category by project_id.
  EXPECT_EQ(own.json.get("data").get("redirect_url").text(),
            "/user/documents?project_id=" + std::to_string(bobCategory_));

  // Ann may not write there, neither a new document nor by moving hers in.
  Reply intrude = save(ann, {{"project_id", bobCategory_}, {"title", "Mine"}, {"content", "x"}, {"action", "draft"}});
  // The refusal comes from the category, before ann has any document of her own in play.
  EXPECT_EQ(intrude.message(), "Please choose a category you may write in.");
  Reply mine = create(ann, "mine.md", "draft");
  ASSERT_TRUE(mine.success());
  Reply move = save(
      ann,
      {{"id", idOf(mine)}, {"project_id", bobCategory_}, {"title", "Mine"}, {"content", "x"}, {"action", "draft"}});
  EXPECT_EQ(move.message(), "Please choose a category you may write in.");
  // Nor edit bob's document in it.
  Reply edit =
      save(ann, {{"id", idOf(own)}, {"project_id", site_}, {"title", "Note"}, {"content", "y"}, {"action", "draft"}});
  // The request names site_, where ann may write, so it is the document's owner that stops this
  // one and not the category.
  EXPECT_EQ(edit.message(), "Document not found.");

  // A member may add documents but not move one into somebody else's category.
  exec("INSERT INTO tv_project_members (project_id, user_id, role) VALUES (" + std::to_string(bobCategory_) + ", " +
       std::to_string(ann_) + ", 'editor')");
  Reply asMember =
      save(ann, {{"project_id", bobCategory_}, {"title", "Shared"}, {"content", "x"}, {"action", "draft"}});
  EXPECT_TRUE(asMember.success()) << asMember.http.body;
  // The same move as before, now with ann as an editor. The message changes from the choice of
  // category to a missing permission: membership opens the category, but not for moving a document
  // in.
  Reply moveIn = save(
      ann,
      {{"id", idOf(mine)}, {"project_id", bobCategory_}, {"title", "Mine"}, {"content", "x"}, {"action", "draft"}});
  EXPECT_EQ(moveIn.message(), "You do not have permission to do this.");

  // A category whose slug happens to be a directory's slug is still bob's.
  int64_t lookalike = insert(
      "INSERT INTO tv_projects (user_id, name, slug, category_type, directory_id, status) "
      "VALUES (" +
      std::to_string(bob_) + ", 'Docs too', 'docs', 1, 0, 1)");
  // The slug 'docs' equals the first part of the public paths. Access therefore has to be decided
  // by the category's row and owner, as a check on the slug would let ann in.
  Reply coincidence = save(ann, {{"project_id", lookalike}, {"title", "Sneak"}, {"content", "x"}, {"action", "draft"}});
  EXPECT_EQ(coincidence.message(), "Please choose a category you may write in.");

  // The administrator may not move a document into bob's category either.
  Browser admin = as(adminSession());
  Reply adminMove = save(
      admin,
      {{"id", idOf(mine)}, {"project_id", bobCategory_}, {"title", "Mine"}, {"content", "x"}, {"action", "draft"}});
  // The administrator gets the same refusal as the member, so this rule has no exception for a
  // higher role.
  EXPECT_EQ(adminMove.message(), "You do not have permission to do this.");
}

TEST_F(DocumentSave, RequestChecks) {
  Browser ann = as(annSession_);
  // The rows go from the outer checks to the inner ones, and each gets past those before it:
  // method, JSON, a JSON object ("[1]" parses but is a list), title, category, directory. The last
  // row needs the real id of site_, or the category would be refused before the directory is
  // looked at.
  struct Case {
    std::string method, body, message;
  } cases[] = {
      {"GET", "", "Invalid request method."},
      {"POST", "not json", "Invalid request."},
      {"POST", "[1]", "Invalid request."},
      {"POST", R"({"title":"  ","project_id":1})", "Please enter a title."},
      {"POST", R"({"title":"t","project_id":0})", "Please choose a category you may write in."},
      {"POST", R"({"title":"t","project_id":999999})", "Please choose a category you may write in."},
      {"POST", R"({"title":"t","project_id":)" + std::to_string(site_) + R"(,"directory_id":999999})",
       "Please choose a public directory you may write in."},
  };
  for (const auto& c : cases) {
    // Sent as a raw request because save() could not send a broken body. The language header fixes
    // the wording of the messages compared below.
    Reply r = tvtest::parseReply(ann.request(
        c.method, "/user/document_save", {{"Content-Type", "application/json"}, {"Accept-Language", "en"}}, c.body));
    // A refused save still answers 200; only the success flag and the message tell. The sign-in
    // redirect and the 403 below use the HTTP status instead.
    EXPECT_EQ(r.http.status, 200) << c.body;
    EXPECT_FALSE(r.success()) << c.body;
    EXPECT_EQ(r.message(), c.message) << c.body;
  }
  // A visitor is sent to the sign-in page; a disabled account is refused.
  tvtest::HttpResponse visitor = srv().request("POST", "/user/document_save", {}, "{}");
  EXPECT_EQ(visitor.status, 302);
  EXPECT_EQ(visitor.header("Location"), "/login?redirect=%2Fuser%2Fdocument_save");
  exec("UPDATE tv_users SET gid = 0 WHERE userid = " + std::to_string(bob_));
  // Bob's session is unchanged and only his group differs, so the 403 comes from the account's
  // present state.
  Browser bob = as(bobSession_);
  EXPECT_EQ(bob.request("POST", "/user/document_save", {}, "{}").status, 403);
}

TEST_F(DocumentSave, DeleteMovesToTheRecycleBinAndMayRepeat) {
  Browser ann = as(annSession_);
  Reply made = create(ann, "gone.md", "draft");
  ASSERT_TRUE(made.success());
  const int64_t id = idOf(made);
  // Makes sure the page is cached before the delete; without this the miss checked at the end
  // would prove nothing.
  ASSERT_TRUE(tv::docs::readDocumentHTMLCache(id, "", cacheRoot()).hit);

  // Bob may not delete ann's document; the wrong project finds nothing.
  Browser bob = as(bobSession_);
  // The messages are compared in English, so each delete asks for that language.
  tvtest::Headers en{{"Accept-Language", "en"}};
  EXPECT_EQ(bob.post("/user/document_delete", {{"id", std::to_string(id)}, {"project_id", std::to_string(site_)}}, en)
                .message(),
            "Document not found.");
  EXPECT_EQ(
      ann.post("/user/document_delete", {{"id", std::to_string(id)}, {"project_id", std::to_string(bobCategory_)}}, en)
          .message(),
      "Document not found.");
  // An id of 0 is a malformed request and gets another message than an id that matches no
  // document.
  EXPECT_EQ(ann.post("/user/document_delete", {{"id", "0"}, {"project_id", std::to_string(site_)}}, en).message(),
            "Invalid request.");

  // The second round deletes a document already at status -1 and must give the same reply, so a
  // repeated click or a resent request does no harm.
  for (int round = 0; round < 2; ++round) {
    Reply del =
        ann.post("/user/document_delete", {{"id", std::to_string(id)}, {"project_id", std::to_string(site_)}}, en);
    EXPECT_TRUE(del.success()) << round << " " << del.http.body;
    EXPECT_EQ(del.message(), "The document was moved to the recycle bin.");
    EXPECT_FALSE(del.json.contains("data"));
    EXPECT_EQ(num(docRow(id), "status"), -1);
  }
  // The delete also drops the cached page, although the row itself stays.
  EXPECT_FALSE(tv::docs::readDocumentHTMLCache(id, "", cacheRoot()).hit);
  // A document in the recycle bin is not saved again.
  Reply revive = save(ann, {{"id", id},
                            {"project_id", site_},
                            {"directory_id", guideDir_},
                            {"title", "Gone"},
                            {"content", "x"},
                            {"action", "draft"}});
  // Ann still owns the row, yet a save treats it as missing, so saving cannot bring a document
  // back from the recycle bin.
  EXPECT_EQ(revive.message(), "Document not found.");
}

}  // namespace
