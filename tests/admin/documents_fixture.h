// The running server with an admin session and seeded documents, for the
// black-box tests of the console's document screens.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/value.h"
#include "support/admin_site_fixture.h"

namespace tvtest {

// Seeds rows straight into the database and sends requests to the console as the signed-in admin,
// so a test can call addProject and addDoc, act over HTTP, then read the stored row back with doc.
// JSON posts carry the session's token in a header, form posts carry it as a field. The row
// readers turn missing data into zero or empty text, so a test that depends on a row must check
// separately that it exists.
class DocsAdminServer : public AdminSiteFixture {
 protected:
  int64_t adminID() { return consoleSession().userID; }
  // A JSON post to an act.
  Reply call(const std::string& act, const tv::Value& body) { return callRaw(act, tv::json::encode(body)); }
  // The body goes out exactly as given, so a test can send malformed JSON along with the token;
  // call encodes its value first and then comes through here.
  Reply callRaw(const std::string& act, const std::string& body) {
    Headers h = {{"Content-Type", "application/json"}, {"X-CSRF-Token", token()}};
    return parseReply(admin().request("POST", "/admin/" + act, h, body));
  }
  // A form post with the token (the answer is a redirect).
  HttpResponse postForm(const std::string& target, Fields fields) {
    fields.emplace_back("_csrf", token());
    return admin().request("POST", target, {{"Content-Type", "application/x-www-form-urlencoded"}}, encodeForm(fields));
  }
  Reply get(const std::string& target) { return parseReply(admin().get(target)); }

  std::string table(const char* t) { return db().table(t); }

  // A project row; its id.
  int64_t addProject(const std::string& slug, int status = 1, int64_t directoryID = 0) {
    auto r =
        db().InsertPrepared("INSERT INTO " + table("projects") +
                                " (user_id, name, slug, status, category_type, directory_id, created_at, updated_at)"
                                " VALUES (1, ?, ?, ?, 0, ?, 1, 1)",
                            {slug, slug, status, directoryID});
    // A failed insert marks the test as failed but does not stop it, so the value returned then is
    // no usable id.
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  struct Doc {
    std::string title, slug;
    int status = 1, audit = 1;
    // Positional initialisers follow this order, with updated before created, while the insert in
    // addDoc lists created_at first.
    int64_t project = 0, author = 0, updated = 1000, created = 1000, views = 0;
    std::string content = "# Text\n";
  };
  int64_t addDoc(const Doc& d) {
    auto r = db().InsertPrepared(
        "INSERT INTO " + table("documents") +
            " (project_id, title, slug, content, content_md, status, audit_status, author_id, view_count, created_at,"
            " updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {d.project, d.title, d.slug, d.content, d.content, d.status, d.audit, d.author, d.views, d.created, d.updated});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  tv::Map doc(int64_t id) {
    auto r = db().GetRowPrepared("SELECT * FROM " + table("documents") + " WHERE id = ?", {id});
    EXPECT_TRUE(r.ok()) << r.err.message();
    // A failed query and an id without a row both give an empty map, from which num reads 0 and
    // text reads an empty string.
    return r.ok() && r.value ? *r.value : tv::Map{};
  }
  static int64_t num(const tv::Map& row, const char* col) {
    auto it = row.find(col);
    return it == row.end() ? 0 : tv::toInt64(it->second);
  }
  static std::string text(const tv::Map& row, const char* col) {
    auto it = row.find(col);
    return it == row.end() || it->second.isNull() ? "" : it->second.text();
  }
  static tv::Value ids(std::initializer_list<int64_t> l) {
    tv::List out;
    for (int64_t v : l) out.emplace_back(v);
    return tv::Value(out);
  }
  // The ids of the rows a page lists (data-doc-row), in page order.
  static std::vector<int64_t> rowIDs(const std::string& html, const std::string& marker = "data-doc-row=\"") {
    std::vector<int64_t> out;
    // The marker has to end right before the digits, opening quote included: data-doc-row="7"
    // followed by data-doc-row="12" gives {7, 12}.
    for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
      out.push_back(tv::parseLeadingInt(std::string_view(html).substr(at + marker.size())));
    }
    return out;
  }
  static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
};

}  // namespace tvtest
