#include "pages/json_reply.h"

#include <string>

#include "base/json.h"

namespace tv::pages {

namespace {

void writeEnvelope(http::ResponseWriter& w, tv::Map envelope) {
  w.header().set("Content-Type", "application/json");
  w.write(tv::json::encodeReply(tv::Value(std::move(envelope))));
}

}  // namespace

void jsonResponse(http::ResponseWriter& w, bool success, std::string_view message, const tv::Value& data) {
  tv::Map m;
  m.emplace("success", success);
  m.emplace("message", std::string(message));
  if (!data.isNull()) m.emplace("data", data);
  writeEnvelope(w, std::move(m));
}

void jsonResponseWithCode(http::ResponseWriter& w, bool success, int64_t code, std::string_view message,
                          const tv::Value& data) {
  tv::Map m;
  m.emplace("success", success);
  m.emplace("error_code", code);
  m.emplace("message", std::string(message));
  if (!data.isNull()) m.emplace("data", data);
  writeEnvelope(w, std::move(m));
}

}  // namespace tv::pages
