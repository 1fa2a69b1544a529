// Counted views are written in batches so that a burst of views of one
// document never queues requests on that document's row: a view is queued
// in memory, and the request that finds no batch being written writes the
// queue (one counter statement per document, the view rows in a few
// multi-row inserts) and keeps writing until the queue is empty. Every
// other view request returns at once. No lock is held across a statement;
// when views stop, nothing stays queued.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "db/database.h"

namespace tv::docs::reader {

struct View {
  int64_t documentID = 0;
  int64_t userID = 0;  // 0: anonymous
  std::string ip;
  int64_t time = 0;
};

// Queues the view and, unless another request is writing, writes the queue.
// The error is that of the writes of this request's own batch (the view
// counter of a published document, raised by the views queued for it).
Error recordView(const db::DatabasePtr& db, View v);

// The views of the document queued or being written, not yet in its counter.
int64_t unwrittenViews(int64_t documentID);

// The stored view counter of a published document plus its unwritten views;
// the stored counter alone for any other document (0 when missing).
int64_t currentViewCount(const db::DatabasePtr& db, int64_t documentID);

}  // namespace tv::docs::reader
