// The server's request reader over arbitrary bytes, read as a pipeline of
// requests with small limits: it never crashes, never returns a request
// whose path holds a control byte or whose body passes its route's limit,
// and always moves forward.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/url.h"
#include "http/reader.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tv::http;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  wire::ReadLimits limits;
  limits.maxHeaderBytes = 2048;
  limits.maxBodyBytes = 4096;
  limits.bodyMemoryBytes = 64;  // larger bodies go through a temporary file
  PolicyFn policy = [](const Request& r) {
    RoutePolicy p;
    p.maxBodyBytes = r.path.rfind("/upload", 0) == 0 ? 4096 : 256;
    p.mayBlock = r.path.rfind("/static/", 0) != 0;
    return p;
  };
  for (int i = 0; i < 16 && !in.empty(); ++i) {
    Request r;
    size_t used = 0;
    int st = wire::readRequest(in, limits, policy, r, &used);
    if (st != 0) break;  // the server answers and closes
    check(used > 0 && used <= in.size());
    check(!tv::url::hasControlByte(r.path));
    size_t bodySize = r.bodyFile ? r.bodyFile->size() : r.body.size();
    check(bodySize <= policy(r).maxBodyBytes);
    check(r.body.size() <= limits.bodyMemoryBytes);
    // What handlers do next with it.
    (void)r.formValue("a");
    (void)r.cookies();
    (void)r.query().encode();
    in.remove_prefix(used);
  }
  return 0;
}
