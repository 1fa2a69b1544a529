#!/usr/bin/env python3
"""Checks the include edges between the folders under src/ against the
allow-list in docs/ARCHITECTURE.md (the fenced block marked `layers`).

Each line of the block names a folder, a colon and the folders it may
include from. The check fails on an include edge the list does not allow,
on a folder the list does not name, on an allowance no include uses (so the
list shrinks as code moves), and on a cycle in the list itself (so the
folders form layers). Usage: check-layers.py [repository root]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]+"', re.M)


def read_allow_list(doc_path):
    with open(doc_path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^```layers\n(.*?)^```", text, re.M | re.S)
    if not m:
        sys.exit(f"{doc_path}: no ```layers block")
    allowed = {}
    for n, line in enumerate(m.group(1).splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if ":" not in line:
            sys.exit(f"{doc_path}: layers line {n} has no colon: {line!r}")
        folder, deps = line.split(":", 1)
        folder = folder.strip()
        if folder in allowed:
            sys.exit(f"{doc_path}: folder {folder} listed twice")
        allowed[folder] = set(deps.split())
    return allowed


def include_edges(src_root):
    edges = {}
    for folder in sorted(os.listdir(src_root)):
        path = os.path.join(src_root, folder)
        if not os.path.isdir(path):
            continue
        found = edges.setdefault(folder, {})
        for dirpath, _, files in os.walk(path):
            for name in files:
                if not name.endswith((".h", ".cpp", ".hpp", ".cc")):
                    continue
                file_path = os.path.join(dirpath, name)
                with open(file_path, encoding="utf-8", errors="replace") as f:
                    for target in INCLUDE.findall(f.read()):
                        if target != folder and os.path.isdir(os.path.join(src_root, target)):
                            found.setdefault(target, os.path.relpath(file_path, os.path.dirname(src_root)))
    return edges


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt)
                if cycle:
                    return cycle
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node)
            if cycle:
                return cycle
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    root = os.path.abspath(root)
    allowed = read_allow_list(os.path.join(root, "docs", "ARCHITECTURE.md"))
    edges = include_edges(os.path.join(root, "src"))
    problems = []
    for folder in sorted(edges):
        if folder not in allowed:
            problems.append(f"src/{folder} is not in the layers list of docs/ARCHITECTURE.md")
            continue
        for target, where in sorted(edges[folder].items()):
            if target not in allowed[folder]:
                problems.append(f"{folder} -> {target} is not allowed ({where})")
    for folder, deps in sorted(allowed.items()):
        for dep in sorted(deps):
            if dep not in allowed:
                problems.append(f"layers list: {folder} names {dep}, which has no line of its own")
            elif dep not in edges.get(folder, {}):
                problems.append(f"layers list: {folder} may include {dep}, but no file under src/{folder} does")
    cycle = find_cycle(allowed)
    if cycle:
        problems.append("layers list has a cycle: " + " -> ".join(cycle))
    cycle = find_cycle({f: set(t) for f, t in edges.items()})
    if cycle:
        problems.append("includes form a cycle: " + " -> ".join(cycle))
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"layers ok: {sum(len(t) for t in edges.values())} include edges between {len(edges)} folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
