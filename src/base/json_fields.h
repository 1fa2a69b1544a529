// Records read from and written to JSON through one table of fields per
// record type: each field names its key and knows how to decode the member
// from a JSON value, how to encode it back (or that it is never written) and
// how to copy it from one record to another. Reading follows the rules of the
// configuration files:
//  - keys match without regard to letter case, an exact match first;
//  - unknown keys are ignored, null leaves a member as it is (clears lists,
//    maps and optionals);
//  - a value of the wrong type, or an integer out of the member's range,
//    fails the whole decode, naming the dotted path of the field.
// Writing goes in table order into an ordered object; a field written with
// Write::OmitEmpty is left out while its member is empty (empty text, list or
// map, zero, false, no value).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/strings.h"

namespace tv::json {

// The type error of decoding v at path (empty: the root) as a want.
Error typeError(const ordered& v, const std::string& path, const char* want);

// Typed members from JSON values, with the rules above.
Error decodeMember(const ordered& v, std::string& out, const std::string& path);
Error decodeMember(const ordered& v, int& out, const std::string& path);
Error decodeMember(const ordered& v, int64_t& out, const std::string& path);
Error decodeMember(const ordered& v, bool& out, const std::string& path);
Error decodeMember(const ordered& v, std::optional<bool>& out, const std::string& path);
Error decodeMember(const ordered& v, std::vector<std::string>& out, const std::string& path);
Error decodeMember(const ordered& v, std::optional<std::vector<std::string>>& out, const std::string& path);
// Merges the object's entries into out.
Error decodeMember(const ordered& v, std::map<std::string, std::string>& out, const std::string& path);

// Typed members as JSON values: an optional without a value is null.
inline ordered encodeMember(const std::string& v) { return v; }
inline ordered encodeMember(int v) { return v; }
inline ordered encodeMember(int64_t v) { return v; }
inline ordered encodeMember(bool v) { return v; }
inline ordered encodeMember(const std::optional<bool>& v) { return v ? ordered(*v) : ordered(nullptr); }
ordered encodeMember(const std::vector<std::string>& v);
ordered encodeMember(const std::optional<std::vector<std::string>>& v);
ordered encodeMember(const std::map<std::string, std::string>& v);

// Members that can be empty: numbers and booleans (zero, false), optionals
// (no value), and text, lists and maps (no element). A nested record is
// never empty.
template <class M>
bool isEmptyMember(const M& v) {
  if constexpr (std::is_arithmetic_v<M>) {
    return v == M{};
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else {
    return false;
  }
}

enum class Write : uint8_t {
  Always,     // written whatever it holds
  OmitEmpty,  // left out while empty
  Never,      // read only
};

template <class T>
struct Field {
  std::string_view key;
  std::function<Error(const ordered& v, T& o, const std::string& path)> decode;
  std::function<void(const T& o, ordered& out)> encode;  // empty for Write::Never
  std::function<void(const T& from, T& to)> copy;
};

// The field table of a record type, built once on first use.
template <class T>
using Fields = const std::vector<Field<T>>& (*)();

template <class T>
Error decodeObject(const ordered& v, T& o, const std::vector<Field<T>>& fields, const std::string& path);
template <class T>
ordered encodeObject(const T& o, const std::vector<Field<T>>& fields);

namespace fields_detail {

template <class T, class M, class Enc>
std::function<void(const T&, ordered&)> encoder(std::string_view key, M T::*m, Write w, Enc enc) {
  if (w == Write::Never) return {};
  return [key, m, w, enc](const T& o, ordered& out) {
    if (w == Write::OmitEmpty && isEmptyMember(o.*m)) return;
    out[std::string(key)] = enc(o.*m);
  };
}

template <class T, class M>
std::function<void(const T&, T&)> copier(M T::*m) {
  return [m](const T& from, T& to) { to.*m = from.*m; };
}

}  // namespace fields_detail

// A member of one of the types above.
template <class T, class M>
Field<T> field(std::string_view key, M T::*m, Write w = Write::Always) {
  return {key, [m](const ordered& v, T& o, const std::string& p) { return decodeMember(v, o.*m, p); },
          fields_detail::encoder(key, m, w, [](const M& x) { return encodeMember(x); }), fields_detail::copier(m)};
}

// A member read by its own decoder (written as its type is).
template <class T, class M>
Field<T> field(std::string_view key, M T::*m, Write w, Error (*decode)(const ordered&, M&, const std::string&)) {
  return {key, [m, decode](const ordered& v, T& o, const std::string& p) { return decode(v, o.*m, p); },
          fields_detail::encoder(key, m, w, [](const M& x) { return encodeMember(x); }), fields_detail::copier(m)};
}

// A nested record with its own table; written as an object.
template <class T, class M>
Field<T> record(std::string_view key, M T::*m, Fields<M> fields, Write w = Write::Always) {
  return {key, [m, fields](const ordered& v, T& o, const std::string& p) { return decodeObject(v, o.*m, fields(), p); },
          fields_detail::encoder(key, m, w, [fields](const M& x) { return encodeObject(x, fields()); }),
          fields_detail::copier(m)};
}

// An optional nested record: null removes it, an object is decoded into it
// (made first when absent); written as an object, or null when absent.
template <class T, class M>
Field<T> record(std::string_view key, std::optional<M> T::*m, Fields<M> fields, Write w = Write::Always) {
  return {
      key,
      [m, fields](const ordered& v, T& o, const std::string& p) -> Error {
        if (v.is_null()) {
          (o.*m).reset();
          return {};
        }
        if (!v.is_object()) return typeError(v, p, "object");
        if (!(o.*m)) (o.*m).emplace();
        return decodeObject(v, *(o.*m), fields(), p);
      },
      fields_detail::encoder(
          key, m, w, [fields](const std::optional<M>& x) { return x ? encodeObject(*x, fields()) : ordered(nullptr); }),
      fields_detail::copier(m)};
}

// The same field, never written.
template <class T>
Field<T> readOnly(Field<T> f) {
  f.encode = nullptr;
  return f;
}

// Decodes the object v into o: null leaves o as it is, anything but an
// object is a type error.
template <class T>
Error decodeObject(const ordered& v, T& o, const std::vector<Field<T>>& fields, const std::string& path) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError(v, path, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Field<T>* f = nullptr;
    for (const auto& x : fields) {
      if (x.key == it.key()) {
        f = &x;
        break;
      }
    }
    if (!f) {
      for (const auto& x : fields) {
        if (str::equalFold(x.key, it.key())) {
          f = &x;
          break;
        }
      }
    }
    if (!f) continue;
    std::string p = path.empty() ? std::string(f->key) : path + "." + std::string(f->key);
    if (Error e = f->decode(it.value(), o, p); !e.ok()) return e;
  }
  return {};
}

template <class T>
ordered encodeObject(const T& o, const std::vector<Field<T>>& fields) {
  ordered j = ordered::object();
  for (const auto& f : fields) {
    if (f.encode) f.encode(o, j);
  }
  return j;
}

// Copies every member the table names from one record to another.
template <class T>
void copyFields(const T& from, T& to, const std::vector<Field<T>>& fields) {
  for (const auto& f : fields) f.copy(from, to);
}

}  // namespace tv::json
