// Attachment groups against the running site: create, list, update and
// delete with the name rules, single and batch assignment with their
// contexts and counts, and the refusals across users.
#include <gtest/gtest.h>

#include "attach/fake_site.h"
#include "db/row.h"

using tvtest::Browser;
using tvtest::Reply;

namespace {

// Drives the attachment-group endpoints over HTTP as a signed-in author, then checks both the JSON
// reply and the rows left in the database. The fixture's helpers split the work: addRow and
// groupOf go straight to the attachment table, while create and listedIDs go through the site. A
// test can therefore seed rows in a chosen state and see the effect of a call apart from what its
// reply claims. Group ids are taken from the create replies and carried into the later calls.
class AttachGroups : public tvtest::ImageHostSite {
 protected:
  // The defaults give an active row (status 1) in no group (group_id 0). A failed insert is only
  // an EXPECT, so the test runs on with whatever value came back.
  int64_t addRow(int64_t user, const std::string& key, int64_t doc, int64_t project, int64_t group = 0,
                 int status = 1) {
    auto r = db().InsertPrepared(
        "INSERT INTO tv_doc_attachments (user_id, document_id, project_id, group_id, driver, attach_key, filename, "
        "status, created_at, updated_at) VALUES (?, ?, ?, ?, 'local', ?, 'f.png', ?, 1, 1)",
        {user, doc, project, group, key, status});
    EXPECT_TRUE(r.ok()) << r.err.message();
    return r.value;
  }
  // Looks the row up by its id, not by attach_key, because several rows may share one key.
  int64_t groupOf(int64_t rowID) {
    auto v = db().GetOnePrepared("SELECT group_id FROM tv_doc_attachments WHERE id = ?", {rowID});
    return tv::toInt64(v.value);
  }
  Reply create(Browser& b, const std::string& name, int64_t sort = 0) {
    return postJSON(b, "/api/user/attach/group/create", tv::Value::object({{"name", name}, {"sort_order", sort}}));
  }
  // Keeps the order of the reply, so comparing the result with a list of ids checks the sorting as
  // well.
  std::vector<int64_t> listedIDs(Browser& b) {
    Reply r = tvtest::parseReply(b.get("/api/user/attach/groups"));
    EXPECT_TRUE(r.success()) << r.http.body;
    std::vector<int64_t> ids;
    for (const auto& g : r.json.get("data").get("groups").asList()) ids.push_back(tv::toInt64(g.get("id")));
    return ids;
  }
};

TEST_F(AttachGroups, NamesAreTrimmedAndCutOnACharacterBoundary) {
  Browser b = author();
  struct Case {
    std::string in, stored;
  };
  std::string han;
  for (int i = 0; i < 22; ++i) han += "\xE6\x96\x87";  // 22 three-byte characters, 66 bytes
  // The limit is 64 bytes, not characters. The 70 letters lose six; the 66-byte text cannot end at
  // byte 64, which is the first byte of its 22nd character, so 21 whole characters (63 bytes)
  // remain.
  const Case cases[] = {
      {"  Photos \t", "Photos"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {han, han.substr(0, 63)},
      {"\xE3\x80\x80Wide\xE3\x80\x80", "Wide"},  // ideographic spaces
  };
  for (const auto& c : cases) {
    Reply r = create(b, c.in);
    // Fatal, because the checks below read the data of a successful reply.
    ASSERT_TRUE(r.success()) << r.http.body;
    EXPECT_EQ(r.message(), "Group created.");
    EXPECT_EQ(r.json.get("data").get("name").text(), c.stored);
    EXPECT_EQ(r.json.get("data").get("attach_count"), tv::Value(0));
    // Read back by id, so a name trimmed only in the reply but stored untrimmed would fail here.
    auto v = db().GetOnePrepared("SELECT name FROM tv_attach_groups WHERE id = ?", {r.json.get("data").get("id")});
    EXPECT_EQ(v.value.text(), c.stored);
  }
  // Blank names: create asks for one, update calls the request invalid.
  EXPECT_EQ(create(b, "   ").message(), "Please enter a group name.");
  // A real group of the author, so the blank name is the only reason left for the refusal below.
  int64_t id = tv::toInt64(create(b, "x").json.get("data").get("id"));
  EXPECT_EQ(postJSON(b, "/api/user/attach/group/update", tv::Value::object({{"id", id}, {"name", "  "}})).message(),
            "Invalid request.");
  // Same names make two groups.
  EXPECT_TRUE(create(b, "x").success());
  // Two rows: the one made for the update check, whose refused update left its name alone, and the
  // second create.
  auto n = db().GetOnePrepared("SELECT COUNT(*) FROM tv_attach_groups WHERE name = 'x'");
  EXPECT_EQ(tv::toInt64(n.value), 2);
}

TEST_F(AttachGroups, ListingOrderCountsAndEmptyList) {
  Browser b = author();
  EXPECT_TRUE(listedIDs(b).empty());
  Reply empty = tvtest::parseReply(b.get("/api/user/attach/groups"));
  // Searches the raw text so that the field has to be an empty array; null or a missing field
  // would fail.
  EXPECT_NE(empty.http.body.find(R"("groups":[])"), std::string::npos) << empty.http.body;
  // The digits in these variable names are not the ids. Sort 1 comes before sort 2, and of the two
  // groups with sort 1 the one created earlier comes first, which gives one-a, one-b, two.
  int64_t g5 = tv::toInt64(create(b, "two", 2).json.get("data").get("id"));
  int64_t g9 = tv::toInt64(create(b, "one-a", 1).json.get("data").get("id"));
  int64_t g7 = tv::toInt64(create(b, "one-b", 1).json.get("data").get("id"));
  EXPECT_EQ(listedIDs(b), (std::vector<int64_t>{g9, g7, g5}));
  addRow(authorID_, "k1", 0, 0, g5);
  addRow(authorID_, "k2", 0, 0, g5);
  addRow(authorID_, "k3", 0, 0, g5, 0);  // not active: not counted
  Reply r = tvtest::parseReply(b.get("/api/user/attach/groups"));
  // Index 2 is the group with sort 2, last in the order checked above. It holds three rows, one of
  // them with status 0, hence 2.
  EXPECT_EQ(r.json.get("data").get("groups").at(2).get("attach_count"), tv::Value(2));
  // Anonymous: sign in first.
  Browser anon(srv());
  EXPECT_EQ(tvtest::parseReply(anon.get("/api/user/attach/groups")).message(), "Please sign in first.");
}

TEST_F(AttachGroups, UpdateAndDeleteOnlyOwnGroups) {
  Browser b = author();
  int64_t mine = tv::toInt64(create(b, "mine").json.get("data").get("id"));
  // A member row shows whether a delete had any effect beyond the group itself.
  int64_t row = addRow(authorID_, "k1", 0, 0, mine);
  int64_t otherID = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  Browser ob(srv());
  ob.signInAs(seedSession(otherID, "other"));
  EXPECT_EQ(
      postJSON(ob, "/api/user/attach/group/update", tv::Value::object({{"id", mine}, {"name", "stolen"}})).message(),
      "The group could not be saved.");
  EXPECT_EQ(postJSON(ob, "/api/user/attach/group/delete", tv::Value::object({{"id", mine}})).message(),
            "The group could not be deleted.");
  // Checked after both refusals: a delete that ungrouped the rows before testing the owner would
  // show here.
  EXPECT_EQ(groupOf(row), mine);

  Reply up = postJSON(b, "/api/user/attach/group/update", tv::Value::object({{"id", mine}, {"name", " renamed "}}));
  ASSERT_TRUE(up.success()) << up.http.body;
  EXPECT_EQ(up.json.get("data").get("name").text(), "renamed");
  Reply del = postJSON(b, "/api/user/attach/group/delete", tv::Value::object({{"id", mine}}));
  ASSERT_TRUE(del.success()) << del.http.body;
  EXPECT_EQ(groupOf(row), 0);  // the row stays, ungrouped
  // Deleting a group that is gone gives the same text as deleting another user's group, so the
  // reply does not tell the two apart.
  EXPECT_EQ(postJSON(b, "/api/user/attach/group/delete", tv::Value::object({{"id", mine}})).message(),
            "The group could not be deleted.");
  // Wrongly typed or oversized bodies.
  EXPECT_EQ(postJSON(b, "/api/user/attach/group/delete", tv::Value::object({{"id", "5"}})).message(),
            "Invalid request.");
  // The name is fine; the 20000 bytes of padding alone get the body refused.
  EXPECT_EQ(
      postRaw(b, "/api/user/attach/group/create", R"({"name":"a","pad":")" + std::string(20000, 'p') + "\"}").message(),
      "Invalid request.");
}

TEST_F(AttachGroups, AssignmentContextsAndUngrouping) {
  Browser b = author();
  int64_t g = tv::toInt64(create(b, "g").json.get("data").get("id"));
  // Three active rows share the key and differ only in document and project, so each call below
  // shows which of them its context reaches. The fourth row has status 0.
  int64_t inDoc12 = addRow(authorID_, "k", 12, 3);
  int64_t unbound = addRow(authorID_, "k", 0, 0);
  int64_t inDoc13 = addRow(authorID_, "k", 13, 3);
  int64_t inactive = addRow(authorID_, "gone", 0, 0, 0, 0);
  auto assign = [&](const std::string& key, int64_t group, int64_t doc, int64_t project) {
    return postJSON(
        b, "/api/user/attach/assign-group",
        tv::Value::object({{"attach_key", key}, {"group_id", group}, {"document_id", doc}, {"project_id", project}}));
  };
  // The key is trimmed. Document 12 as context reaches its own row and the row bound to no
  // document, but not the row of document 13.
  Reply r = assign(" k ", g, 12, 0);
  ASSERT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(groupOf(inDoc12), g);
  EXPECT_EQ(groupOf(unbound), g);
  EXPECT_EQ(groupOf(inDoc13), 0);
  // 0 and -1 both take rows out of any group.
  ASSERT_TRUE(assign("k", -1, 12, 0).success());
  EXPECT_EQ(groupOf(inDoc12), 0);
  // A project without a document reaches the row of document 13, which belongs to project 3.
  ASSERT_TRUE(assign("k", g, 0, 3).success());
  EXPECT_EQ(groupOf(inDoc13), g);
  // With neither document nor project the call still reaches a row that is bound to both.
  ASSERT_TRUE(assign("k", 0, 0, 0).success());
  EXPECT_EQ(groupOf(inDoc13), 0);
  // The only row with this key is inactive, so there is nothing to move.
  EXPECT_EQ(assign("gone", g, 0, 0).message(), "The attachment could not be moved to the group.");
  EXPECT_EQ(groupOf(inactive), 0);
  EXPECT_EQ(assign("  ", g, 0, 0).message(), "Invalid request.");
  // Another user's group is never a target.
  int64_t otherID = addUser("other", "other@example.com", bcrypt("Other#Pass1"), 4);
  Browser ob(srv());
  ob.signInAs(seedSession(otherID, "other"));
  int64_t theirs = tv::toInt64(create(ob, "theirs").json.get("data").get("id"));
  // The key has active rows of the author, so the refusal comes from the owner of the group.
  EXPECT_EQ(assign("k", theirs, 0, 0).message(), "The attachment could not be moved to the group.");
}

TEST_F(AttachGroups, BatchCountsAndPartialMessage) {
  Browser b = author();
  int64_t g = tv::toInt64(create(b, "g").json.get("data").get("id"));
  int64_t a = addRow(authorID_, "a", 0, 0);
  auto batch = [&](const tv::Value& keys, int64_t group, const std::string& pad = "") {
    tv::Value body = tv::Value::object({{"attach_keys", keys}, {"group_id", group}});
    if (!pad.empty()) body["pad"] = pad;
    return postJSON(b, "/api/user/attach/assign-group-batch", body);
  };
  // The blank key and the key without a row each count as a failure and do not stop the others: 1
  // moved, 2 failed. One moved row is enough for success.
  Reply r = batch(tv::Value::list({"a", " ", "nothing"}), g);
  EXPECT_TRUE(r.success()) << r.http.body;
  EXPECT_EQ(r.message(), "1 moved, 2 could not be moved.");
  EXPECT_EQ(r.json.get("data").get("success_count"), tv::Value(1));
  EXPECT_EQ(r.json.get("data").get("fail_count"), tv::Value(2));
  EXPECT_EQ(groupOf(a), g);
  // With nothing moved the reply is a failure, yet it still carries the counts.
  Reply none = batch(tv::Value::list({"nothing"}), g);
  EXPECT_FALSE(none.success());
  EXPECT_EQ(none.json.get("data").get("fail_count"), tv::Value(1));
  EXPECT_EQ(batch(tv::List{}, g).message(), "Please select at least one attachment.");
  // No create call in this test returned this id, so the target group is unknown.
  EXPECT_EQ(batch(tv::Value::list({"a"}), g + 1000).message(), "The attachment could not be moved to the group.");
  // Keys of the wrong type refuse the whole request instead of counting as two failures.
  EXPECT_EQ(batch(tv::Value::list({1, 2}), g).message(), "Invalid request.");
  // A batch body of 20000 bytes is within its limit.
  Reply big = batch(tv::Value::list({"a"}), 0, std::string(20000, 'p'));
  EXPECT_TRUE(big.success()) << big.http.body;
  EXPECT_EQ(big.message(), "Group changed.");
  // The first batch put the row into g, so 0 proves that group 0 ungroups in a batch too.
  EXPECT_EQ(groupOf(a), 0);
}

}  // namespace
