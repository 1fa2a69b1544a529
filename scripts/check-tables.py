#!/usr/bin/env python3
"""Checks that only the data layer (src/data/) names the shared tables
(documents, projects, directories).

A file under src/ names one when it passes the name to the table-name
helper (db.table("documents"), tx.table(...), db::GetTableName(...), or
any call whose name ends in "table", "Table" or "TableName"), when one of
its string literals holds SQL over it ("FROM documents", "JOIN
tv_projects", "UPDATE directories", ...), or when it includes the layer's
private header of the names (data/tables.h). Comments do not count.

Usage: check-tables.py [repository root]
"""
import os
import re
import sys

TABLES = ("documents", "projects", "directories")
LAYER = "src/data/"

NAMES = "|".join(TABLES)
# db.table("documents"), db::GetTableName("projects"), and any other helper
# whose name ends in table, Table or TableName (a name handed to a wrapper
# named otherwise is not seen).
HELPER = re.compile(r'\b\w*(?:table|Table|TableName)\s*\(\s*"(' + NAMES + r')"\s*[,)]')
# SQL over a table inside a string literal, with or without a prefix.
SQL = re.compile(r'\b(?:FROM|JOIN|INTO|UPDATE|TABLE)\s+`?(?:\w+_)?(' + NAMES + r')\b`?', re.I)
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
PRIVATE = re.compile(r'^\s*#\s*include\s*"data/tables\.h"', re.M)
SOURCE = (".cpp", ".cc", ".h", ".hpp")


def strip_comments(text):
    """Line and block comments blanked out, string literals kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i : j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def names_in(text):
    """(line, table, how) for every naming of a shared table."""
    code = strip_comments(text)
    found = []
    for n, line in enumerate(code.splitlines(), 1):
        for m in HELPER.finditer(line):
            found.append((n, m.group(1), "through the table-name helper"))
        for lit in LITERAL.finditer(line):
            for m in SQL.finditer(lit.group(1)):
                found.append((n, m.group(1).lower(), "in SQL"))
    for m in PRIVATE.finditer(code):
        found.append((code.count("\n", 0, m.start()) + 1, "tables", "through data/tables.h"))
    return found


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
