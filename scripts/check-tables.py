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

Usage: check-tables.py [repository root]
"""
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


def main(root):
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
    if errors:
        print("\n".join(errors), file=sys.stderr)
        return 1
    print(f"tables ok: only {LAYER} names {', '.join(TABLES)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
