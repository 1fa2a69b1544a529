// Who an answer is for, as the handlers that made it say, and the headers
// that tell a shared cache in front (a reverse proxy) what it may keep.
//
// An answer whose content or target depends on who asks (a signed-in
// reader's page, a sign-in redirect, a per-user state) is private and says
// "Cache-Control: private, no-store", whatever its handler set, unless the
// handler chose a private rule itself (an image a browser may keep). An answer
// that looked for a session and found none is the same for every reader
// without one: it keeps its own caching and names Cookie in Vary, so that a
// cache never hands it to a reader whose cookies differ (a signed-in one).
// Answers that never looked at the session are left as they are.
#pragma once

#include "http/handler.h"

namespace tv::http {

// The answer to this request depends on who asks.
void markAnswerPrivate(Request& r);
// The handler looked up the session of this request; signedIn when it
// found a user.
void noteSessionRead(Request& r, bool signedIn);

// Writes the headers the request's marks call for into the answer.
void applyCacheScope(ResponseWriter& w, const Request& r);
// Runs inner, then applyCacheScope.
Handler CacheScope(Handler inner);

}  // namespace tv::http
