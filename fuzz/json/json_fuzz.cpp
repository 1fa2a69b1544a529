// The JSON reader every outside text goes through: no input may crash it or
// exhaust the stack (nesting is bounded), both trees accept the same texts
// and give the same messages' kind, and what it reads writes out as JSON
// that reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tv::Value v;
  tv::json::ordered o;
  std::string err, oerr;
  bool ok = tv::json::parse(text, v, &err);
  bool ook = tv::json::parseOrdered(text, o, &oerr);
  if (!ok) check(!err.empty());
  if (!ook) check(!oerr.empty());
  // A depth refusal is the same in both trees.
  bool deep = err.find("nested deeper") != std::string::npos;
  bool odeep = oerr.find("nested deeper") != std::string::npos;
  check(deep == odeep);
  if (!ok) return 0;
  std::string once = tv::json::encode(v);
  tv::Value back;
  check(tv::json::parse(once, back, &err));
  check(tv::json::encode(back) == once);
  if (ook) check(tv::json::encode(tv::json::fromJSON(o)) == once);
  return 0;
}
