#include "db/sqlscript.h"

#include "base/strings.h"

namespace tv::db {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Line breaks to blanks, runs of blanks to one, outer white space removed.
std::string normaliseStatement(std::string_view raw) {
  std::string_view s = trimBlanks(raw);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      c = ' ';
    } else if (c == '\n') {
      c = ' ';
    }
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return std::string(trimBlanks(out));
}

void finishStatement(std::string& cur, std::vector<std::string>& out) {
  std::string st = normaliseStatement(cur);
  if (!st.empty()) out.push_back(std::move(st));
  cur.clear();
}

bool startsWithFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && str::asciiLower(s.substr(0, p.size())) == p;
}

std::string_view stripQuotes(std::string_view s) {
  return str::trim(s, "`'\"");
}

}  // namespace

std::vector<std::string> splitSQLStatements(std::string_view text) {
  enum class State { Normal, Quote, LineComment, BlockComment };
  std::vector<std::string> out;
  std::string cur;
  State st = State::Normal;
  char quote = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    switch (st) {
      case State::Normal:
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
          st = State::BlockComment;
          ++i;
        } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
          st = State::LineComment;
          ++i;
        } else if (c == '\'' || c == '"' || c == '`') {
          cur.push_back(c);
          quote = c;
          st = State::Quote;
        } else if (c == ';') {
          finishStatement(cur, out);
        } else {
          cur.push_back(c);
        }
        break;
      case State::Quote:
        cur.push_back(c);
        if (c == quote && !(i > 0 && text[i - 1] == '\\')) st = State::Normal;
        break;
      case State::LineComment:
        if (c == '\n') st = State::Normal;
        break;
      case State::BlockComment:
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          st = State::Normal;
          ++i;
        }
        break;
    }
  }
  finishStatement(cur, out);
  return out;
}

std::vector<std::string> splitMigrationStatements(std::string_view text) {
  std::vector<std::string> out;
  std::string_view t = str::trimSpace(text);
  if (t.empty()) return out;
  std::string kept;
  for (const std::string& line : str::split(t, "\n")) {
    if (str::hasPrefix(str::trimSpace(line), "--")) continue;
    if (!kept.empty()) kept.push_back('\n');
    kept += line;
  }
  std::string_view body = str::trimSpace(kept);
  if (body.empty()) return out;
  for (const std::string& piece : str::split(body, ";")) {
    std::string_view p = str::trimSpace(piece);
    if (!p.empty()) out.emplace_back(p);
  }
  return out;
}

StatementGroup classifyStatement(std::string_view stmt) {
  std::string_view s = trimBlanks(stmt);
  if (startsWithFold(s, "create table")) return StatementGroup::CreateTable;
  if (startsWithFold(s, "create index") || startsWithFold(s, "create unique index"))
    return StatementGroup::CreateIndex;
  if (startsWithFold(s, "insert")) return StatementGroup::Insert;
  return StatementGroup::Other;
}

std::string extractTableNameFromCreateTable(std::string_view stmt) {
  std::string lower = str::asciiLower(stmt);
  size_t pos = lower.find("table");
  if (pos == std::string::npos) return "";
  std::string_view rest = trimBlanks(stmt.substr(pos + 5));
  if (startsWithFold(rest, "if not exists")) rest = trimBlanks(rest.substr(13));
  if (rest.empty()) return "";
  if (rest.front() == '`') {
    size_t end = rest.find('`', 1);
    if (end == std::string_view::npos || end == 1) return "";
    return std::string(rest.substr(1, end - 1));
  }
  size_t end = rest.find_first_of("( \t\r\n");
  std::string_view name = trimBlanks(rest.substr(0, end));
  return std::string(stripQuotes(name));
}

std::string extractTableNameFromIndex(std::string_view stmt) {
  std::string lower = str::asciiLower(stmt);
  size_t pos = lower.find(" on ");
  if (pos == std::string::npos) return "";
  std::string_view rest = trimBlanks(stmt.substr(pos + 4));
  rest = str::trim(rest, "`");
  rest = str::trim(rest, "'");
  rest = str::trim(rest, "\"");
  size_t end = rest.find_first_of(" \t\r\n");
  std::string_view word = rest.substr(0, end);
  return std::string(stripQuotes(word));
}

}  // namespace tv::db
