#include "attach/routes.h"

#include "attach/chunk.h"
#include "attach/groups_api.h"
#include "pages/json_reply.h"
#include "site/not_found_page.h"

namespace tv::attach {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

void notYet(W& w, R&) { pages::jsonFailure(w, "not implemented", 200); }
void notFound(W& w, R& r) { site::NotFoundHandler(w, r); }

}  // namespace

pages::RouteTables routes() {
  pages::RouteTables t;
  using pages::APIRoute;
  using pages::PathRoute;
  // The longer prefix first.
  t.paths = {{PathRoute::Prefix, "/attach/dl/", notFound}, {PathRoute::Prefix, "/attach/", notFound}};
  t.api = {
      {APIRoute::Equals, "user/attach/config", "", "GET", notYet},
      {APIRoute::Equals, "user/brolac/config", "", "GET", notYet},
      {APIRoute::Equals, "user/attach/upload", "", "POST", notYet},
      {APIRoute::Equals, "user/attach/list", "", "GET", notYet},
      {APIRoute::Equals, "user/attach/delete", "", "POST", notYet},
      {APIRoute::Begins, "attach/info/", "", "GET", notYet},
      // Groups and the image-host upload relay.
      {APIRoute::Equals, "user/attach/groups", "", "GET", HandleAPIUserAttachGroups},
      {APIRoute::Equals, "user/attach/group/create", "", "POST", HandleAPIUserAttachGroupCreate},
      {APIRoute::Equals, "user/attach/group/update", "", "POST", HandleAPIUserAttachGroupUpdate},
      {APIRoute::Equals, "user/attach/group/delete", "", "POST", HandleAPIUserAttachGroupDelete},
      {APIRoute::Equals, "user/attach/assign-group", "", "POST", HandleAPIUserAttachAssignGroup},
      {APIRoute::Equals, "user/attach/assign-group-batch", "", "POST", HandleAPIUserAttachBatchAssignGroup},
      {APIRoute::Equals, "user/brolac/init", "", "POST", HandleAPIUserBrolacInit},
      {APIRoute::Equals, "user/brolac/chunk", "", "POST", HandleAPIUserBrolacChunk},
      {APIRoute::Equals, "user/brolac/merge", "", "POST", HandleAPIUserBrolacMerge},
  };
  return t;
}

}  // namespace tv::attach
