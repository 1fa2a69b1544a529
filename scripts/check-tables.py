#!/usr/bin/env python3
"""Checks that only the data layer (src/data/) names the shared tables
(documents, projects, directories).

A file under src/ names one when it passes the name to the table-name
helper (db.table("documents"), tx.table(...), db::GetTableName(...), or
any call whose name ends in "table", "Table" or "TableName"), when one of
its string literals holds SQL over it ("FROM documents", "JOIN
tv_projects", "UPDATE directories", ...) or over one of the aliases the
layer's statements give it ("d.title LIKE ?", "ORDER BY d.updated_at",
"p.name, p.slug", "dir_user.path_prefix = ?"), or when it includes the
layer's private header of the names (data/tables.h). Comments do not
count; adjacent literals count as the one string the compiler makes.

It also checks the edge of the layer: a declaration of one of its public
headers (PUBLIC_HEADERS) takes plain values, never a piece of SQL. A
function parameter or a public field of a struct or class fails when its
name says it is a LIKE pattern (slugLike, belowPattern, pattern) or its
type is a condition (SQLCondition, any type named ...Condition or
...Clause, or a struct of the layer with a public field that holds SQL
text: sql, where, clause, condition). ALLOWED names the declarations that
may still do so, each with the reason; an allowance nothing needs fails.

Usage: check-tables.py [repository root] [--allow NAME ...]
(--allow replaces ALLOWED, for the checker's own tests)
"""
import argparse
import os
import re
import sys

TABLES = ("documents", "projects", "directories")
LAYER = "src/data/"
# The aliases the layer's statements give the tables (FROM documents d,
# JOIN projects p, JOIN directories dir_user, ...).
ALIASES = {
    "d": "documents",
    "p": "projects",
    "dir": "directories",
    "dir_user": "directories",
    "dir_site": "directories",
}

# The headers callers include; the layer's other headers are its own.
PUBLIC_HEADERS = ("documents.h", "projects.h", "directories.h", "document_states.h", "reader_rule.h")
# Names a pattern: its last word is "like", "pattern" or "patterns", or
# it holds the word "pattern(s)" (slugLike, belowPattern; not likeCount).
PATTERN_LAST_WORDS = ("like", "pattern", "patterns")
PATTERN_WORDS = ("pattern", "patterns")
# Types that are conditions by name; and the public fields that make a
# struct of the layer carry SQL text (such a struct is a condition too).
CONDITION_TYPE = re.compile(r"\b\w*(?:Condition|Clause)s?\b")
SQL_FIELDS = ("sql", "where", "clause", "condition")
# Declarations of the public headers that may still take a pattern or a
# condition, by name (a function, or Struct::field), each with why. An
# allowance that nothing needs fails.
ALLOWED = {}

NAMES = "|".join(TABLES)
# db.table("documents"), db::GetTableName("projects"), and any other helper
# whose name ends in table, Table or TableName (a name handed to a wrapper
# named otherwise is not seen).
HELPER = re.compile(r'\b\w*(?:table|Table|TableName)\s*\(\s*"(' + NAMES + r')"\s*[,)]')
# SQL over a table inside a string literal, with or without a prefix.
SQL = re.compile(r'\b(?:FROM|JOIN|INTO|UPDATE|TABLE)\s+`?(?:\w+_)?(' + NAMES + r')\b`?', re.I)
PRIVATE = re.compile(r'^\s*#\s*include\s*"data/tables\.h"', re.M)
SOURCE = (".cpp", ".cc", ".h", ".hpp")

# An aliased column: d.title, p.*, dir_user.path_prefix; not a member call
# (d.message()), a camel-case member (d.projectID), part of a longer name
# (cd.id, x.d.id) or of an address (admin@d.com, /p.html).
COLUMN = r'(?<![\w.@/$-])(' + "|".join(sorted(ALIASES, key=len, reverse=True)) + r')\.(\*|[a-z_][a-z0-9_]*(?![\w(]|\s*\())'
ALIASED = re.compile(COLUMN)
# What makes an aliased column SQL: an SQL word or operator just before it
# (SELECT d.id, WHERE d.id, ORDER BY d.id, = p.id, COUNT(d.id)) or just
# after it (d.id = ?, d.title LIKE ?, d.id ASC, d.slug AS ..., d.x IS NULL),
# a neighbour in a column list (d.id, d.title), or a string that is nothing
# but aliased columns ("d.id", "d.id, p.name AS project_name").
KEYWORD_BEFORE = re.compile(
    r'(?:\b(?:SELECT|DISTINCT|WHERE|AND|OR|NOT|ON|BY|LIKE|IN|SET|WHEN|THEN|ELSE|CASE|HAVING|BETWEEN|IS|'
    r'COUNT|SUM|MIN|MAX|AVG|COALESCE|IFNULL|LOWER|UPPER)|[=<>!+*/%])\s*\(*\s*$'
)
KEYWORD_AFTER = re.compile(
    r'\)*\s*(?:[=<>!+*/%]|(?:AND|OR|IS|LIKE|IN|NOT|ASC|DESC|AS|FROM|LIMIT|BETWEEN|COLLATE|THEN|ELSE|END|WHEN|'
    r'ORDER|GROUP|WHERE|HAVING)\b)'
)
LIST_BEFORE = re.compile(COLUMN + r'(?:\s+AS\s+\w+)?\s*,\s*$')
LIST_AFTER = re.compile(r'\s*,\s*' + COLUMN)
NAMED = COLUMN + r'(?:\s+AS\s+\w+)?'
ONLY_COLUMNS = re.compile(r'\s*' + NAMED + r'(?:\s*,\s*' + NAMED + r')*\s*,?\s*')
# A quote inside a number is a digit separator (1'000'000), not a character.
NUMBER_BEFORE = re.compile(r"(?<![\w'])[0-9][\w']*$")


def lex(text):
    """The text with comments blanked (literals kept, lines kept), and the
    string literals as groups of adjacent ones: each group a list of
    (line, contents) pieces. Character literals and raw strings are read
    as such, so a '"' does not open a string."""
    code, groups = [], []
    group, line, i, n = None, 1, 0, len(text)
    while i < n:
        c = text[i]
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', text[i : i + 24]) if c in "uULR" else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            j = text.find(close, i + raw.end())
            j = n if j < 0 else j
            if group is None:
                groups.append([])
                group = groups[-1]
            group.append((line, text[i + raw.end() : j]))
            end = min(n, j + len(close))
            code.append(text[i:end])
            line += text.count("\n", i, end)
            i = end
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if group is None:
                groups.append([])
                group = groups[-1]
            group.append((line, text[i + 1 : j]))
            end = j if j < n and text[j] == "\n" else j + 1  # an unclosed one ends at its line
            code.append(text[i:end])
            i = end
        elif c == "'" and not NUMBER_BEFORE.search(text, max(0, i - 64), i):
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = j if j < n and text[j] == "\n" else j + 1
            code.append(text[i:end])
            group = None
            i = end
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            code.append("\n" * text.count("\n", i, j))
            line += text.count("\n", i, j)
            i = j
        else:
            if c == "\n":
                line += 1
            elif not c.isspace():
                group = None
            code.append(c)
            i += 1
    return "".join(code), groups


def joined(group):
    """The group's string, and a function from an offset in it to a line."""
    starts, text, at = [], "", 0
    for line, piece in group:
        starts.append((at, line, piece))
        text += piece
        at += len(piece)

    def line_of(offset):
        for begin, line, piece in reversed(starts):
            if offset >= begin:
                return line + piece.count("\n", 0, offset - begin)
        return starts[0][1]

    return text, line_of


def aliased_sql(text):
    """(offset, alias, column) for every aliased column the string uses as SQL."""
    only = ONLY_COLUMNS.fullmatch(text) is not None
    found = []
    for m in ALIASED.finditer(text):
        before = text[max(0, m.start() - 80) : m.start()]
        if (
            only
            or KEYWORD_BEFORE.search(before)
            or LIST_BEFORE.search(before)
            or KEYWORD_AFTER.match(text, m.end())
            or LIST_AFTER.match(text, m.end())
        ):
            found.append((m.start(), m.group(1), m.group(2)))
    return found


def names_in(text):
    """(line, table, how) for every naming of a shared table."""
    code, groups = lex(text)
    found = []
    for n, line in enumerate(code.splitlines(), 1):
        for m in HELPER.finditer(line):
            found.append((n, m.group(1), "through the table-name helper"))
    seen = set()
    for group in groups:
        string, line_of = joined(group)
        for m in SQL.finditer(string):
            found.append((line_of(m.start()), m.group(1).lower(), "in SQL"))
        for at, alias, column in aliased_sql(string):
            key = (line_of(at), alias)
            if key in seen:
                continue
            seen.add(key)
            found.append((key[0], ALIASES[alias], f"in SQL through its alias {alias} ({alias}.{column})"))
    for m in PRIVATE.finditer(code):
        found.append((code.count("\n", 0, m.start()) + 1, "tables", "through data/tables.h"))
    return sorted(found)


def words(name):
    """The lower-case words of a camelCase or snake_case name."""
    out = []
    for part in name.split("_"):
        out += [w.lower() for w in re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z0-9]+", part)]
    return out


def names_a_pattern(name):
    w = words(name)
    return bool(w) and (w[-1] in PATTERN_LAST_WORDS or any(x in PATTERN_WORDS for x in w))


def split_top(text, sep=","):
    """The text split at sep outside (), <>, [] and {}."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p.strip() for p in parts if p.strip()]


def without_default(decl):
    """A parameter or field without its default value."""
    depth = 0
    for i, c in enumerate(decl):
        if c in "(<[{":
            depth += 1
        elif c in ")>]}":
            depth -= 1
        elif c == "=" and depth == 0 and decl[i + 1 : i + 2] != "=" and decl[i - 1 : i] not in "=!<>":
            return decl[:i].strip()
    return decl.strip()


def type_and_name(decl):
    """(type, name) of "const std::string& path" (name "" when unnamed)."""
    decl = re.sub(r"\[[^\]]*\]\s*$", "", without_default(decl))
    m = re.match(r"(.*?[\w>*&\s])\s*\b([A-Za-z_]\w*)\s*$", decl, re.S)
    if not m or not m.group(1).strip() or m.group(1).strip() in ("const", "struct", "class", "enum"):
        return decl, ""
    return m.group(1).strip(), m.group(2)


def statements(code):
    """(line, text, owner, public) of every declaration of a header: owner is
    the struct or class it is declared in ("" at namespace level); public
    is False inside a class until public: and after private: or
    protected:. Preprocessor lines, bodies and initializers in braces are
    left out; a function with a body counts as its declaration."""
    out = []
    stack = [("", True)]
    text, start, i, n, line = "", None, 0, len(code), 1

    def emit():
        nonlocal text, start
        if text.strip():
            out.append((start, " ".join(text.split()), stack[-1][0], stack[-1][1]))
        text, start = "", None

    def block_end(j):
        depth = 0
        while j < n:
            depth += {"{": 1, "}": -1}.get(code[j], 0)
            if depth == 0:
                return j + 1
            j += 1
        return n

    while i < n:
        c = code[i]
        if c == "#" and not text.strip():
            j = code.find("\n", i)
            i = n if j < 0 else j
            continue
        if c == "\n":
            line += 1
        if c == ";":
            emit()
        elif c == "{":
            head = re.sub(r"^\s*template\s*<.*?>\s*", "", text, flags=re.S)
            owner = re.match(r"\s*(struct|class|union)\s+(\w+)[^()]*$", head)
            if re.search(r"\bnamespace\b", head):
                stack.append((stack[-1][0], True))
                text, start = "", None
            elif owner:
                stack.append((owner.group(2), owner.group(1) != "class"))
                text, start = "", None
            else:
                j = block_end(i)
                line += code.count("\n", i, j)
                i = j
                if "(" in head and not re.search(r"=\s*$|\benum\b", head):
                    emit()
                continue
        elif c == "}":
            emit()
            if len(stack) > 1:
                stack.pop()
        else:
            if not c.isspace() and start is None:
                start = line
            text += c
            access = re.match(r"\s*(public|private|protected)\s*:(?!:)", text)
            if access and stack[-1][0]:
                stack[-1] = (stack[-1][0], access.group(1) == "public")
                text, start = "", None
        i += 1
    return out


def sql_structs(headers):
    """The structs and classes of the layer's headers with a public field
    that holds SQL text."""
    found = set()
    for code in headers:
        for _, decl, owner, public in statements(code):
            if owner and public and "(" not in decl:
                _, name = type_and_name(split_top(decl)[0])
                if name in SQL_FIELDS:
                    found.add(owner)
    return found


def edge_problems(rel, code, conditions):
    """(line, declaration name, what) for each declaration of a public
    header that takes a pattern or a condition."""
    found = []

    def is_condition(type_text):
        return CONDITION_TYPE.search(type_text) or any(re.search(r"\b" + t + r"\b", type_text) for t in conditions)

    for line, decl, owner, public in statements(code):
        if re.match(r"(?:using|typedef|friend|static_assert|enum)\b", decl):
            continue
        if "(" in decl:
            m = re.search(r"([~\w:]+)\s*\(", decl)
            if not m or m.group(1) in ("decltype", "alignas", "noexcept", "sizeof"):
                continue
            name = m.group(1).split("::")[-1]
            depth, j = 0, m.end() - 1
            for k in range(j, len(decl)):
                depth += {"(": 1, ")": -1}.get(decl[k], 0)
                if depth == 0:
                    break
            for param in split_top(decl[j + 1 : k]):
                ptype, pname = type_and_name(param)
                if pname and names_a_pattern(pname):
                    found.append((line, name, f"takes a pattern ({pname})"))
                elif is_condition(ptype):
                    found.append((line, name, f"takes a condition ({ptype}{' ' + pname if pname else ''})"))
        elif owner and public:
            pieces = split_top(decl)
            ftype, first = type_and_name(pieces[0])
            fields = [first] + [type_and_name("int " + p)[1] for p in pieces[1:]]
            for fname in fields:
                if fname and names_a_pattern(fname):
                    found.append((line, f"{owner}::{fname}", f"holds a pattern ({fname})"))
                elif fname and is_condition(ftype):
                    found.append((line, f"{owner}::{fname}", f"holds a condition ({ftype} {fname})"))
    return found


def edge_errors(root, allowed):
    """The layer's public declarations that take a pattern or a condition,
    and the allowances nothing needs."""
    layer = os.path.join(root, LAYER)
    if not os.path.isdir(layer):
        return []
    headers = {}
    for name in sorted(os.listdir(layer)):
        if name.endswith((".h", ".hpp")):
            with open(os.path.join(layer, name), encoding="utf-8", errors="replace") as f:
                headers[name] = lex(f.read())[0]
    conditions = sql_structs(headers.values())
    errors, used = [], set()
    for name in PUBLIC_HEADERS:
        if name not in headers:
            continue
        for line, decl, what in edge_problems(LAYER + name, headers[name], conditions):
            if decl in allowed:
                used.add(decl)
                continue
            errors.append(
                f"{LAYER}{name}:{line}: {decl} {what}; the layer's public declarations take plain values "
                "(a path, a text, ids, the typed reader rule) and build their SQL themselves"
            )
    for decl in sorted(set(allowed) - used):
        errors.append(f"scripts/check-tables.py: the allowance {decl} is needed by nothing; take it out of ALLOWED")
    return errors


def main(root, allowed=None):
    src = os.path.join(root, "src")
    errors = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel.startswith(LAYER):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                found = names_in(f.read())
            if not found:
                continue
            for line, table, how in found:
                errors.append(f"{rel}:{line}: names {table} {how}; only {LAYER} may (add a store function there)")
    errors += edge_errors(root, ALLOWED if allowed is None else allowed)
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    print(f"tables ok: only {LAYER} names {', '.join(TABLES)}; its public headers take no pattern or condition")
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="The shared tables stay inside the data layer.")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--allow", nargs="*", metavar="NAME", help="the allowed declarations, instead of ALLOWED")
    args = parser.parse_args()
    sys.exit(main(args.root, None if args.allow is None else set(args.allow)))
