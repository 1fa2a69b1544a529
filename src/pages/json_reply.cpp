/*
 * Builds JSON replies and sends them in the order the writer needs: Content-Type, status, body.
 * The envelope functions assemble a map and pass it to writeJSONReply for encoding, while
 * writeExactJSON sends its bytes untouched.
 */
#include "pages/json_reply.h"

#include <string>

#include "base/json.h"

namespace tv::pages {

void writeJSONReply(http::ResponseWriter& w, const tv::Map& reply, int status) {
  w.header().set("Content-Type", "application/json");
  if (status != 0) w.writeHeader(status);
  w.write(tv::json::encodeReply(tv::Value(reply)));
}

void jsonResponse(http::ResponseWriter& w, bool success, std::string_view message, const tv::Value& data) {
  tv::Map m;
  m.emplace("success", success);
  m.emplace("message", std::string(message));
  // A null here means no data was given, so the key is left out; jsonSuccess keeps it.
  if (!data.isNull()) m.emplace("data", data);
  writeJSONReply(w, m);
}

void writeExactJSON(http::ResponseWriter& w, int status, std::string_view body, std::string_view contentType) {
  w.header().set("Content-Type", std::string(contentType));
  w.writeHeader(status);
  w.write(body);
}

void jsonFailure(http::ResponseWriter& w, std::string_view message, int status) {
  // Goes straight to writeJSONReply because jsonResponse takes no status.
  writeJSONReply(w, tv::Map{{"success", false}, {"message", std::string(message)}}, status);
}

void jsonSuccess(http::ResponseWriter& w, const tv::Value& data, int status) {
  writeJSONReply(w, tv::Map{{"success", true}, {"data", data}}, status);
}

}  // namespace tv::pages
