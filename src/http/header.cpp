/*
 * Stores HTTP header fields as a flat list in order of insertion and finds them by scanning it
 * without regard to ASCII case. Both ways in, set and add, clean name and value before storing, so
 * a stored field cannot break into two lines. Lookups return copies, which stay valid when the
 * list changes.
 */
#include "http/header.h"

#include "base/strings.h"

namespace tv::http {
namespace {

// Header values never carry CR or LF (no response splitting).
std::string cleanValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// A colon or space would end the name early, so they go too: "X: y" becomes "Xy".
std::string cleanName(std::string_view n) {
  std::string out;
  out.reserve(n.size());
  for (char c : n) {
    if (c != '\r' && c != '\n' && c != ':' && c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

std::string Header::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (str::asciiEqualFold(f.first, name)) return f.second;
  }
  return "";
}

bool Header::has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (str::asciiEqualFold(f.first, name)) return true;
  }
  return false;
}

std::vector<std::string> Header::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (str::asciiEqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

void Header::set(std::string_view name, std::string_view value) {
  // Replace the first occurrence in place (keeps the order), drop the rest.
  bool done = false;
  // No increment in the loop head, because erase already returns the element after the removed
  // one.
  for (auto it = fields_.begin(); it != fields_.end();) {
    if (str::asciiEqualFold(it->first, name)) {
      if (!done) {
        it->second = cleanValue(value);
        done = true;
        ++it;
      } else {
        it = fields_.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!done) fields_.emplace_back(cleanName(name), cleanValue(value));
}

void Header::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(cleanName(name), cleanValue(value));
}

void Header::del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return str::asciiEqualFold(f.first, name); });
}

}  // namespace tv::http
