// Template sets: parsing files into named trees, escaping each executed root
// once (cached, thread-safe) and executing into a private buffer.
#include <algorithm>

#include "base/fs.h"
#include "tmpl/node.h"

namespace tv::tmpl {

using detail::Escaped;
using detail::Tree;

Set::Set(FuncMap funcs) : escState_(std::make_unique<Escaped>()) {
  for (auto& [name, fn] : funcs) {
    funcIndex_[name] = int(funcs_.size());
    funcs_.push_back(std::move(fn));
  }
  for (const auto& f : funcs_) table_.push_back(&f);
}

Set::~Set() = default;

Error Set::parse(std::string_view name, std::string_view text) {
  detail::ParseOut out;
  if (Error e = detail::parseText(name, text, funcIndex_, std::min<size_t>(limits_.maxDepth, 200), out); !e.ok())
    return e;
  for (auto& t : out.trees) {
    auto it = trees_.find(t->name);
    if (it != trees_.end() && detail::isEmptyTree(*t)) continue;  // an empty body never replaces
    trees_[t->name] = std::move(t);
  }
  // Trees changed: escaped copies built so far are stale.
  std::unique_lock lock(escMu_);
  escState_ = std::make_unique<Escaped>();
  return {};
}

Error Set::parseFile(const std::string& path) {
  std::string text;
  if (Error e = tv::fs::readFile(path, text); !e.ok()) return e;
  return parse(tv::fs::baseName(path), text);
}

Error Set::parseFiles(const std::vector<std::string>& paths, FuncMap funcs, std::shared_ptr<const Set>* out) {
  if (paths.empty()) return errorf("template: no files named in call to ParseFiles");
  auto s = std::make_shared<Set>(std::move(funcs));
  for (const auto& p : paths)
    if (Error e = s->parseFile(p); !e.ok()) return e;
  *out = std::move(s);
  return {};
}

bool Set::has(std::string_view name) const { return trees_.find(name) != trees_.end(); }

std::vector<std::string> Set::names() const {
  std::vector<std::string> n;
  for (auto& [k, v] : trees_) n.push_back(k);
  return n;
}

Error Set::execute(std::string& out, std::string_view name, const tv::Value& data, const FuncMap* overrides) const {
  const Tree* root = nullptr;
  {
    std::shared_lock lock(escMu_);
    auto it = escState_->roots.find(name);
    if (it != escState_->roots.end()) {
      root = it->second;
    } else if (auto er = escState_->rootErrors.find(name); er != escState_->rootErrors.end()) {
      return Error::make(er->second);
    }
  }
  if (!root) {
    if (trees_.find(name) == trees_.end()) return errorf("html/template: {:?} is undefined", std::string(name));
    std::unique_lock lock(escMu_);
    auto it = escState_->roots.find(name);
    if (it != escState_->roots.end()) {
      root = it->second;
    } else {
      if (auto er = escState_->rootErrors.find(name); er != escState_->rootErrors.end()) return Error::make(er->second);
      if (Error e = detail::escapeRoot(trees_, *escState_, name, limits_.maxDepth, &root); !e.ok()) {
        escState_->rootErrors.emplace(std::string(name), e.message());
        return e;
      }
      escState_->roots.emplace(std::string(name), root);
    }
  }

  // The function table for this call: the parsed functions, with overrides.
  const Func* const* table = table_.data();
  std::vector<const Func*> custom;
  if (overrides && !overrides->empty()) {
    custom = table_;
    for (const auto& [fname, fn] : *overrides)
      if (auto it = funcIndex_.find(fname); it != funcIndex_.end()) custom[size_t(it->second)] = &fn;
    table = custom.data();
  }

  // Render into a per-thread buffer and swap it with the caller's string on
  // success, so a warm thread renders without reallocating. A render started
  // from inside a template function uses a buffer of its own.
  thread_local std::string tlBuf;
  thread_local bool tlBusy = false;
  std::string localBuf;
  bool useTl = !tlBusy;
  std::string& buf = useTl ? tlBuf : localBuf;
  buf.clear();
  // Start from the size of this thread's previous page to avoid regrowing.
  thread_local size_t tlLast = 0;
  if (buf.capacity() < tlLast) buf.reserve(tlLast);
  if (useTl) tlBusy = true;
  Error e = detail::executeTree(*this, *root, data, table, limits_, buf);
  if (useTl) tlBusy = false;
  if (!e.ok()) {
    buf.clear();
    return e;
  }
  tlLast = std::max(tlLast, buf.size());
  out.swap(buf);
  buf.clear();
  return {};
}

}  // namespace tv::tmpl
