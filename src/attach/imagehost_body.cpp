/*
 * Reads a request body in two steps: readJSONObject turns it into one JSON object, and the field
 * readers then pick single values out of that object. A field reader returns false only for a
 * wrong type; an absent or null field succeeds with zero or empty output, so a caller that
 * requires a field has to test the value itself.
 */
#include "attach/imagehost_body.h"

#include "base/json.h"

namespace tv::attach {

std::optional<Value> readJSONObject(const http::Request& r, size_t maxBytes) {
  // The size test comes before the parse, so an overlong body is never parsed; exactly maxBytes
  // still passes.
  if (r.bodyFile || r.body.size() > maxBytes) return std::nullopt;
  Value v;
  if (!json::parse(r.body, v) || !v.isMap()) return std::nullopt;
  return v;
}

bool intField(const Value& obj, std::string_view key, int64_t& out) {
  const Value& v = obj.get(key);
  out = 0;
  if (v.isNull()) return true;
  if (!v.isInt()) return false;
  out = v.asInt();
  return true;
}

bool textField(const Value& obj, std::string_view key, std::string& out) {
  const Value& v = obj.get(key);
  out.clear();
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

bool textListField(const Value& obj, std::string_view key, std::vector<std::string>& out) {
  const Value& v = obj.get(key);
  out.clear();
  if (v.isNull()) return true;
  if (!v.isList()) return false;
  for (const auto& e : v.asList()) {
    // Stops at the first element of another type: ["a", 1] returns false with "a" already in out,
    // so out is of use only after true.
    if (!e.isString()) return false;
    out.push_back(e.asString());
  }
  return true;
}

bool intListField(const Value& obj, std::string_view key, std::vector<int64_t>& out) {
  const Value& v = obj.get(key);
  out.clear();
  if (v.isNull()) return true;
  if (!v.isList()) return false;
  for (const auto& e : v.asList()) {
    if (!e.isInt()) return false;
    out.push_back(e.asInt());
  }
  return true;
}

}  // namespace tv::attach
