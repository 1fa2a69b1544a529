/*
 * Converts single JSON values into typed members, and lists and maps back into JSON. Each
 * decodeMember deals with null first and checks the JSON type before it writes the member; a
 * mismatch returns typeError, whose message gives the found type, the path and the wanted type.
 * Both integer widths share decodeInt, and the optional list reuses the plain list decoder.
 */
#include "base/json_fields.h"

#include <limits>

namespace tv::json {

namespace {

const char* typeName(const ordered& v) {
  switch (v.type()) {
    case ordered::value_t::null: return "null";
    case ordered::value_t::boolean: return "bool";
    case ordered::value_t::string: return "string";
    case ordered::value_t::array: return "array";
    case ordered::value_t::object: return "object";
    case ordered::value_t::number_integer:
    case ordered::value_t::number_unsigned:
    case ordered::value_t::number_float: return "number";
    default: return "value";
  }
}

template <typename I>
Error decodeInt(const ordered& v, I& o, const std::string& p, const char* name) {
  if (v.is_null()) return {};
  // Unsigned values come first because is_number_integer() is true for them too, and reading
  // 9223372036854775808 as int64_t would wrap to a negative number past the range check. A float
  // such as 1.0 matches neither branch and is a type error.
  if (v.is_number_unsigned()) {
    uint64_t x = v.get<uint64_t>();
    if (x > static_cast<uint64_t>(std::numeric_limits<I>::max())) return typeError(v, p, name);
    o = static_cast<I>(x);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t x = v.get<int64_t>();
    if (x < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
        x > static_cast<int64_t>(std::numeric_limits<I>::max())) {
      return typeError(v, p, name);
    }
    o = static_cast<I>(x);
    return {};
  }
  return typeError(v, p, name);
}

}  // namespace

Error typeError(const ordered& v, const std::string& path, const char* want) {
  return errorf("json: cannot unmarshal {} into field {} of type {}", typeName(v),
                path.empty() ? std::string("(root)") : path, want);
}

Error decodeMember(const ordered& v, std::string& o, const std::string& p) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, p, "string");
  o = v.get_ref<const std::string&>();
  return {};
}

Error decodeMember(const ordered& v, int& o, const std::string& p) { return decodeInt(v, o, p, "int"); }
Error decodeMember(const ordered& v, int64_t& o, const std::string& p) { return decodeInt(v, o, p, "int64"); }

Error decodeMember(const ordered& v, bool& o, const std::string& p) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return typeError(v, p, "bool");
  o = v.get<bool>();
  return {};
}

// Null gives the third state, no value, distinct from an explicit false.
Error decodeMember(const ordered& v, std::optional<bool>& o, const std::string& p) {
  if (v.is_null()) {
    o.reset();
    return {};
  }
  if (!v.is_boolean()) return typeError(v, p, "bool");
  o = v.get<bool>();
  return {};
}

Error decodeMember(const ordered& v, std::vector<std::string>& o, const std::string& p) {
  if (v.is_null()) {
    o.clear();
    return {};
  }
  if (!v.is_array()) return typeError(v, p, "[]string");
  // Elements gather in a local list, so one of the wrong type leaves o untouched. A null element
  // becomes an empty string, since s starts empty and null does not change it.
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    std::string s;
    if (Error err = decodeMember(e, s, p); !err.ok()) return err;
    out.push_back(std::move(s));
  }
  o = std::move(out);
  return {};
}

Error decodeMember(const ordered& v, std::optional<std::vector<std::string>>& o, const std::string& p) {
  if (v.is_null()) {
    o.reset();
    return {};
  }
  std::vector<std::string> list;
  if (Error e = decodeMember(v, list, p); !e.ok()) return e;
  o = std::move(list);
  return {};
}

Error decodeMember(const ordered& v, std::map<std::string, std::string>& o, const std::string& p) {
  if (v.is_null()) {
    o.clear();
    return {};
  }
  if (!v.is_object()) return typeError(v, p, "map[string]string");
  // Entries go straight into o: keys absent from v survive, and a failure keeps those stored
  // before it. With p "a", a bad value under "b" is reported at "a.b".
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string s;
    if (Error e = decodeMember(it.value(), s, p + "." + it.key()); !e.ok()) return e;
    o[it.key()] = std::move(s);
  }
  return {};
}

ordered encodeMember(const std::vector<std::string>& v) {
  ordered a = ordered::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// No value becomes null, while a present but empty list becomes [], so decoding restores the same
// state.
ordered encodeMember(const std::optional<std::vector<std::string>>& v) {
  return v ? encodeMember(*v) : ordered(nullptr);
}

ordered encodeMember(const std::map<std::string, std::string>& v) {
  ordered o = ordered::object();
  for (const auto& [k, s] : v) o[k] = s;
  return o;
}

}  // namespace tv::json
