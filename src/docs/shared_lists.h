// The read-only lists every reader gets alike (the project's document list,
// the tree's levels): built once per announced change (or the kept pages'
// lifetime) and kept whole as one JSON text, which every answer is sent
// from by reference (site::answerKept), however many read it at once or
// however slowly. Readers that come while it is built wait for that build.
#pragma once

#include <string>

#include "http/handler.h"

namespace tv::docs {

// Answers r from the kept text of the list it names when it is still good,
// else with answer (writing into w as the route would) and keeps a
// successful answer for the next readers. what names the list by what the
// answer reads (the project, the level), never by the request's spelling,
// so that one list is kept once however it is asked for; "" keeps nothing.
void answerSharedList(http::ResponseWriter& w, http::Request& r, void (*answer)(http::ResponseWriter&, http::Request&),
                      const std::string& what);

}  // namespace tv::docs
