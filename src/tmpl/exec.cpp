// Execution of escaped trees: walks the nodes with references into the data,
// evaluates pipelines, calls builtins and functions, and writes the escaped
// output into one buffer.
#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"
#include "tmpl/node.h"

namespace tv::tmpl::detail {
namespace {

// Tells callers up the tree how a node list ended. Break and Continue climb through if and with
// bodies until range() consumes them, and a template call stops them at its border. Fail climbs
// all the way to run(), with the message kept in err_.
enum class Flow { Normal, Break, Continue, Fail };

// Kind names for the error messages of execution. typeName() in format.cpp has another set for
// printf (a list is "slice" here and "[]interface {}" there), so sharing one table would change
// messages.
const char* kindName(const tv::Value& v) {
  using T = tv::Value::Type;
  switch (v.type()) {
    case T::Null: return "nil";
    case T::Bool: return "bool";
    case T::Int: return "int";
    case T::Double: return "float64";
    case T::String: return "string";
    case T::List: return "slice";
    case T::Map: return "map";
  }
  return "?";
}

// One object executes one tree. Methods that walk nodes return Flow, those that evaluate return
// bool and write through an out parameter, and both report errors through fail(). Variables,
// counters and the first error are not reset, so a second run() on the same object would start
// with leftovers.
class Exec {
 public:
  Exec(const Func* const* funcs, const Limits& limits, std::string& out) : funcs_(funcs), limits_(limits), out_(out) {}

  Error run(const Tree& t, const tv::Value& data) {
    Val dot = Val::ref(data, true);
    vars_.reserve(16);
    // Id 0 stands for $, here the top-level data. It lies at the bottom of the stack, and blocks
    // cut the stack back to marks above it, so it lives as long as the run.
    vars_.emplace_back(0, dot);
    tree_ = &t;
    Flow f = list(t.root, dot);
    // Only Fail is an error; a Break or Continue that reaches the root just ends the walk. Output
    // written before a failure stays in out_.
    if (f == Flow::Fail) return err_;
    return {};
  }

 private:
  // Keeps the first message, so a later one can't hide the cause. File and name come from tree_,
  // which is why a template call switches it. Returns false so that bool methods can write "return
  // fail(...)".
  bool fail(int line, std::string msg) {
    if (err_.ok()) err_ = errorf("template: {}:{}: executing {:?}: {}", tree_->file, line, tree_->name, msg);
    return false;
  }

  Flow list(const std::vector<Node>& nodes, const Val& dot) {
    // Each nested body and each template call adds a level, so a template that keeps calling
    // itself ends here with an error. This exit leaves depth_ raised, which doesn't matter because
    // Fail ends the run.
    if (++depth_ > limits_.maxDepth) {
      fail(nodes.empty() ? 0 : nodes[0].line, "exceeded maximum template depth");
      return Flow::Fail;
    }
    for (const Node& n : nodes) {
      Flow f = node(n, dot);
      if (f != Flow::Normal) {
        // The level is given back on Break and Continue too. Otherwise a loop whose body uses
        // continue would gain one level per turn and hit the depth limit by itself.
        --depth_;
        return f;
      }
    }
    --depth_;
    return Flow::Normal;
  }

  Flow node(const Node& n, const Val& dot) {
    // Counts nodes over the whole run and, unlike depth_, never goes down: a body of 3 nodes
    // repeated 100 times costs 300 steps.
    if (++steps_ > limits_.maxSteps) {
      fail(n.line, "exceeded the execution step limit");
      return Flow::Fail;
    }
    switch (n.type) {
      case NodeType::Text: out_.append(n.text); break;
      case NodeType::Action: {
        Val v;
        if (!pipe(*n.pipe, dot, v, n.line, true)) return Flow::Fail;
        // A pipeline that declares or assigns prints nothing: {{$x := 1}} only leaves $x on the
        // stack, until the enclosing block cuts vars_ back.
        if (n.pipe->decl.empty()) applyEscapers(n.esc, v, out_, scratch_);
        break;
      }
      case NodeType::If:
      case NodeType::With: {
        // The mark is taken before the pipeline runs, so a variable declared in the condition is
        // visible in both branches and is dropped after them.
        size_t mark = vars_.size();
        Val v;
        if (!pipe(*n.pipe, dot, v, n.line, false)) return Flow::Fail;
        Flow f;
        if (v.value().truthy()) {
          if (n.type == NodeType::With) {
            // A with body gets the tested value as its dot; the else branch, like both branches of
            // if, keeps the outer one.
            f = list(n.list, v);
          } else {
            f = list(n.list, dot);
          }
        } else {
          f = list(n.elseList, dot);
        }
        vars_.resize(mark);
        if (f != Flow::Normal) return f;
        break;
      }
      case NodeType::Range: {
        Flow f = range(n, dot);
        if (f == Flow::Fail) return f;
        break;
      }
      case NodeType::Template: {
        const Tree* t = n.target;
        if (!t) {
          fail(n.line, fmt::format("no such template {:?}", n.text));
          return Flow::Fail;
        }
        Val arg;
        // The argument is evaluated before varBase_ moves, so it can use the caller's variables.
        // Without a pipeline, arg stays a default Val.
        if (n.pipe && !pipe(*n.pipe, dot, arg, n.line, false)) return Flow::Fail;
        // A called template sees only $ (its data); the caller's variables return after.
        size_t savedBase = varBase_, mark = vars_.size();
        // Raising the base hides the caller's entries without removing them: with 5 variables on
        // the stack, the callee's $ takes index 5 and lookups stop there. Base, stack height and
        // tree_ must all be put back after the call.
        varBase_ = mark;
        vars_.emplace_back(0, arg.alias());
        const Tree* prev = tree_;
        tree_ = t;
        Flow f = list(t->root, arg);
        tree_ = prev;
        vars_.resize(mark);
        varBase_ = savedBase;
        if (f == Flow::Fail) return f;
        break;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
    }
    // Checked after the node has written, so the buffer can pass maxOutput by what that node
    // added. Text that was in out_ before the run counts as well.
    if (out_.size() > limits_.maxOutput) {
      fail(n.line, "output too large");
      return Flow::Fail;
    }
    return Flow::Normal;
  }

  // Evaluates the collection once and runs the body with dot set to each element in turn. Null, an
  // empty collection, or an integer of 0 or less runs the else list with the outer dot instead.
  // Break and Continue end here, so the result is Normal or Fail.
  Flow range(const Node& n, const Val& dot) {
    size_t mark = vars_.size();
    Val coll;
    if (!pipe(*n.pipe, dot, coll, n.line, false)) return Flow::Fail;
    // Declared variables: the pipeline pushed them with the collection's value.
    const auto& decl = n.pipe->decl;
    // SIZE_MAX means that the variable wasn't declared. Positions are kept rather than pointers
    // because the body may push variables and make vars_ reallocate.
    size_t keyVar = SIZE_MAX, valVar = SIZE_MAX;
    if (!n.pipe->isAssign && !decl.empty()) {
      // pipe() pushed the declarations at mark..; reuse those slots.
      if (decl.size() == 1) valVar = mark;
      else keyVar = mark, valVar = mark + 1;
    }
    // The loop reads from coll to its end, so coll must not change. The declared slots are
    // separate Val objects, and overwriting them with elements leaves coll alone.
    const tv::Value& c = coll.value();
    // Height of the stack just above the loop variables. Cutting back to it after each turn drops
    // what the body declared but keeps the key and value slots.
    size_t body = vars_.size();
    auto iterate = [&](const Val& key, const Val& elem) -> Flow {
      if (keyVar != SIZE_MAX) vars_[keyVar].second = key;
      if (valVar != SIZE_MAX) vars_[valVar].second = elem;
      Flow f = list(n.list, elem);
      vars_.resize(body);
      return f;
    };
    bool any = false;
    Flow result = Flow::Normal;
    if (c.isList()) {
      const auto& l = c.asList();
      for (size_t i = 0; i < l.size(); ++i) {
        any = true;
        // The index goes to the key variable, the element to the value variable and dot. Continue
        // needs no test below, since it moves on to the next turn just as Normal does.
        Flow f = iterate(Val(tv::Value(int64_t(i))), coll.derive(l[i]));
        if (f == Flow::Fail) return f;
        if (f == Flow::Break) break;
      }
    } else if (c.isMap()) {
      for (const auto& [k, v] : c.asMap()) {
        any = true;
        Flow f = iterate(Val(tv::Value(k)), coll.derive(v));
        if (f == Flow::Fail) return f;
        if (f == Flow::Break) break;
      }
    } else if (c.isInt()) {
      // An integer counts up from zero: 3 gives 0, 1 and 2, and key and value are the same number.
      for (int64_t i = 0; i < c.asInt(); ++i) {
        any = true;
        Val iv{tv::Value(i)};
        Flow f = iterate(iv, iv);
        if (f == Flow::Fail) return f;
        if (f == Flow::Break) break;
      }
    } else if (!c.isNull()) {
      fail(n.line, fmt::format("range can't iterate over {}", printed(c)));
      return Flow::Fail;
    }
    if (!any) result = list(n.elseList, dot);
    vars_.resize(mark);
    return result == Flow::Fail ? Flow::Fail : Flow::Normal;
  }

  // Text of a value for an error message, cut after 60 bytes so that a large list can't swamp it.
  static std::string printed(const tv::Value& v) {
    std::string s;
    appendPrint(s, v);
    if (s.size() > 60) s = s.substr(0, 60) + "...";
    return s;
  }

  Val* lookupVar(int id) {
    // Searches newest first, so an inner declaration shadows an outer one with the same id. The
    // comparison uses i before the decrement, so varBase_ is the last index tried. The returned
    // pointer is good only until vars_ next grows.
    for (size_t i = vars_.size(); i-- > varBase_;)
      if (vars_[i].first == id) return &vars_[i].second;
    return nullptr;
  }

  // Evaluates a pipeline. Declarations push variables (left on the stack for
  // the caller to pop); assignments update them.
  bool pipe(const Pipe& p, const Val& dot, Val& result, int line, bool action) {
    // Shortcut for the plain case: the command writes straight into result, with no moves through
    // cur and next.
    if (p.cmds.size() == 1 && p.decl.empty()) return command(p.cmds[0], dot, nullptr, result, line);
    Val cur;
    bool have = false;
    for (const Command& c : p.cmds) {
      Val next;
      // The flag is needed because a piped null still counts as an argument; cur alone couldn't
      // tell it from "nothing piped yet".
      if (!command(c, dot, have ? &cur : nullptr, next, line)) return false;
      cur = std::move(next);
      have = true;
    }
    if (!p.decl.empty()) {
      if (p.isAssign) {
        // Looked up only after the commands have run, because nested pipelines can push to vars_
        // and move its storage. The visible slot is updated in place, so an assignment inside an
        // if body still holds after it.
        Val* v = lookupVar(p.declIds[0]);
        if (!v) return fail(line, fmt::format("undefined variable: {}", p.decl[0]));
        Val copy = cur;
        copy.materialize();
        *v = std::move(copy);
      } else {
        // Every declared name gets the full value. For a range these are placeholders, which its
        // loop overwrites on each turn.
        for (int id : p.declIds) vars_.emplace_back(id, cur);
      }
    }
    result = std::move(cur);
    return true;
  }

  // Follows the names map by map. A missing key leads to a static null, which outlives the call,
  // and null accepts further names: .a.b without an "a" gives null. If .a is the string "x", the
  // same path fails with "can't evaluate field b in type string".
  bool field(const Val& base, const std::vector<std::string>& fields, Val& out, int line) {
    const tv::Value* v = &base.value();
    for (const auto& f : fields) {
      if (v->isMap()) {
        const tv::Value* x = v->find(f);
        static const tv::Value kNull;
        v = x ? x : &kNull;
      } else if (v->isNull()) {
        // Fields of no value are no value.
      } else {
        return fail(line, fmt::format("can't evaluate field {} in type {}", f, kindName(*v)));
      }
    }
    if (v == &base.value()) out = base;
    else out = base.derive(*v);
    return true;
  }

  bool operand(const Operand& o, const Val& dot, Val& out, int line) {
    switch (o.kind) {
      case Operand::Kind::Dot: out = dot; return true;
      case Operand::Kind::Field: return field(dot, o.fields, out, line);
      case Operand::Kind::Var: {
        Val* v = lookupVar(o.var);
        if (!v) return fail(line, fmt::format("undefined variable: {}", o.text));
        if (o.fields.empty()) {
          out = *v;
          return true;
        }
        return field(*v, o.fields, out, line);
      }
      case Operand::Kind::Nil: out = Val(); return true;
      case Operand::Kind::Bool:
      case Operand::Kind::Int:
      case Operand::Kind::Double:
      case Operand::Kind::String: out = Val::ref(o.constant, true); return true;
      case Operand::Kind::Pipe: {
        // Variables declared inside a nested pipeline end with it, so the stack is cut back before
        // the outcome is looked at.
        size_t mark = vars_.size();
        Val v;
        bool ok = pipe(*o.pipe, dot, v, line, false);
        vars_.resize(mark);
        if (!ok) return false;
        if (o.fields.empty()) {
          out = std::move(v);
          return true;
        }
        return field(v, o.fields, out, line);
      }
      // A function that stands as an argument is called with none of its own; giving it some takes
      // a nested pipeline, the Pipe case.
      case Operand::Kind::Func:
      case Operand::Kind::Builtin: return callFunction(o, nullptr, 0, dot, nullptr, out, line);
    }
    return false;
  }

  bool command(const Command& c, const Val& dot, const Val* prev, Val& out, int line) {
    const Operand& first = c.args[0];
    if (first.kind == Operand::Kind::Func || first.kind == Operand::Kind::Builtin)
      return callFunction(first, c.args.data() + 1, c.args.size() - 1, dot, prev, out, line);
    // A plain value can't take piped input: {{1 | 2}} fails here, while {{1 | print}} hands 1 to
    // print.
    if (prev) return fail(line, "can't give argument to non-function");
    if (!operand(first, dot, out, line)) return false;
    // Nil is fine as an argument but not as a whole command, so the test is here and not in
    // operand().
    if (first.kind == Operand::Kind::Nil) return fail(line, "nil is not a command");
    return true;
  }

  bool callFunction(const Operand& fn, const Operand* args, size_t n, const Val& dot, const Val* prev, Val& out,
                    int line) {
    size_t total = n + (prev ? 1 : 0);
    if (fn.kind == Operand::Kind::Builtin) {
      Builtin b = Builtin(fn.slot);
      // These two must leave before the loop below, which evaluates all operands and would defeat
      // short-circuiting.
      if (b == Builtin::And || b == Builtin::Or) return andOr(b, args, n, dot, prev, out, line);
    }
    // Arguments live in a small local buffer; long calls spill to the heap.
    Val local[4];
    std::vector<Val> heap;
    Val* a = local;
    // Four written arguments plus a piped one make 5 and go to the heap. Either buffer lives until
    // this method returns, as span points into it.
    if (total > 4) {
      heap.resize(total);
      a = heap.data();
    }
    for (size_t i = 0; i < n; ++i)
      if (!operand(args[i], dot, a[i], line)) return false;
    // The piped value becomes the last argument: {{"x" | printf "%s-%s" "a"}} gives a-x.
    if (prev) a[n] = *prev;
    Args span(a, total);
    if (fn.kind == Operand::Kind::Builtin) return builtin(Builtin(fn.slot), span, out, line);
    const Func* f = funcs_[fn.slot];
    if (!f || !*f) return fail(line, fmt::format("function {:?} not defined", fn.text));
    FuncResult r = (*f)(span);
    if (!r.err.ok()) return fail(line, fmt::format("error calling {}: {}", fn.text, r.err.message()));
    // The trust reported by the function travels with the value; step() and appendJSValue() read
    // it to choose the escaping.
    out = Val(std::move(r.value), r.trust);
    return true;
  }

  // Returns the deciding operand itself, not a bool: for "and" the first falsy one, for "or" the
  // first truthy one, and the last if none decides. {{or false "x" .y}} gives "x" without
  // evaluating .y.
  bool andOr(Builtin b, const Operand* args, size_t n, const Val& dot, const Val* prev, Val& out, int line) {
    size_t total = n + (prev ? 1 : 0);
    if (total == 0)
      return fail(line, fmt::format("wrong number of args for {}: want at least 1 got 0", builtinName(b)));
    for (size_t i = 0; i < total; ++i) {
      Val v;
      if (i < n) {
        if (!operand(args[i], dot, v, line)) return false;
      } else {
        v = *prev;
      }
      bool t = v.value().truthy();
      if (i + 1 == total || (b == Builtin::And ? !t : t)) {
        out = std::move(v);
        return true;
      }
    }
    return true;
  }

  bool wantArgs(Builtin b, Args a, size_t n, int line) {
    if (a.size() == n) return true;
    return fail(line, fmt::format("wrong number of args for {}: want {} got {}", builtinName(b), n, a.size()));
  }

  // Two integers are compared as integers, because as doubles 9007199254740992 and
  // 9007199254740993 would come out equal. A mixed pair goes through double, so 1 against 1.5
  // gives -1.
  static int compareNum(const tv::Value& x, const tv::Value& y) {
    if (x.isInt() && y.isInt()) return x.asInt() < y.asInt() ? -1 : x.asInt() > y.asInt() ? 1 : 0;
    double a = x.isInt() ? double(x.asInt()) : x.asDouble();
    double b = y.isInt() ? double(y.asInt()) : y.asDouble();
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // eq semantics: 1 equal, 0 not equal, -1 error (message set).
  int equal(const tv::Value& x, const tv::Value& y, int line) {
    if (x.isList() || x.isMap() || y.isList() || y.isMap()) {
      fail(line, "error calling eq: non-comparable type");
      return -1;
    }
    // The order of tests matters: a list against nil has already failed above, while a string
    // against nil is just unequal. Numbers come before the type check so that 1 equals 1.0.
    if (x.isNull() || y.isNull()) return x.isNull() && y.isNull();
    if (x.isNumber() && y.isNumber()) return compareNum(x, y) == 0;
    if (x.type() != y.type()) {
      fail(line, "error calling eq: incompatible types for comparison");
      return -1;
    }
    return x == y;
  }

  bool builtin(Builtin b, Args a, Val& out, int line) {
    switch (b) {
      case Builtin::Not:
        if (!wantArgs(b, a, 1, line)) return false;
        out = Val(tv::Value(!a[0].value().truthy()));
        return true;
      case Builtin::Len: {
        if (!wantArgs(b, a, 1, line)) return false;
        const tv::Value& v = a[0].value();
        if (!(v.isString() || v.isList() || v.isMap()))
          return fail(line, fmt::format("error calling len: len of type {}", kindName(v)));
        out = Val(tv::Value(int64_t(v.size())));
        return true;
      }
      case Builtin::Index: {
        // An empty list can't have size 1, so this call sets the message and returns false.
        if (a.empty()) return wantArgs(b, a, 1, line);
        Val cur = a[0];
        // Each further argument indexes the result of the one before: index m "a" 0 is m["a"][0].
        // A missing key gives null, and indexing that again is an error.
        for (size_t i = 1; i < a.size(); ++i) {
          const tv::Value& c = cur.value();
          const tv::Value& k = a[i].value();
          if (c.isList()) {
            if (!k.isInt())
              return fail(line, fmt::format("error calling index: cannot index slice/array with type {}", kindName(k)));
            if (k.asInt() < 0 || uint64_t(k.asInt()) >= c.asList().size())
              return fail(line, fmt::format("error calling index: index out of range: {}", k.asInt()));
            cur = cur.derive(c.asList()[size_t(k.asInt())]);
          } else if (c.isMap()) {
            if (!k.isString())
              return fail(line, fmt::format("error calling index: value has type {}; should be string", kindName(k)));
            const tv::Value* x = c.find(k.asString());
            if (x) cur = cur.derive(*x);
            else cur = Val();
          } else if (c.isString()) {
            if (!k.isInt()) return fail(line, "error calling index: cannot index string with non-integer");
            if (k.asInt() < 0 || uint64_t(k.asInt()) >= c.asString().size())
              return fail(line, fmt::format("error calling index: index out of range: {}", k.asInt()));
            // Strings are indexed by byte and yield a number: index "abc" 1 is 98. The unsigned
            // cast keeps bytes from 0x80 up from turning negative.
            cur = Val(tv::Value(int64_t(static_cast<unsigned char>(c.asString()[size_t(k.asInt())]))));
          } else if (c.isNull()) {
            return fail(line, "error calling index: index of untyped nil");
          } else {
            return fail(line, fmt::format("error calling index: can't index item of type {}", kindName(c)));
          }
        }
        out = std::move(cur);
        return true;
      }
      case Builtin::Slice: {
        if (a.empty()) return wantArgs(b, a, 1, line);
        const tv::Value& c = a[0].value();
        if (a.size() > 4 || (a.size() == 4 && c.isString()))
          return fail(line, "error calling slice: too many slice indexes");
        size_t len = c.isString() ? c.asString().size() : c.isList() ? c.asList().size() : 0;
        if (!c.isString() && !c.isList())
          return fail(line, fmt::format("error calling slice: can't slice item of type {}", kindName(c)));
        // Start, end and cap, with defaults for those not given: slice "hello" 2 becomes 2, 5, 5
        // and yields "llo".
        int64_t idx[3] = {0, int64_t(len), int64_t(len)};
        for (size_t i = 1; i < a.size(); ++i) {
          if (!a[i].value().isInt())
            return fail(line, "error calling slice: cannot index slice/array with non-integer");
          idx[i - 1] = a[i].value().asInt();
        }
        if (a.size() < 4) idx[2] = int64_t(len);
        // Requires 0 <= start <= end <= cap <= len, which the substr and iterator arithmetic below
        // depend on. The cap is only checked; it doesn't change the result.
        if (idx[0] < 0 || idx[1] < idx[0] || idx[1] > int64_t(len) || idx[2] < idx[1] || idx[2] > int64_t(len))
          return fail(line,
                      fmt::format("error calling slice: index out of range: {}", idx[1] < idx[0] ? idx[0] : idx[1]));
        if (c.isString()) out = Val(tv::Value(c.asString().substr(size_t(idx[0]), size_t(idx[1] - idx[0]))));
        else out = Val(tv::Value(tv::List(c.asList().begin() + idx[0], c.asList().begin() + idx[1])));
        return true;
      }
      case Builtin::Print:
      case Builtin::Println: {
        std::string s;
        for (size_t i = 0; i < a.size(); ++i) {
          // print adds spaces between operands when neither is a string.
          if (i > 0 && (b == Builtin::Println || (!a[i].value().isString() && !a[i - 1].value().isString()))) s += ' ';
          appendPrint(s, a[i].value());
        }
        if (b == Builtin::Println) s += '\n';
        out = Val(tv::Value(std::move(s)));
        return true;
      }
      case Builtin::Printf: {
        if (a.empty()) return wantArgs(b, a, 1, line);
        if (!a[0].value().isString())
          return fail(line, fmt::format("wrong type for value; expected string; got {}", kindName(a[0].value())));
        std::string s;
        appendPrintf(s, a[0].value().asString(), a.subspan(1));
        out = Val(tv::Value(std::move(s)));
        return true;
      }
      case Builtin::Eq: {
        if (a.size() < 2) return fail(line, "error calling eq: missing argument for comparison");
        bool any = false;
        // A match doesn't stop the loop, so an operand that can't be compared is still an error:
        // eq 1 1 "x" fails.
        for (size_t i = 1; i < a.size(); ++i) {
          int r = equal(a[0].value(), a[i].value(), line);
          if (r < 0) return false;
          if (r) any = true;
        }
        out = Val(tv::Value(any));
        return true;
      }
      case Builtin::Ne: {
        if (!wantArgs(b, a, 2, line)) return false;
        int r = equal(a[0].value(), a[1].value(), line);
        if (r < 0) return false;
        out = Val(tv::Value(r == 0));
        return true;
      }
      case Builtin::Lt:
      case Builtin::Le:
      case Builtin::Gt:
      case Builtin::Ge: {
        if (!wantArgs(b, a, 2, line)) return false;
        const tv::Value& x = a[0].value();
        const tv::Value& y = a[1].value();
        // Becomes -1, 0 or 1, from which the four operators are read. Two values of one type
        // without an order, such as bools, get "invalid type"; unlike types get "incompatible
        // types".
        int c;
        if (x.isNumber() && y.isNumber()) c = compareNum(x, y);
        else if (x.isString() && y.isString()) c = x.asString().compare(y.asString()), c = c < 0 ? -1 : c > 0;
        else if (x.type() != y.type())
          return fail(line, fmt::format("error calling {}: incompatible types for comparison", builtinName(b)));
        else return fail(line, fmt::format("error calling {}: invalid type for comparison", builtinName(b)));
        bool r = b == Builtin::Lt ? c < 0 : b == Builtin::Le ? c <= 0 : b == Builtin::Gt ? c > 0 : c >= 0;
        out = Val(tv::Value(r));
        return true;
      }
      case Builtin::Html:
      case Builtin::Js:
      case Builtin::Urlquery: {
        std::string s;
        if (a.size() == 1 && a[0].value().isString()) {
          s = a[0].value().asString();
        } else {
          for (size_t i = 0; i < a.size(); ++i) {
            if (i > 0 && !a[i].value().isString() && !a[i - 1].value().isString()) s += ' ';
            appendPrint(s, a[i].value());
          }
        }
        // The escaped forms are already safe in the contexts they are made for.
        if (b == Builtin::Html) out = Val(tv::Value(htmlEscapeString(s)), Trust::HTML);
        else if (b == Builtin::Js) out = Val(tv::Value(jsEscapeString(s)), Trust::JSStr);
        else out = Val(tv::Value(queryEscape(s)), Trust::URL);
        return true;
      }
      case Builtin::And:
      case Builtin::Or: break;
    }
    return false;
  }

  const Func* const* funcs_;
  const Limits& limits_;
  std::string& out_;
  // Holds the text of non-string values inside applyEscapers(); kept here so that its capacity is
  // reused from action to action.
  std::string scratch_;
  // Stack of (id, value) pairs, newest last. Blocks remember its size and cut back to it when they
  // end.
  std::vector<std::pair<int, Val>> vars_;
  const Tree* tree_ = nullptr;
  // Lowest index that lookupVar() may see; raised for the duration of a template call.
  size_t varBase_ = 0;
  size_t depth_ = 0;
  size_t steps_ = 0;
  Error err_;
};

}  // namespace

Error executeTree(const Set& set, const Tree& tree, const tv::Value& data, const Func* const* funcs,
                  const Limits& limits, std::string& out) {
  // A new Exec per call means that the step and depth limits count afresh for each execution.
  Exec e(funcs, limits, out);
  return e.run(tree, data);
}

}  // namespace tv::tmpl::detail
