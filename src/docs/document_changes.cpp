/*
 * Sorts document changes by who can see them and passes each one to the registered listeners. A
 * write is judged by its state before and after; one that readers see raises the version, drops
 * the kept views and pages and tells the tree builder before the listeners run, while a hidden one
 * goes to the listeners alone.
 */
#include "docs/document_changes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/rebuilder.h"
#include "data/document_states.h"
#include "data/reader_rule.h"
#include "docs/document_page.h"
#include "docs/tree_builder.h"
#include "site/kept_pages.h"

namespace tv::docs {

namespace {

struct Listeners {
  std::mutex mu;
  std::vector<std::function<void(DocumentChange)>> fns;
};

Listeners& listeners() {
  static Listeners* l = new Listeners();  // outlives every thread that calls it
  return *l;
}

std::atomic<uint64_t> treesVersion{1};

// Calls the functions of onDocumentChange.
void notifyDocumentChange(DocumentChange reach) {
  std::vector<std::function<void(DocumentChange)>> fns;
  {
    // Copied so the callbacks run without the mutex: one that registers another listener would
    // otherwise deadlock.
    std::lock_guard lock(listeners().mu);
    fns = listeners().fns;
  }
  for (const auto& fn : fns) fn(reach);
}

}  // namespace

void onDocumentChange(std::function<void(DocumentChange)> fn) {
  std::lock_guard lock(listeners().mu);
  listeners().fns.push_back(std::move(fn));
}

void invalidateDocumentTrees() {
  // Raised before the drops, so a listener that reads the version already gets the new one.
  treesVersion.fetch_add(1, std::memory_order_acq_rel);
  dropKeptDocumentViews();
  site::dropKeptPages();
  announceTreeChange();
  notifyDocumentChange(DocumentChange::Seen);
}

uint64_t documentTreesVersion() { return treesVersion.load(std::memory_order_acquire); }

void noteHiddenDocumentChange(DocumentChange reach) {
  if (reach == DocumentChange::Seen) return invalidateDocumentTrees();
  notifyDocumentChange(reach);
}

void announceDocumentWrite(const DocumentState* before, const DocumentState& now) {
  // Read once, so both states are judged by the same rule.
  const bool auditOn = data::readerAuditOn();
  const bool seen = (before && data::states::isPublished(before->status, before->audit, auditOn)) ||
                    data::states::isPublished(now.status, now.audit, auditOn);
  // With status 1 in review before and -1 now, readers saw neither state, but the old status makes
  // it Named.
  const bool named = (before && before->status == data::states::kPublished) || now.status == data::states::kPublished;
  if (seen) invalidateDocumentTrees();
  else noteHiddenDocumentChange(named ? DocumentChange::Named : DocumentChange::Unseen);
}

Rebuilder& rebuildOnDocumentChange(std::string name, std::function<void()> build,
                                   std::function<bool(DocumentChange)> hears, std::function<void()> before) {
  auto* made = new Rebuilder(std::move(name), std::move(build), std::chrono::milliseconds(0));  // never freed
  onDocumentChange([made, hears = std::move(hears), before = std::move(before)](DocumentChange reach) {
    // A reach not heard skips before as well, leaving the kept index current.
    if (hears && !hears(reach)) return;
    if (before) before();
    made->changed();
  });
  return *made;
}

}  // namespace tv::docs
