/*
 * Keeps keys in the order they first arrived, each with its list of values, and converts them from
 * and to URL query text. Each key has a single entry, because whatever inserts one looks for it
 * first. Single operations scan the list; append and parse build a temporary index from key to
 * position.
 */
#include "http/values.h"

#include <algorithm>
#include <unordered_map>

#include "base/url.h"

namespace tv::http {

// A missing key and an empty first value both give ""; has() tells them apart.
std::string Values::get(std::string_view key) const {
  for (const auto& it : items_) {
    if (it.first == key) return it.second.empty() ? std::string() : it.second.front();
  }
  return "";
}

bool Values::has(std::string_view key) const {
  for (const auto& it : items_) {
    if (it.first == key) return true;
  }
  return false;
}

std::vector<std::string> Values::all(std::string_view key) const {
  for (const auto& it : items_) {
    if (it.first == key) return it.second;
  }
  return {};
}

// Drops all earlier values of the key but leaves it at its place in the order.
void Values::set(std::string_view key, std::string_view value) {
  for (auto& it : items_) {
    if (it.first == key) {
      it.second.assign(1, std::string(value));
      return;
    }
  }
  items_.emplace_back(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::add(std::string_view key, std::string_view value) {
  for (auto& it : items_) {
    if (it.first == key) {
      it.second.emplace_back(value);
      return;
    }
  }
  items_.emplace_back(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::del(std::string_view key) {
  std::erase_if(items_, [&](const auto& it) { return it.first == key; });
}

void Values::append(const Values& other) {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < items_.size(); ++i) index.emplace(items_[i].first, i);
  for (const auto& [k, vals] : other.items_) {
    // items_.size() is the position a new key is about to take, so this must run before
    // emplace_back. Positions stay valid when the vector grows, where pointers would not.
    auto [it, fresh] = index.try_emplace(k, items_.size());
    if (fresh) {
      items_.emplace_back(k, vals);
    } else {
      auto& dst = items_[it->second].second;
      dst.insert(dst.end(), vals.begin(), vals.end());
    }
  }
}

std::string Values::encode() const {
  std::vector<const std::pair<std::string, std::vector<std::string>>*> sorted;
  sorted.reserve(items_.size());
  for (const auto& it : items_) sorted.push_back(&it);
  // Sorts pointers, so the stored order is untouched. Values of one key stay in order: b=2, a=1,
  // b=3 gives "a=1&b=2&b=3".
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* it : sorted) {
    std::string k = url::queryEscape(it->first);
    for (const auto& v : it->second) {
      if (!out.empty()) out.push_back('&');
      out += k;
      out.push_back('=');
      out += url::queryEscape(v);
    }
  }
  return out;
}

Values Values::parse(std::string_view query) {
  Values v;
  // Index by key so a query with many distinct keys stays linear.
  std::unordered_map<std::string, size_t> index;
  url::parseQuery(query, [&](std::string&& key, std::string&& value) {
    // The index takes a copy of the key, so it can still be moved into the new item below.
    auto [it, fresh] = index.try_emplace(key, v.items_.size());
    if (fresh) {
      v.items_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
    } else {
      v.items_[it->second].second.push_back(std::move(value));
    }
  });
  return v;
}

}  // namespace tv::http
