#include "base/json.h"

#include <cmath>

#include "base/strings.h"

namespace tv::json {

namespace {
const char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 0xF]);
  out.push_back(kHex[(code >> 8) & 0xF]);
  out.push_back(kHex[(code >> 4) & 0xF]);
  out.push_back(kHex[code & 0xF]);
}

void newline(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent * depth), ' ');
}

void appendNumber(std::string& out, double d) {
  // JSON has no NaN or infinity; write null rather than invalid JSON.
  if (std::isnan(d) || std::isinf(d)) {
    out += "null";
    return;
  }
  out += formatDouble(d);
}

void writeValue(std::string& out, const Value& v, int indent, int depth) {
  switch (v.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Type::Int: out += std::to_string(v.asInt()); return;
    case Value::Type::Double: appendNumber(out, v.asDouble()); return;
    case Value::Type::String: appendString(out, v.asString()); return;
    case Value::Type::List: {
      const auto& l = v.asList();
      out.push_back('[');
      for (size_t i = 0; i < l.size(); i++) {
        if (i) out.push_back(',');
        if (indent) newline(out, indent, depth + 1);
        writeValue(out, l[i], indent, depth + 1);
      }
      if (indent && !l.empty()) newline(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Value::Type::Map: {
      const auto& m = v.asMap();
      out.push_back('{');
      bool first = true;
      for (const auto& [k, val] : m) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(out, indent, depth + 1);
        appendString(out, k);
        out += indent ? ": " : ":";
        writeValue(out, val, indent, depth + 1);
      }
      if (indent && !m.empty()) newline(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

void writeOrdered(std::string& out, const ordered& j, int indent, int depth) {
  switch (j.type()) {
    case ordered::value_t::null:
    case ordered::value_t::discarded: out += "null"; return;
    case ordered::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    case ordered::value_t::number_integer: out += std::to_string(j.get<int64_t>()); return;
    case ordered::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); return;
    case ordered::value_t::number_float: appendNumber(out, j.get<double>()); return;
    case ordered::value_t::string: appendString(out, j.get_ref<const std::string&>()); return;
    case ordered::value_t::binary: out += "null"; return;
    case ordered::value_t::array: {
      out.push_back('[');
      size_t i = 0;
      for (const auto& e : j) {
        if (i++) out.push_back(',');
        if (indent) newline(out, indent, depth + 1);
        writeOrdered(out, e, indent, depth + 1);
      }
      if (indent && !j.empty()) newline(out, indent, depth);
      out.push_back(']');
      return;
    }
    case ordered::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(out, indent, depth + 1);
        appendString(out, it.key());
        out += indent ? ": " : ":";
        writeOrdered(out, it.value(), indent, depth + 1);
      }
      if (indent && !j.empty()) newline(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}
}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': appendU(out, c); break;
        default:
          if (c < 0x20) appendU(out, c);
          else out.push_back(static_cast<char>(c));
      }
      i++;
      continue;
    }
    size_t st = i;
    char32_t r = str::decodeRune(s, i);
    if (r == 0xFFFD && i == st + 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      appendU(out, r);
    } else {
      out.append(s.substr(st, i - st));
    }
  }
  out.push_back('"');
}

std::string encode(const Value& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}
std::string encode(const ordered& j) {
  std::string out;
  writeOrdered(out, j, 0, 0);
  return out;
}
std::string encodeReply(const Value& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  out.push_back('\n');
  return out;
}
std::string encodeIndent(const Value& v, int indent) {
  std::string out;
  writeValue(out, v, indent, 0);
  return out;
}
std::string encodeIndent(const ordered& j, int indent) {
  std::string out;
  writeOrdered(out, j, indent, 0);
  return out;
}

Value fromJSON(const ordered& j) {
  switch (j.type()) {
    case ordered::value_t::boolean: return Value(j.get<bool>());
    case ordered::value_t::number_integer: return Value(j.get<int64_t>());
    case ordered::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<int64_t>(u));
    }
    case ordered::value_t::number_float: return Value(j.get<double>());
    case ordered::value_t::string: return Value(j.get<std::string>());
    case ordered::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(fromJSON(e));
      return Value(std::move(l));
    }
    case ordered::value_t::object: {
      Map m;
      for (auto it = j.begin(); it != j.end(); ++it) m[it.key()] = fromJSON(it.value());
      return Value(std::move(m));
    }
    default: return Value();
  }
}

ordered toJSON(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.asBool();
    case Value::Type::Int: return v.asInt();
    case Value::Type::Double: return v.asDouble();
    case Value::Type::String: return v.asString();
    case Value::Type::List: {
      ordered a = ordered::array();
      for (const auto& e : v.asList()) a.push_back(toJSON(e));
      return a;
    }
    case Value::Type::Map: {
      ordered o = ordered::object();
      for (const auto& [k, e] : v.asMap()) o[k] = toJSON(e);
      return o;
    }
  }
  return nullptr;
}

bool parseOrdered(std::string_view text, ordered& out, std::string* err) {
  std::string fixed;
  if (!str::validUTF8(text)) {
    fixed = str::toValidUTF8(text);
    text = fixed;
  }
  try {
    out = ordered::parse(text.begin(), text.end());
    return true;
  } catch (const std::exception& e) {
    if (err) {
      // nlohmann messages start with "[json.exception.parse_error.101] "; keep the rest.
      std::string m = e.what();
      auto p = m.find("] ");
      *err = p == std::string::npos ? m : m.substr(p + 2);
    }
    return false;
  }
}

bool parse(std::string_view text, Value& out, std::string* err) {
  ordered j;
  if (!parseOrdered(text, j, err)) return false;
  out = fromJSON(j);
  return true;
}

}  // namespace tv::json
