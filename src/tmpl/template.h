// HTML page templates: the Go template language (actions, pipelines,
// variables, if/range/with, define/template/block, builtins) with contextual
// auto-escaping. A Set is parsed once, escaped on its first execution of each
// root template and then shared read-only by every render.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"

namespace tv::tmpl {

// The kind of trusted content a value carries. Trusted values are written
// unescaped only in the context they are trusted for.
enum class Trust : uint8_t {
  None,      // plain data: always escaped
  HTML,      // markup for HTML text
  HTMLAttr,  // whole attributes (name="value") inside a tag
  JS,        // a JavaScript expression
  JSStr,     // content of a JavaScript string literal
  URL,       // a URL whose scheme is known to be safe
  CSS,       // a CSS value or declarations
};

// A value during execution: a tv::Value, either referenced (data owned by the
// caller or by an enclosing evaluation) or owned, plus its trust kind.
class Val {
 public:
  Val() = default;
  Val(tv::Value v, Trust t = Trust::None) : own_(std::move(v)), trust_(t) {}
  // Copies and moves skip the owned value when both sides hold none: most
  // values during execution are references.
  Val(const Val& o) : ref_(o.ref_), trust_(o.trust_), stable_(o.stable_) {
    if (!o.own_.isNull()) own_ = o.own_;
  }
  Val(Val&& o) noexcept : ref_(o.ref_), trust_(o.trust_), stable_(o.stable_) {
    if (!o.own_.isNull()) own_ = std::move(o.own_);
  }
  Val& operator=(const Val& o) {
    if (this != &o) {
      ref_ = o.ref_;
      trust_ = o.trust_;
      stable_ = o.stable_;
      if (!own_.isNull() || !o.own_.isNull()) own_ = o.own_;
    }
    return *this;
  }
  Val& operator=(Val&& o) noexcept {
    if (this != &o) {
      ref_ = o.ref_;
      trust_ = o.trust_;
      stable_ = o.stable_;
      if (!own_.isNull() || !o.own_.isNull()) own_ = std::move(o.own_);
    }
    return *this;
  }
  static Val ref(const tv::Value& v, bool stable, Trust t = Trust::None) {
    Val r;
    r.ref_ = &v;
    r.stable_ = stable;
    r.trust_ = t;
    return r;
  }

  const tv::Value& value() const { return ref_ ? *ref_ : own_; }
  const tv::Value* operator->() const { return &value(); }
  Trust trust() const { return trust_; }

  // A value derived from a part of this one (a field, an element): a
  // reference when this is a reference, an owned copy otherwise.
  Val derive(const tv::Value& part) const {
    if (ref_) return ref(part, stable_);
    return Val(part);
  }
  // A reference to this value (valid while this Val lives).
  Val alias() const { return ref(value(), stable(), trust_); }
  // True when the value stays valid for the whole execution.
  bool stable() const { return !ref_ || stable_; }
  // Turns a short-lived reference into an owned copy.
  void materialize() {
    if (ref_ && !stable_) {
      own_ = *ref_;
      ref_ = nullptr;
    }
  }

 private:
  const tv::Value* ref_ = nullptr;
  tv::Value own_;
  Trust trust_ = Trust::None;
  bool stable_ = false;
};

// What a template function returns. A set error stops the execution.
struct FuncResult {
  FuncResult() = default;
  FuncResult(tv::Value v, Trust t = Trust::None) : value(std::move(v)), trust(t) {}
  static FuncResult fail(Error e) {
    FuncResult r;
    r.err = std::move(e);
    return r;
  }
  tv::Value value;
  Trust trust = Trust::None;
  Error err;
};

using Args = std::span<const Val>;
using Func = std::function<FuncResult(Args)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

// Bounds that keep hostile or broken templates from exhausting the process.
struct Limits {
  size_t maxDepth = 1000;         // nested templates and control structures
  size_t maxSteps = 20'000'000;   // nodes executed per render
  size_t maxOutput = 256u << 20;  // bytes written per render
};

namespace detail {
struct Tree;
struct Escaped;
}  // namespace detail

class Set {
 public:
  // funcs are the functions templates may call; their names must be known
  // when parsing.
  explicit Set(FuncMap funcs = {});
  ~Set();
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;

  // Parses text as the template `name` plus the templates it defines. A
  // definition replaces an earlier one of the same name unless its body is
  // only white space.
  Error parse(std::string_view name, std::string_view text);
  // Reads and parses a file, known by the last element of its path.
  Error parseFile(const std::string& path);
  // A new set from files, in order.
  static Error parseFiles(const std::vector<std::string>& paths, FuncMap funcs, std::shared_ptr<const Set>* out);

  void setLimits(const Limits& l) { limits_ = l; }
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Executes template `name` with data into out (replacing its content).
  // overrides replace functions of the same name for this call only. On
  // error out is left untouched.
  Error execute(std::string& out, std::string_view name, const tv::Value& data,
                const FuncMap* overrides = nullptr) const;

 private:
  std::vector<Func> funcs_;
  std::vector<const Func*> table_;  // funcs_ by slot
  std::map<std::string, int, std::less<>> funcIndex_;
  std::map<std::string, std::unique_ptr<detail::Tree>, std::less<>> trees_;
  Limits limits_;

  // Escaped copies per root, built on first execution.
  mutable std::shared_mutex escMu_;
  mutable std::unique_ptr<detail::Escaped> escState_;
};

// Escaping helpers, also useful to template functions.
void appendHTMLEscaped(std::string& out, std::string_view s);
std::string htmlEscapeString(std::string_view s);
std::string jsEscapeString(std::string_view s);
std::string queryEscape(std::string_view s);

}  // namespace tv::tmpl
