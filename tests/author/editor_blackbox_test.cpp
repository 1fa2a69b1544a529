// The editor and preview pages and the live preview against the running
// server: what the editor opens with, its refusals, the preview key rules,
// and the preview HTML through the site's renderer and sanitiser.
#include <gtest/gtest.h>

#include <string>

#include "save_fixture.h"

using tvtest::Browser;
using tvtest::HttpResponse;
using tvtest::Reply;

namespace {

// The match is byte for byte, so a needle holding a whole tag also pins its attribute order and
// spacing; a template that only reorders attributes fails these tests.
bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// WriterSite supplies the server, the sessions and the seeded ids; this class adds only the
// request language, which the checks for English titles and labels depend on.
class Editor : public tvtest::WriterSite {
 protected:
  HttpResponse get(Browser& b, const std::string& target) { return b.get(target, {{"Accept-Language", "en"}}); }
};

TEST_F(Editor, OpensNewAndExistingDocuments) {
  Browser ann = as(annSession_);
  HttpResponse fresh = get(ann, "/user/document_edit");
  ASSERT_EQ(fresh.status, 200) << fresh.body.substr(0, 300);
  EXPECT_TRUE(has(fresh.body, "<title>New document")) << fresh.body.substr(0, 300);
  // The request names no project, so this is the project the editor falls back to; document id 0
  // marks a document not yet stored.
  EXPECT_TRUE(has(fresh.body, "data-project-id=\"" + std::to_string(site_) + "\""));
  EXPECT_TRUE(has(fresh.body, "data-document-id=\"0\""));
  EXPECT_TRUE(has(fresh.body, "<option value=\"" + std::to_string(docsDir_) + "\" data-project-id=\"" +
                                  std::to_string(site_) +
                                  "\" data-path=\"docs\" data-level=\"0\" selected>Docs</option>"))
      << "the first directory is chosen";
  // No-break spaces carry the indent because a browser collapses ordinary leading spaces in an
  // option.
  EXPECT_TRUE(has(fresh.body, "\u00a0\u00a0\u00a0\u00a0\u251c\u2500 Guide</option>"))
      << "a child directory is indented";
  EXPECT_TRUE(has(fresh.body, "/static/vendor/easymde/dist/easymde.min.js"));
  EXPECT_TRUE(has(fresh.body, "Submit for review")) << "review is on for the registered group";

  // Status 1 with audit status 1 is published and approved, which the data-published check below
  // relies on.
  const int64_t id = doc(site_, "docs/guide/setup", 1, 1, ann_);
  // The stored text already holds an entity. Escaped once, "&amp;" must become "&amp;amp;"; left
  // as it is, the text area would show a bare "&" and the next save would change the document.
  exec("UPDATE tv_documents SET content_md = '# Setup <b>&amp;</b>', description = 'How to' WHERE id = " +
       std::to_string(id));
  HttpResponse edit = get(ann, "/user/document_edit?id=" + std::to_string(id) + "&project_id=" + std::to_string(site_));
  ASSERT_EQ(edit.status, 200);
  EXPECT_TRUE(has(edit.body, "<title>Edit document"));
  EXPECT_TRUE(has(edit.body, "data-document-id=\"" + std::to_string(id) + "\""));
  // The number sign may arrive as itself or as a character reference, since a browser shows both
  // alike. The ">" in front and the closing tag behind prove that nothing is added around the
  // text.
  EXPECT_TRUE(has(edit.body, ">&#35; Setup &lt;b&gt;&amp;amp;&lt;/b&gt;</textarea>") ||
              has(edit.body, "># Setup &lt;b&gt;&amp;amp;&lt;/b&gt;</textarea>"))
      << "the Markdown is escaped into the text area";
  // The path docs/guide/setup is split at its last slash: "setup" is the file name and
  // "docs/guide" the folder.
  EXPECT_TRUE(has(edit.body, "value=\"setup\"")) << "the file name";
  EXPECT_TRUE(has(edit.body, "data-initial=\"docs/guide\"")) << "the folder of the document's directory";
  EXPECT_TRUE(has(edit.body, "data-published=\"1\""));
  // The document's own directory is selected here, not the first one as in a new document.
  EXPECT_TRUE(has(edit.body, "value=\"" + std::to_string(guideDir_) + "\" data-project-id=\"" + std::to_string(site_) +
                                 "\" data-path=\"docs/guide\" data-level=\"1\" selected"));

  // Bob's category is offered to bob only.
  Browser bob = as(bobSession_);
  EXPECT_TRUE(has(get(bob, "/user/document_edit").body, ">Bob notes</option>"));
  EXPECT_FALSE(has(fresh.body, ">Bob notes</option>"));
}

TEST_F(Editor, RefusalsRedirect) {
  Browser ann = as(annSession_);
  const int64_t id = doc(site_, "docs/x", 0, 1, ann_);
  const int64_t bobs = doc(bobCategory_, "docs/bobnotes/y", 0, 1, bob_);
  int64_t reader = addUser("rita", "rita@example.com", bcrypt("Rita#Pass1"));
  // Rita can sign in, but her group holds only the view permission, so the editor sends her to the
  // list with a flash.
  exec("INSERT INTO tv_user_groups (id, group_name, permissions, status) VALUES (7, 'readers', 'document:view', 1)");
  exec("UPDATE tv_users SET gid = 7 WHERE userid = " + std::to_string(reader));
  Browser rita = as(seedSession(reader, "rita"));
  Browser bob = as(bobSession_);
  // Ann and Bob ask for the same document under Bob's category, yet only Bob lands on that
  // category's list; Ann is sent to a new editor with a flash. The refused preview keys are one
  // without the prefix, one with a hyphen, and one of 81 characters (15 of prefix and 66 more).
  // The publish address keeps its query but sorts the keys: z, project_id, a becomes a,
  // project_id, z.
  struct Case {
    Browser* who;
    std::string target, location;
  } cases[] = {
      // A document asked for under another project goes to that project's list.
      {&ann, "/user/document_edit?id=" + std::to_string(id) + "&project_id=" + std::to_string(bobCategory_),
       "/user/document_edit?flash=no_access"},
      {&bob, "/user/document_edit?id=" + std::to_string(id) + "&project_id=" + std::to_string(bobCategory_),
       "/user/documents?project_id=" + std::to_string(bobCategory_)},
      {&ann, "/user/document_edit?id=" + std::to_string(bobs) + "&project_id=" + std::to_string(site_),
       "/user/documents?project_id=" + std::to_string(site_)},
      {&rita, "/user/document_edit", "/user/documents?flash=no_access"},
      {&ann, "/user/document_preview?key=short", "/user/document_edit"},
      {&ann, "/user/document_preview?key=tv_doc_preview_a-b", "/user/document_edit"},
      {&ann, "/user/document_preview?key=tv_doc_preview_" + std::string(66, 'x'), "/user/document_edit"},
      {&ann, "/user/publish?z=1&project_id=" + std::to_string(site_) + "&a=2",
       "/user/document_edit?a=2&project_id=" + std::to_string(site_) + "&z=1"},
  };
  for (const auto& c : cases) {
    HttpResponse r = get(*c.who, c.target);
    EXPECT_EQ(r.status, 302) << c.target << " " << r.body.substr(0, 200);
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
}

TEST_F(Editor, PreviewPageAndLivePreview) {
  Browser ann = as(annSession_);
  // The bare prefix with nothing after it is still an accepted key.
  HttpResponse page = get(ann, "/user/document_preview?key=tv_doc_preview_");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(has(page.body, "data-preview-key=\"tv_doc_preview_\""));
  EXPECT_TRUE(has(page.body, "<title>Draft preview"));
  EXPECT_EQ(ann.request("POST", "/user/document_preview?key=tv_doc_preview_").status, 405);

  // One text mixes what must survive (heading, table, fenced code) with what must go (a script
  // tag, a javascript: link, an event handler), so a sanitiser that drops too much fails as well
  // as one that drops too little.
  const std::string md =
      "# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint x = 1 < 2;\n```\n\n"
      "<script>alert(1)</script>\n\n[x](javascript:alert(1)) <img src=x onerror=alert(1)>\n";
  Reply r = postJSON(ann, "/user/document_preview_render", tv::Value::object({{"content", md}}));
  ASSERT_TRUE(r.success()) << r.http.body;
  std::string html = r.json.get("data").get("html").text();
  // The tag is left open in the needle so that the renderer may add attributes.
  EXPECT_TRUE(has(html, "<table")) << html;
  EXPECT_TRUE(has(html, "<code")) << html;
  EXPECT_TRUE(has(html, "1 &lt; 2")) << html;
  EXPECT_TRUE(has(html, "<h1")) << html;
  EXPECT_FALSE(has(html, "<script")) << html;
  // The search covers the whole output, so the scheme may not remain even as visible text.
  EXPECT_FALSE(has(html, "javascript:")) << html;
  EXPECT_FALSE(has(html, "onerror")) << html;

  EXPECT_EQ(postJSON(ann, "/user/document_preview_render", tv::Value::object({{"content", "  "}}))
                .json.get("data")
                .get("html")
                .text(),
            "");
  // A bare string is valid JSON but not the object the handler expects.
  EXPECT_EQ(postJSON(ann, "/user/document_preview_render", tv::Value("x")).message(), "Invalid request.");
  // This request carries no session cookie, and the answer is a redirect even though the call is a
  // JSON one.
  EXPECT_EQ(srv().request("POST", "/user/document_preview_render", {}, "{}").status, 302) << "visitors sign in first";
}

}  // namespace
