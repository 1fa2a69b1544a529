/*
 * Builds the tables that connect attachment addresses to their handlers: path prefixes for
 * downloads and stored files, API rows chosen by path and method, and named actions of the user
 * pages. It only fills and returns the tables, and the handlers do the work.
 */
#include "attach/routes.h"

#include "attach/chunk.h"
#include "attach/delivery.h"
#include "attach/groups_api.h"
#include "attach/handlers.h"
#include "attach/user_attachments.h"

namespace tv::attach {

// An address such as /attach/dl/abc fits both path prefixes, so a first-match lookup would give
// downloads to the stored-file handler if the two were swapped. Both path handlers are wrapped in
// withAttachHeaders; the API handlers are listed without it.
pages::RouteTables routes() {
  pages::RouteTables t;
  using pages::APIRoute;
  using pages::PathRoute;
  // The longer prefix first.
  t.paths = {{PathRoute::Prefix, "/attach/dl/", withAttachHeaders(HandleAttachDownloadGateway)},
             {PathRoute::Prefix, "/attach/", withAttachHeaders(HandleAttachFileServe)}};
  // Equals rows name a whole path, while the Begins row leaves the rest of the path after
  // attach/info/ to its handler. Reads are GET and changes are POST. The two config paths share
  // one handler, so a change to it shows at both.
  t.api = {
      {APIRoute::Equals, "user/attach/config", "", "GET", HandleAPIUserAttachConfig},
      {APIRoute::Equals, "user/brolac/config", "", "GET", HandleAPIUserAttachConfig},
      {APIRoute::Equals, "user/attach/upload", "", "POST", HandleAPIUserAttachUpload},
      {APIRoute::Equals, "user/attach/list", "", "GET", HandleAPIUserAttachList},
      {APIRoute::Equals, "user/attach/delete", "", "POST", HandleAPIUserAttachDelete},
      {APIRoute::Begins, "attach/info/", "", "GET", HandleAPIAttachInfo},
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
  // The user's attachment manager and its actions.
  t.userActions = {
      {"attachments", userAttachmentsPage},
      {"attachment-get", userAttachmentGet},
      {"attachment-thumb", userAttachmentThumb},
      {"attachment-batch-delete", userAttachmentBatchDelete},
      {"attachment-delete-unreferenced", userAttachmentDeleteUnreferenced},
  };
  return t;
}

}  // namespace tv::attach
