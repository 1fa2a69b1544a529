/*
 * Cuts SQL scripts into single statements and sorts statements, errors and table names for an
 * import, all by scanning text and without parsing SQL. The schema splitter walks the bytes
 * through a small state machine, while the migration splitter filters whole lines first and then
 * cuts. The classifiers and name finders look at prefixes and keywords in a lowercased copy and
 * slice the original text, so names keep their case. Nothing is shared between calls; every result
 * is a fresh value.
 */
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

// Outer white space removed; the statement was built with its white space
// outside quoted text already normalised.
void finishStatement(std::string& cur, std::vector<std::string>& out) {
  std::string_view st = trimBlanks(cur);
  if (!st.empty()) out.emplace_back(st);
  cur.clear();
}

// Only s is lowered, so p must already be lower case or it can never match.
bool startsWithFold(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && str::asciiLower(s.substr(0, p.size())) == p;
}

std::string_view stripQuotes(std::string_view s) { return str::trim(s, "`'\""); }

}  // namespace

std::vector<std::string> splitSQLStatements(std::string_view text) {
  enum class State { Normal, Quote, LineComment, BlockComment };
  std::vector<std::string> out;
  std::string cur;
  State st = State::Normal;
  char quote = 0;
  // Outside quotes, line breaks and blanks are held back and written as one
  // blank before the next kept byte; quoted text is copied byte for byte.
  bool pendingBlank = false;
  auto keep = [&](char c) {
    // A blank held back at the start of a statement is dropped here, since cur is still empty; "a
    // \n b" comes out as "a b".
    if (pendingBlank && !cur.empty()) cur.push_back(' ');
    pendingBlank = false;
    cur.push_back(c);
  };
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
          keep(c);
          quote = c;
          st = State::Quote;
        } else if (c == ';') {
          finishStatement(cur, out);
          pendingBlank = false;
        } else if (c == ' ' || c == '\n' || c == '\r') {
          pendingBlank = true;
        } else {
          keep(c);
        }
        break;
      case State::Quote:
        // Written directly, not through keep(): the opening quote has already settled any held
        // blank.
        cur.push_back(c);
        // In string literals a backslash takes the next byte with it, so
        // '\\' ends with an escaped backslash and the quote still closes.
        // Backquoted names have no escapes.
        if (c == '\\' && quote != '`' && i + 1 < n) {
          cur.push_back(text[++i]);
        } else if (c == quote) {
          // A doubled quote needs no case of its own: in 'it''s' the second quote closes the text
          // and the third reopens it at once, with no blank between, so the bytes pass unchanged.
          st = State::Normal;
        }
        break;
      case State::LineComment:
        if (c == '\n') {
          st = State::Normal;
          // The line break that ends the comment still separates words: "a--x" followed by "b" on
          // the next line gives "a b".
          pendingBlank = true;
        }
        break;
      case State::BlockComment:
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
          st = State::Normal;
          ++i;
        }
        break;
    }
  }
  // The last statement needs no ";". An unclosed quote ends up here with all the text after it,
  // while an unclosed comment has been dropped.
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
    // split() took the line breaks away; putting one back keeps the last word of a line apart from
    // the first of the next.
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

// The prefixes hold exactly one blank between words, the form splitSQLStatements gives to runs of
// spaces and line breaks. Anything unmatched, such as ALTER TABLE, is Other.
StatementGroup classifyStatement(std::string_view stmt) {
  std::string_view s = trimBlanks(stmt);
  if (startsWithFold(s, "create table")) return StatementGroup::CreateTable;
  if (startsWithFold(s, "create index") || startsWithFold(s, "create unique index")) return StatementGroup::CreateIndex;
  if (startsWithFold(s, "insert")) return StatementGroup::Insert;
  return StatementGroup::Other;
}

int mysqlErrorNumber(const Error& err) { return err.ok() ? 0 : err.detail(); }

ImportErrorKind classifyImportError(const Error& err) {
  switch (mysqlErrorNumber(err)) {
    case 1050:  // table already exists
    case 1062:  // duplicate entry for a unique key
      return ImportErrorKind::AlreadyExists;
    case 1061:  // duplicate key name
      return ImportErrorKind::IndexExists;
    default: break;
  }
  // Reached only when the number decided nothing, as for SQLite errors, whose number is 0;
  // "FOREIGN KEY constraint failed" matches once lowered.
  if (str::contains(str::asciiLower(err.message()), "foreign key")) return ImportErrorKind::ForeignKey;
  return ImportErrorKind::Other;
}

std::string extractTableNameFromCreateTable(std::string_view stmt) {
  std::string lower = str::asciiLower(stmt);
  // Lowering ASCII keeps the length, so an offset found in lower is valid in stmt too.
  size_t pos = lower.find("table");
  if (pos == std::string::npos) return "";
  std::string_view rest = trimBlanks(stmt.substr(pos + 5));
  // 13 is the length of "if not exists", as 5 above is that of "table".
  if (startsWithFold(rest, "if not exists")) rest = trimBlanks(rest.substr(13));
  if (rest.empty()) return "";
  if (rest.front() == '`') {
    size_t end = rest.find('`', 1);
    // An unclosed or empty backquoted name counts as unknown.
    if (end == std::string_view::npos || end == 1) return "";
    return std::string(rest.substr(1, end - 1));
  }
  // With no delimiter, end is npos and substr takes the whole rest; "users(id INT)" gives "users".
  size_t end = rest.find_first_of("( \t\r\n");
  std::string_view name = trimBlanks(rest.substr(0, end));
  return std::string(stripQuotes(name));
}

std::string extractTableNameFromIndex(std::string_view stmt) {
  std::string lower = str::asciiLower(stmt);
  size_t pos = lower.find(" on ");
  if (pos == std::string::npos) return "";
  std::string_view rest = trimBlanks(stmt.substr(pos + 4));
  // For "CREATE INDEX idx ON `users` (email)", " on " is at 16 and rest starts at 20. The trim
  // removes only the leading backquote, the word up to the blank is "users" with its closing
  // backquote, and stripQuotes removes that one.
  rest = str::trim(rest, "`");
  rest = str::trim(rest, "'");
  rest = str::trim(rest, "\"");
  size_t end = rest.find_first_of(" \t\r\n");
  std::string_view word = rest.substr(0, end);
  return std::string(stripQuotes(word));
}

}  // namespace tv::db
