/*
 * Tests the mapping between JSON objects and C++ records, in which one table of fields, each tying
 * a key to a member, drives decodeObject, encodeObject and copyFields. Decoding mostly starts from
 * a record that already holds values, because what null, a missing key or a new list does to old
 * contents is part of the rules. Errors are checked by their full message, and encoding by exact
 * text and by decoding the result again.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using tv::json::ordered;
using tv::json::Write;

struct Inner {
  std::string name;
  int n = 0;
  bool operator==(const Inner&) const = default;
};

struct Rec {
  std::string s;
  int i = 0;
  int64_t big = 0;
  bool b = false;
  std::optional<bool> ob;
  std::vector<std::string> list;
  // Absent and empty are different states here: null gives the first and [] the second.
  std::optional<std::vector<std::string>> olist;
  std::map<std::string, std::string> map;
  Inner inner;
  std::optional<Inner> oinner;
  std::string note;    // read, never written
  std::string hidden;  // in no table
  int id = 0;          // key "id"
  int ID = 0;          // key "ID": an exact match wins over the folded one
  // Compares note and hidden too, so a decode that changes a member it should leave alone fails
  // the comparison.
  bool operator==(const Rec&) const = default;
};

// Passed to record() as a function, so the nested table is reached through this call. The static
// is built once, on the first call, and the reference stays good afterwards.
const std::vector<tv::json::Field<Inner>>& innerFields() {
  static const std::vector<tv::json::Field<Inner>> f = {tv::json::field("name", &Inner::name),
                                                        tv::json::field("n", &Inner::n, Write::OmitEmpty)};
  return f;
}

// Text that is read as upper case, as a field's own decoder may read it.
tv::Error upper(const ordered& v, std::string& out, const std::string& path) {
  // The ordinary decoder runs first, so a wrong type gives the same message as for other strings:
  // {"s": 1} still reports field s of type string.
  if (tv::Error e = tv::json::decodeMember(v, out, path); !e.ok()) return e;
  // toupper is undefined for negative values other than EOF, which a plain char holding a UTF-8
  // byte can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {};
}

const std::vector<tv::json::Field<Rec>>& recFields() {
  using tv::json::field;
  using tv::json::record;
  // The order of the entries is the order of the encoded members, so moving one changes the text
  // expected below. hidden is left out on purpose of the tests that show it is neither read,
  // written nor copied.
  static const std::vector<tv::json::Field<Rec>> f = {
      field("s", &Rec::s, Write::Always, &upper),
      field("i", &Rec::i),
      field("big", &Rec::big, Write::OmitEmpty),
      field("b", &Rec::b, Write::OmitEmpty),
      field("ob", &Rec::ob, Write::OmitEmpty),
      field("list", &Rec::list, Write::OmitEmpty),
      field("olist", &Rec::olist),
      field("map", &Rec::map, Write::OmitEmpty),
      record("inner", &Rec::inner, &innerFields),
      record("oinner", &Rec::oinner, &innerFields, Write::OmitEmpty),
      tv::json::readOnly(field("note", &Rec::note)),
      field("id", &Rec::id, Write::OmitEmpty),
      field("ID", &Rec::ID, Write::OmitEmpty),
  };
  return f;
}

// The empty path makes messages name fields from the top, as in oinner.n, and the outermost value
// as (root).
tv::Error decodeText(const std::string& text, Rec& r) {
  ordered j;
  EXPECT_TRUE(tv::json::parseOrdered(text, j)) << text;
  return tv::json::decodeObject(j, r, recFields(), "");
}

Rec prefilled() {
  Rec r;
  r.i = 7;
  r.list = {"x"};
  r.olist = std::vector<std::string>{"y"};
  r.map = {{"old", "1"}};
  r.oinner = Inner{"o", 1};
  r.ob = true;
  return r;
}

TEST(JSONFields, DecodeRules) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(Rec&)> want;  // applied to prefilled() to get the result
  };
  const Case cases[] = {
      {"keys match without regard to case", R"({"S": "ab", "I": 5, "INNER": {"Name": "n"}})",
       [](Rec& r) {
         r.s = "AB";
         r.i = 5;
         r.inner.name = "n";
       }},
      {"exact key wins, then the folded one", R"({"ID": 1, "id": 2, "Id": 3})",
       [](Rec& r) {
         r.ID = 1;
         // Both "id" and "Id" land in id, and the later one replaces 2 with 3.
         r.id = 3;
       }},
      {"unknown keys are ignored", R"({"other": [1, {"x": 2}], "hidden": "h"})", [](Rec&) {}},
      {"null keeps scalars and clears the rest", R"({"i": null, "list": null, "olist": null, "map": null,
        "oinner": null, "ob": null, "inner": null})",
       [](Rec& r) {
         // i and inner are not touched here: null leaves i at its prefilled 7.
         r.list.clear();
         r.olist.reset();
         r.map.clear();
         r.oinner.reset();
         r.ob.reset();
       }},
      {"lists replace, maps merge", R"({"list": ["a", "b"], "olist": [], "map": {"new": "2"}})",
       [](Rec& r) {
         r.list = {"a", "b"};
         r.olist = std::vector<std::string>{};
         // The prefilled "old" entry stays beside "new", while the prefilled "x" and "y" of the
         // two lists are gone.
         r.map["new"] = "2";
       }},
      {"an optional record is made when absent and decoded into when present", R"({"oinner": {"n": 9}})",
       [](Rec& r) { r.oinner->n = 9; }},
      {"64-bit integers and the edges of int", R"({"big": 9007199254740993, "i": -2147483648, "b": false})",
       [](Rec& r) {
         // This is 2^53 + 1, which a double cannot hold: reading it through one would give
         // 9007199254740992.
         r.big = 9007199254740993;
         r.i = -2147483648;
       }},
      {"read-only fields are read", R"({"note": "n"})", [](Rec& r) { r.note = "n"; }},
  };
  for (const auto& c : cases) {
    Rec got = prefilled();
    tv::Error e = decodeText(c.json, got);
    ASSERT_TRUE(e.ok()) << c.name << ": " << e.message();
    Rec want = prefilled();
    c.want(want);
    EXPECT_EQ(got, want) << c.name;
  }

  // prefilled() already has an oinner, so the absent case needs a plain Rec. An empty object is
  // enough to make the member present.
  Rec fresh;
  ASSERT_TRUE(decodeText(R"({"oinner": {}})", fresh).ok());
  EXPECT_EQ(fresh.oinner, Inner{});
}

TEST(JSONFields, DecodeErrorsNameTheFieldAndType) {
  // Paths use the table's spelling, not the text's, so "INNER" is reported as inner.n. A bad list
  // element is reported under the list's own name with the element's type, while a bad map value
  // adds its key, as in map.k. The first two rows lie one past either end of int.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"i": 2147483648})", "json: cannot unmarshal number into field i of type int"},
      {R"({"i": -2147483649})", "json: cannot unmarshal number into field i of type int"},
      {R"({"i": 1.5})", "json: cannot unmarshal number into field i of type int"},
      {R"({"big": 18446744073709551615})", "json: cannot unmarshal number into field big of type int64"},
      {R"({"i": "1"})", "json: cannot unmarshal string into field i of type int"},
      {R"({"s": 1})", "json: cannot unmarshal number into field s of type string"},
      {R"({"b": "yes"})", "json: cannot unmarshal string into field b of type bool"},
      {R"({"ob": 0})", "json: cannot unmarshal number into field ob of type bool"},
      {R"({"list": "a"})", "json: cannot unmarshal string into field list of type []string"},
      {R"({"list": ["a", 1]})", "json: cannot unmarshal number into field list of type string"},
      {R"({"olist": {}})", "json: cannot unmarshal object into field olist of type []string"},
      {R"({"map": []})", "json: cannot unmarshal array into field map of type map[string]string"},
      {R"({"map": {"k": true}})", "json: cannot unmarshal bool into field map.k of type string"},
      {R"({"INNER": {"n": "x"}})", "json: cannot unmarshal string into field inner.n of type int"},
      {R"({"oinner": [1]})", "json: cannot unmarshal array into field oinner of type object"},
      {R"({"inner": null, "oinner": {"name": null, "n": false}})",
       "json: cannot unmarshal bool into field oinner.n of type int"},
      {R"([1])", "json: cannot unmarshal array into field (root) of type object"},
  };
  for (const auto& [json, want] : cases) {
    Rec r;
    EXPECT_EQ(decodeText(json, r).message(), want) << json;
  }
}

Rec full() {
  Rec r;
  // Must be upper case: upper() runs on every read, so other text would not come back equal from
  // the round trip.
  r.s = "TEXT";
  r.i = -3;
  r.big = int64_t{1} << 40;
  r.b = true;
  // A present false is still written in spite of OmitEmpty, which drops this optional only when it
  // is absent.
  r.ob = false;
  r.list = {"a", "<b>"};
  r.olist = std::vector<std::string>{"c"};
  // std::map sorts its keys, so "k" is encoded before "z".
  r.map = {{"z", "1"}, {"k", "2"}};
  r.inner = {"in", 4};
  r.oinner = Inner{"opt", 5};
  r.id = 6;
  r.ID = 8;
  return r;
}

TEST(JSONFields, EncodeKeepsTableOrderAndLeavesOutEmptyMembers) {
  Rec r = full();
  r.note = "never written";
  r.hidden = "not in the table";
  EXPECT_EQ(tv::json::encode(tv::json::encodeObject(r, recFields())),
            R"({"s":"TEXT","i":-3,"big":1099511627776,"b":true,"ob":false,"list":["a","\u003cb\u003e"],)"
            R"("olist":["c"],"map":{"k":"2","z":"1"},"inner":{"name":"in","n":4},"oinner":{"name":"opt","n":5},)"
            R"("id":6,"ID":8})");
  // Write::Always members are written empty (an absent optional as null).
  EXPECT_EQ(tv::json::encode(tv::json::encodeObject(Rec{}, recFields())),
            R"({"s":"","i":0,"olist":null,"inner":{"name":""}})");
}

TEST(JSONFields, DecodeOfEncodeGivesTheRecordBack) {
  for (const Rec& r : {full(), Rec{}}) {
    Rec back;
    // The encoded tree goes straight to the decoder without becoming text, so parsing plays no
    // part here.
    ASSERT_TRUE(tv::json::decodeObject(tv::json::encodeObject(r, recFields()), back, recFields(), "").ok());
    EXPECT_EQ(back, r);
  }
}

// note is copied although it is read-only, since that mark only keeps it out of encoded output.
TEST(JSONFields, CopyFieldsCopiesEveryTabledMember) {
  Rec from = full();
  from.note = "n";
  from.hidden = "h";
  Rec to;
  tv::json::copyFields(from, to, recFields());
  Rec want = from;
  want.hidden = "";  // not in the table
  EXPECT_EQ(to, want);
}

}  // namespace
