#include "base/json.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <new>
#include <vector>

#include "base/allowance.h"
#include "base/json_budget.h"
#include "base/strings.h"

namespace tv::json {

namespace {
const char kHex[] = "0123456789abcdef";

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

namespace {

// Writes the escaped runes of s from pos on through sink (append or count),
// while the sink takes them: every escape and every output rule lives
// here once, for whole strings and for strings written in pieces.
template <class Sink>
void escapeRunes(std::string_view s, size_t& pos, Sink& sink) {
  char u[6] = {'\\', 'u', '0', '0', '0', '0'};
  auto hexOf = [&](unsigned code) {
    u[2] = kHex[(code >> 12) & 0xF];
    u[3] = kHex[(code >> 8) & 0xF];
    u[4] = kHex[(code >> 4) & 0xF];
    u[5] = kHex[code & 0xF];
    return std::string_view(u, 6);
  };
  for (size_t i = pos; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::string_view piece;
    size_t next = i + 1;
    if (c < 0x80) {
      switch (c) {
        case '"': piece = "\\\""; break;
        case '\\': piece = "\\\\"; break;
        case '\n': piece = "\\n"; break;
        case '\r': piece = "\\r"; break;
        case '\t': piece = "\\t"; break;
        case '<':
        case '>':
        case '&': piece = hexOf(c); break;
        default: piece = c < 0x20 ? hexOf(c) : s.substr(i, 1);
      }
    } else {
      next = i;
      char32_t r = str::decodeRune(s, next);
      if (r == 0xFFFD && next == i + 1) piece = "\\ufffd";
      else if (r == 0x2028 || r == 0x2029) piece = hexOf(r);
      else piece = s.substr(i, next - i);
    }
    if (!sink(piece)) break;
    i = next;
    pos = i;
  }
}

// Plain runs of bytes that need no escape go out in one append.
bool plainByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t pos = 0;
  while (pos < s.size()) {
    size_t run = pos;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) run++;
    out.append(s.substr(pos, run - pos));
    pos = run;
    if (pos == s.size()) break;
    // One rune that needs a look (an escape or a multi-byte sequence).
    bool one = true;
    auto sink = [&](std::string_view piece) {
      if (!one) return false;
      one = false;
      out.append(piece);
      return true;
    };
    escapeRunes(s, pos, sink);
  }
  out.push_back('"');
}

size_t escapedLength(std::string_view s) {
  size_t n = 2, pos = 0;
  while (pos < s.size()) {
    size_t run = pos;
    while (run < s.size() && plainByte(static_cast<unsigned char>(s[run]))) run++;
    n += run - pos;
    pos = run;
    if (pos == s.size()) break;
    bool one = true;
    auto count = [&](std::string_view piece) {
      if (!one) return false;
      one = false;
      n += piece.size();
      return true;
    };
    escapeRunes(s, pos, count);
  }
  return n;
}

size_t appendEscapedPart(std::string& out, std::string_view s, size_t pos, size_t room) {
  size_t used = 0;
  while (pos < s.size() && used < room) {
    size_t run = pos;
    while (run < s.size() && run - pos < room - used && plainByte(static_cast<unsigned char>(s[run]))) run++;
    out.append(s.substr(pos, run - pos));
    used += run - pos;
    pos = run;
    if (pos == s.size() || used == room || plainByte(static_cast<unsigned char>(s[pos]))) continue;
    bool one = true;
    auto sink = [&](std::string_view piece) {
      if (!one || used + piece.size() > room) return false;
      one = false;
      out.append(piece);
      used += piece.size();
      return true;
    };
    size_t before = pos;
    escapeRunes(s, pos, sink);
    if (pos == before) break;  // the next escape does not fit
  }
  return pos;
}

ReplyStream::ReplyStream(Value v) : value_(std::make_unique<const Value>(std::move(v))) {
  walk(*value_);
  text().text.push_back('\n');
  for (const Piece& p : pieces_) length_ += p.str ? escapedLength(*p.str) - 2 : p.text.size();
}

ReplyStream::Piece& ReplyStream::text() {
  if (pieces_.empty() || pieces_.back().str) pieces_.emplace_back();
  return pieces_.back();
}

// The same walk as writeValue (compact), long strings left as references.
void ReplyStream::walk(const Value& v) {
  switch (v.type()) {
    case Value::Type::String:
      if (v.asString().size() >= kLongString) {
        text().text.push_back('"');
        pieces_.push_back(Piece{std::string(), &v.asString()});
        text().text.push_back('"');
        return;
      }
      appendString(text().text, v.asString());
      return;
    case Value::Type::List: {
      const auto& l = v.asList();
      text().text.push_back('[');
      for (size_t i = 0; i < l.size(); i++) {
        if (i) text().text.push_back(',');
        walk(l[i]);
      }
      text().text.push_back(']');
      return;
    }
    case Value::Type::Map: {
      text().text.push_back('{');
      bool first = true;
      for (const auto& [k, val] : v.asMap()) {
        if (!first) text().text.push_back(',');
        first = false;
        appendString(text().text, k);
        text().text.push_back(':');
        walk(val);
      }
      text().text.push_back('}');
      return;
    }
    default: writeValue(text().text, v, 0, 0);
  }
}

void ReplyStream::fill(std::string& out, size_t max) {
  size_t used = 0;
  while (idx_ < pieces_.size() && used < max) {
    const Piece& p = pieces_[idx_];
    const size_t before = out.size();
    if (p.str) {
      size_t at = appendEscapedPart(out, *p.str, pos_, max - used);
      used += out.size() - before;
      if (at == pos_ && at < p.str->size()) break;  // the next escape does not fit
      pos_ = at;
      if (pos_ < p.str->size()) continue;
    } else {
      size_t k = std::min(max - used, p.text.size() - pos_);
      out.append(p.text, pos_, k);
      used += k;
      pos_ += k;
      if (pos_ < p.text.size()) continue;
    }
    ++idx_;
    pos_ = 0;
  }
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

namespace {

// What the heap holds for an allocation of n bytes: the allocator rounds
// to 16 bytes with 8 of its own, 32 at least.
constexpr size_t chunk(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) / 16 * 16); }

// Heap bytes of a string beyond its inline buffer.
size_t heapBytes(const std::string& s) { return s.capacity() > 15 ? chunk(s.capacity() + 1) : 0; }

// A map entry: the tree node's links and colour, the key and the value.
constexpr size_t kMapNodeBytes = chunk(4 * sizeof(void*) + sizeof(std::string) + sizeof(Value));

// The allowance is taken in steps of this many bytes, so that parses do
// not meet on one counter for every value.
constexpr size_t kSharedStep = size_t{256} << 10;

tv::Allowance& shared() {
  static tv::Allowance a(kSharedTreeBytes, kTreeShareBytes);
  return a;
}

thread_local RequestScope* tlsScope = nullptr;

}  // namespace

RequestScope::RequestScope(std::string client, bool exempt)
    : outer_(tlsScope), client_(std::move(client)), exempt_(exempt) {
  tlsScope = this;
}
RequestScope::~RequestScope() {
  tlsScope = outer_;
  shared().give(client_, held_);
}

size_t sharedTreeBytesInUse() { return shared().inUse(); }
size_t sharedTreeLimit() { return shared().limit(); }
void setSharedTreeLimit(size_t bytes) { shared().setLimit(bytes, bytes / 2); }

// The budget and depth shared by both tree builders; every event of the
// reader passes through here before the tree grows. Inside a request scope
// the cost past kUnsharedTreeBytes is also taken from the shared allowance;
// a failed parse gives it back when its builder (and so its tree) is gone,
// a finished one hands its tree's part to the scope.
class Guard {
 public:
  // In a scope, a tree larger than the whole allowance is too large in
  // itself (no retry would help); only one the others' trees crowd out is
  // refused as the server being busy.
  explicit Guard(size_t textBytes) : budget_(kMaxCostBase + kMaxCostFactor * textBytes), scope_(tlsScope) {
    if (scope_) budget_ = std::min(budget_, kUnsharedTreeBytes + room());
  }
  ~Guard() {
    size_t keep = 0;
    if (finished_ && scope_)
      keep = std::min(taken_, treeBytes_ > kUnsharedTreeBytes ? treeBytes_ - kUnsharedTreeBytes : 0);
    if (scope_) shared().give(scope_->client_, taken_ - keep);
    if (keep) scope_->held_ += keep;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The most of the allowance one tree of this scope's client may take.
  size_t room() const { return scope_->client_.empty() || scope_->exempt_ ? sharedTreeLimit() : shared().share(); }

  bool spend(size_t bytes) {
    cost_ += bytes;
    if (cost_ > budget_) {
      if (error_.empty()) error_ = "JSON text too large to hold in memory";
      return false;
    }
    if (!scope_ || cost_ <= kUnsharedTreeBytes + taken_) return true;
    // The constructor's bound keeps need within the allowance; the step
    // never takes more than the allowance's size.
    const size_t need = cost_ - kUnsharedTreeBytes - taken_;
    const size_t step = std::max(need, std::min(kSharedStep, room() - std::min(room(), taken_)));
    if (!shared().take(scope_->client_, scope_->exempt_, step)) {
      scope_->refused_ = true;
      if (error_.empty())
        error_ = "JSON text not read: the server holds as much parsed JSON as it may; try again shortly";
      return false;
    }
    taken_ += step;
    scope_->tookShared_ = true;
    return true;
  }
  // The parse ended well; of its cost, treeBytes stay with the tree.
  void finish(size_t treeBytes) {
    finished_ = true;
    treeBytes_ = treeBytes;
  }
  size_t cost() const { return cost_; }
  bool enter() {
    if (depth_ >= kMaxDepth) {
      if (error_.empty()) error_ = "JSON nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    ++depth_;
    return true;
  }
  void leave() { --depth_; }
  void syntax(const std::exception& ex) {
    // nlohmann messages start with "[json.exception.parse_error.101] "; keep the rest.
    std::string m = ex.what();
    auto p = m.find("] ");
    error_ = p == std::string::npos ? m : m.substr(p + 2);
  }
  const std::string& error() const { return error_; }

 private:
  size_t budget_;
  RequestScope* scope_;
  size_t cost_ = 0;
  size_t taken_ = 0;  // bytes of the shared allowance taken
  size_t treeBytes_ = 0;
  bool finished_ = false;
  size_t depth_ = 0;
  std::string error_;
};

namespace {

// Builds a Value straight from the reader's events (no intermediate tree).
// An open map takes its entries as they come; the elements of every open
// list wait on one stack, and a list that closes takes its own at their
// exact number: one allocation of its elements, with no spare room.
class ValueBuilder {
 public:
  explicit ValueBuilder(size_t textBytes) : guard_(textBytes) {}

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(int64_t i) { return put(Value(i)); }
  bool number_unsigned(uint64_t u) {
    if (u > static_cast<uint64_t>(INT64_MAX)) return put(Value(static_cast<double>(u)));
    return put(Value(static_cast<int64_t>(u)));
  }
  bool number_float(double d, const std::string&) { return put(Value(d)); }
  bool string(std::string& s) {
    if (!guard_.spend(heapBytes(s))) return false;
    return put(Value(std::move(s)));
  }
  bool binary(nlohmann::json::binary_t&) { return put(Value()); }
  bool start_object(size_t) { return open(true); }
  bool key(std::string& k) {
    if (!guard_.spend(heapBytes(k))) return false;
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    guard_.syntax(ex);
    return false;
  }

  const std::string& error() const { return guard_.error(); }
  // The tree; the pending stack goes with the builder.
  Value take() {
    guard_.finish(guard_.cost() - stackCharged_);
    return std::move(root_);
  }

 private:
  struct Frame {
    bool isMap = false;
    size_t first = 0;  // a list's first element on values_
    Map map;
    std::string key;
  };

  bool put(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.isMap) {
      // A key given twice keeps its node: only a new one costs.
      auto [it, added] = f.map.try_emplace(std::move(f.key));
      if (added && !guard_.spend(kMapNodeBytes)) return false;
      it->second = std::move(v);
      return true;
    }
    values_.push_back(std::move(v));
    // What the stack's growth added to the heap.
    size_t now = chunk(values_.capacity() * sizeof(Value));
    if (now <= stackCharged_) return true;
    size_t more = now - stackCharged_;
    stackCharged_ = now;
    return guard_.spend(more);
  }
  bool open(bool isMap) {
    if (!guard_.enter()) return false;
    Frame& f = frames_.emplace_back();
    f.isMap = isMap;
    f.first = values_.size();
    return true;
  }
  bool close() {
    guard_.leave();
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.isMap) return put(Value(std::move(f.map)));
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(f.first);
    const size_t n = static_cast<size_t>(values_.end() - first);
    if (!guard_.spend(chunk(n * sizeof(Value)))) return false;
    List l;
    l.reserve(n);
    std::move(first, values_.end(), std::back_inserter(l));
    values_.erase(first, values_.end());
    return put(Value(std::move(l)));
  }

  Guard guard_;  // first member: it outlives the values below
  std::vector<Value> values_;
  size_t stackCharged_ = 0;
  std::vector<Frame> frames_;
  Value root_;
};

// The same for nlohmann's ordered tree, which keeps the keys' order.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(size_t textBytes) : guard_(textBytes) {}

  bool null() { return put(nullptr); }
  bool boolean(bool b) { return put(b); }
  bool number_integer(int64_t i) { return put(i); }
  bool number_unsigned(uint64_t u) { return put(u); }
  bool number_float(double d, const std::string&) { return put(d); }
  bool string(std::string& s) {
    if (!guard_.spend(chunk(sizeof(std::string)) + heapBytes(s))) return false;
    return put(std::move(s));
  }
  bool binary(ordered::binary_t&) { return put(nullptr); }
  bool start_object(size_t) { return open(ordered::object()); }
  bool key(std::string& k) {
    if (!guard_.spend(sizeof(std::string) + heapBytes(k))) return false;
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(ordered::array()); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& ex) {
    guard_.syntax(ex);
    return false;
  }

  const std::string& error() const { return guard_.error(); }
  ordered take() {
    guard_.finish(guard_.cost());
    return std::move(root_);
  }

 private:
  // Places v and returns where it went. The open containers on the stack are
  // ancestors of everything placed, so their addresses stay valid.
  ordered* place(ordered&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    ordered& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    ordered& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  // A value's slot, counted twice for the spare room of its container.
  bool put(ordered v) {
    if (!guard_.spend(2 * sizeof(ordered))) return false;
    place(std::move(v));
    return true;
  }
  bool open(ordered v) {
    if (!guard_.enter() || !guard_.spend(2 * sizeof(ordered) + chunk(3 * sizeof(void*)))) return false;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    guard_.leave();
    stack_.pop_back();
    return true;
  }

  Guard guard_;  // first member: it outlives the tree below
  std::vector<ordered*> stack_;
  std::string key_;
  ordered root_;
};

// Runs the reader over text (repaired to valid UTF-8 first) into builder b.
template <class Tree, class Builder>
bool run(std::string_view text, Builder& b, std::string* err) {
  std::string fixed;
  if (!str::validUTF8(text)) {
    fixed = str::toValidUTF8(text);
    text = fixed;
  }
  bool ok = false;
  try {
    ok = Tree::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::bad_alloc&) {
    if (err) *err = "JSON text too large to hold in memory";
    return false;
  }
  if (!ok && err) *err = b.error().empty() ? std::string("invalid JSON") : b.error();
  return ok;
}

}  // namespace

bool parseOrdered(std::string_view text, ordered& out, std::string* err) {
  OrderedBuilder b(text.size());
  if (!run<ordered>(text, b, err)) return false;
  out = b.take();
  return true;
}

bool parse(std::string_view text, Value& out, std::string* err) {
  ValueBuilder b(text.size());
  if (!run<nlohmann::json>(text, b, err)) return false;
  out = b.take();
  return true;
}

}  // namespace tv::json
