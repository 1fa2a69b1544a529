/*
 * Builds SQL conditions on document and project states as text, so queries share one definition of
 * each state. The named conditions go through is, which puts an optional table alias before the
 * column; isPublished applies the rule of published to values already loaded.
 */
#include "data/document_states.h"

namespace tv::data::states {

namespace {

std::string column(std::string_view alias, std::string_view name) {
  std::string out;
  if (!alias.empty()) {
    out = alias;
    out += '.';
  }
  out += name;
  return out;
}

// Writes the number into the text, so callers bind no parameter: alias "d", "status", "=" and 5
// give "d.status = 5".
std::string is(std::string_view alias, std::string_view name, std::string_view op, int64_t value) {
  return column(alias, name) + " " + std::string(op) + " " + std::to_string(value);
}

}  // namespace

// With auditing on this is a bare AND chain, so put parentheses around it before negating it.
std::string published(std::string_view a, bool auditOn) {
  std::string out = publishedStatus(a);
  if (auditOn) out += " AND " + approved(a);
  return out;
}
std::string publishedStatus(std::string_view a) { return is(a, "status", "=", kPublished); }
std::string notPublished(std::string_view a) { return is(a, "status", "<>", kPublished); }
std::string draft(std::string_view a) { return is(a, "status", "=", kDraft); }
std::string recycled(std::string_view a) { return is(a, "status", "=", kRecycled); }
// Depends on number order: kRecycled must stay below kDraft, and other states at or above it.
std::string notRecycled(std::string_view a) { return is(a, "status", ">=", kDraft); }
std::string projectActive(std::string_view a) { return is(a, "status", "=", kProjectActive); }

std::string pending(std::string_view a) { return is(a, "audit_status", "=", kPending); }
std::string approved(std::string_view a) { return is(a, "audit_status", "=", kApproved); }
std::string notApproved(std::string_view a) { return is(a, "audit_status", "<>", kApproved); }
std::string rejected(std::string_view a) { return is(a, "audit_status", "=", kRejected); }
// Neither approved nor rejected; a NULL audit_status does not match.
std::string unreviewed(std::string_view a) { return notApproved(a) + " AND " + is(a, "audit_status", "<>", kRejected); }

// Keep in step with published; with auditing off, auditStatus is ignored.
bool isPublished(int64_t status, int64_t auditStatus, bool auditOn) {
  return status == kPublished && (!auditOn || auditStatus == kApproved);
}

}  // namespace tv::data::states
