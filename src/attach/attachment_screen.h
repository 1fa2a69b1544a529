// The attachment list screen, which the user centre shows over the signed-in
// user's files (/user/attachments) and the console over everyone's
// (/admin/attachments): one typed page model, filled by one builder and made
// into the template's values in one place. What tells the two apart is the
// AttachmentScreen they pass; their handlers keep the gates, the frame and
// the console's flash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach/groups.h"
#include "attach/upload_settings.h"
#include "attach/user_attachments.h"
#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"

namespace tv::attach {

struct AttachmentScreen {
  std::string_view path;       // the list's address, which its links repeat
  std::string_view keyPrefix;  // of the labels: "user_attachments_", "admin_attachments_"
  std::string_view logName;    // what its log lines start with
  // Whose files: one user's; everyone's without one.
  std::optional<int64_t> userID;
  // The group column, the group filter, the file-name sort and the upload
  // settings (the user centre's screen).
  bool groups = false;
  // A page past the last one shows as the page after it (the console's);
  // else as it was asked for.
  bool clampPage = false;
};

// The list page's data.
struct AttachmentListPage {
  AttachListFilter filter;
  bool tableReady = false, groupTableReady = false;
  // The documents' references were read (else every file shows unused).
  bool referencesRead = true;
  std::vector<AttachListItem> rows;
  std::vector<AttachGroup> groups;
  std::vector<DriverStat> driverStats;
  int64_t total = 0, totalPages = 1, statsTotal = 0, statsBytes = 0, statsReferenced = 0, statsUnreferenced = 0,
          statsUngrouped = 0;
  std::string querySuffix, filterQuerySuffix, groupQuerySuffix, sortFilenameURL, brolacBase;
  UploadSettings::TemplateValues upload;
  Map uploadConfig;
  std::vector<std::string> videoExtensions;
  std::string flash, flashType;  // the console's notice ("" for none)

  // The template's values.
  Value toValue(const AttachmentScreen& screen) &&;
};

// The page of the request's filters. Without a database (or a user, which
// the caller tells by passing none) the page says the table is not ready.
AttachmentListPage buildAttachmentListPage(http::Request& r, const AttachmentScreen& screen, const db::DatabasePtr& db);

// The screen's actions, once the handler's gates let the request through
// (and the table is there). Every message key starts with the screen's
// prefix but those passed in.

// The JSON detail of one file (the screen's user's only, when it has one).
void answerAttachmentDetail(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                            const db::DatabasePtr& db, int64_t id);
// Deletes the ids one by one (the screen's user's only, when it has one) and
// answers with the counts: okKey when all went, failKey when none did; a
// failed remote delete keeps its record and is named in the message.
void deleteAttachmentsAndAnswer(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                                const db::DatabasePtr& db, const std::vector<int64_t>& ids, std::string_view okKey,
                                std::string_view failKey, bool forgetRemote);
// Deletes every active file (of the screen's user, when it has one) that no
// document names, whoever's project holds it and whatever its status;
// without the documents nothing counts as unreferenced.
void deleteUnreferencedAndAnswer(http::ResponseWriter& w, http::Request& r, const AttachmentScreen& screen,
                                 const db::DatabasePtr& db);

}  // namespace tv::attach
