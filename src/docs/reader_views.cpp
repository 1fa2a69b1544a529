/*
 * Collects page views in one process-wide queue and writes them in batches from within a request.
 * recordView adds a view and, if it becomes the writer, hands batches to writeBatch, which raises
 * the counters and then stores the view rows. Until a batch is finished its views stay in a
 * per-document tally, which currentViewCount adds to the stored counter.
 */
#include "docs/reader_views.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/busy.h"
#include "base/log.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "db/row.h"
#include "site/reader_visibility.h"

namespace tv::docs::reader {

namespace {

// The most view rows one insert statement carries.
constexpr size_t kRowsPerInsert = 200;

// mu guards the other three fields. A view leaves views when its batch is taken but leaves
// unwritten only after the batch is done, so views being written still count.
struct Queue {
  std::mutex mu;
  std::vector<View> views;
  std::unordered_map<int64_t, int64_t> unwritten;  // per document
  bool writing = false;
};

Queue& queue() {
  static Queue q;
  return q;
}

// Writes one batch; the first counter error, if any.
Error writeBatch(const db::DatabasePtr& db, const std::vector<View>& batch) {
  // Views count only on documents readers may see (the directories were
  // checked when the page was served).
  const bool auditOn = data::readerAuditOn();
  // Views of documents 7, 3, 7 become two statements: 3 raised by 1, then 7 by 2.
  std::map<int64_t, int64_t> perDocument;
  for (const View& v : batch) perDocument[v.documentID]++;
  Error first;
  for (const auto& [id, n] : perDocument) {
    auto up = data::documents::addViews(*db, id, n, auditOn);
    if (!up.ok() && first.ok()) first = up.err;
  }
  for (size_t from = 0; from < batch.size(); from += kRowsPerInsert) {
    size_t to = std::min(batch.size(), from + kRowsPerInsert);
    std::string sql = "INSERT INTO " + db->table("document_views") + " (document_id, user_id, ip, view_time) VALUES ";
    db::Args args;
    for (size_t i = from; i < to; ++i) {
      sql += i == from ? "(?, ?, ?, ?)" : ", (?, ?, ?, ?)";
      const View& v = batch[i];
      args.insert(args.end(), {v.documentID, v.userID > 0 ? tv::Value(v.userID) : tv::Value(), v.ip, v.time});
    }
    auto ins = db->InsertPrepared(sql, args);
    // Failed view rows are only logged; the returned error speaks of the counters alone.
    if (!ins.ok()) log::info("[views] view rows not stored: {}", ins.err.message());
  }
  return first;
}

}  // namespace

Error recordView(const db::DatabasePtr& db, View v) {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mu);
    q.unwritten[v.documentID]++;
    q.views.push_back(std::move(v));
    if (q.writing) return {};
    q.writing = true;
  }
  // Whatever happens below, the next view may write again.
  struct Release {
    Queue& q;
    ~Release() {
      std::lock_guard lock(q.mu);
      q.writing = false;
    }
  } release{q};
  Error own;
  bool firstBatch = true;
  while (true) {
    std::vector<View> batch;
    {
      std::lock_guard lock(q.mu);
      batch.swap(q.views);
      // This lock is released before release's destructor takes the same mutex; were it still
      // held, the request would deadlock.
      if (batch.empty()) return own;
    }
    Error err = writeBatch(db, batch);
    if (!err.ok()) {
      // This request's view was queued in the same locked step that made it the writer, so it is
      // in the first batch.
      if (firstBatch) own = err;
      log::info("[views] view counters not raised for {} views: {}", batch.size(), err.message());
    }
    firstBatch = false;
    std::lock_guard lock(q.mu);
    // Failed batches are subtracted too, as they are not tried again.
    for (const View& w : batch) {
      auto it = q.unwritten.find(w.documentID);
      if (it != q.unwritten.end() && --it->second <= 0) q.unwritten.erase(it);
    }
  }
}

int64_t unwrittenViews(int64_t documentID) {
  Queue& q = queue();
  std::lock_guard lock(q.mu);
  auto it = q.unwritten.find(documentID);
  return it == q.unwritten.end() ? 0 : it->second;
}

int64_t currentViewCount(const db::DatabasePtr& db, int64_t documentID) {
  auto row = readOrBusy(data::documents::viewsByID(*db, documentID), "view count");
  if (!row) return 0;
  const data::documents::DocumentViews& d = *row;
  bool isPublished = data::states::isPublished(d.status, d.auditStatus, data::readerAuditOn());
  // Only published documents have their counter raised, so waiting views of another document must
  // not be added.
  return d.viewCount + (isPublished ? unwrittenViews(documentID) : 0);
}

}  // namespace tv::docs::reader
