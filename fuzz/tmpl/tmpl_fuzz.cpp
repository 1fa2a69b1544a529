// Parses arbitrary bytes as a template set and executes every template in
// it: the parser, the escaper and the executor must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tmpl/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::tmpl;
  static const tv::Value model = [] {
    tv::Value d;
    d["Name"] = "<b>x</b>";
    d["N"] = 3;
    d["F"] = 1.5;
    d["L"] = tv::Value::list({"a", 2, tv::Value::object({{"K", "v"}})});
    d["M"] = tv::Value::object({{"a", 1}, {"b", "javascript:x"}});
    return d;
  }();
  FuncMap funcs;
  funcs["safeHTML"] = [](Args a) -> FuncResult {
    return FuncResult(a.empty() ? tv::Value() : a[0].value(), Trust::HTML);
  };
  funcs["id"] = [](Args a) -> FuncResult { return a.empty() ? FuncResult() : FuncResult(a[0].value()); };
  Set set(funcs);
  set.setLimits(Limits{200, 200000, 1u << 20});
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (set.parse("fuzz.html", text)) return 0;
  std::string out;
  for (const auto& name : set.names()) (void)set.execute(out, name, model);
  return 0;
}
