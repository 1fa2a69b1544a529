#!/usr/bin/env python3
"""Checks that every header under src/ and tests/ compiles on its own.

The build reads the common standard and third-party headers from a
precompiled header and compiles the test sources in batches, so a header
that forgets an include still builds there. Here each header is compiled
alone (with -fsyntax-only, included twice so its include guard is tested
too), with the flags of a source of its own folder as the build's
compile_commands.json has them, minus the precompiled header.

Usage: check-headers.py <build dir> [header...]
(the headers relative to the repository root; every header by default)
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TOPS = ("src", "tests")
HEADER_EXTS = (".h", ".hpp")

# Flags dropped with the value that follows them, and alone.
DROP_WITH_VALUE = {"-o", "-MT", "-MF", "-MQ", "-include", "-x"}
DROP = {"-c", "-MD", "-MMD", "-Winvalid-pch", "-fpch-preprocess"}


def owner(path, build):
    """The folder of the tree a compiled file belongs to (src/docs,
    tests/docs), for a source or a file the build generated."""
    for base in (ROOT, build):
        rel = os.path.relpath(path, base)
        parts = rel.split(os.sep)
        if len(parts) >= 3 and parts[0] in TOPS and parts[1] != "CMakeFiles":
            return parts[0] + "/" + parts[1]
    return None


def header_flags(command, directory, source):
    """The compiler and its flags without the source, the output, the
    dependency file and the precompiled header."""
    args = shlex.split(command)
    compiler, out, i = args[0], [], 1
    while i < len(args):
        a = args[i]
        if a in DROP_WITH_VALUE:
            i += 2
            continue
        if a not in DROP and os.path.join(directory, a) != source:
            out.append(a)
        i += 1
    return [compiler] + out


def load_commands(build):
    path = os.path.join(build, "compile_commands.json")
    try:
        with open(path, encoding="utf-8") as f:
            entries = json.load(f)
    except OSError as e:
        sys.exit(f"check-headers: {e} (configure the build first)")
    by_folder, by_top = {}, {}
    for e in entries:
        source = os.path.join(e["directory"], e["file"])
        folder = owner(source, build)
        if not folder:
            continue
        stem = os.path.splitext(os.path.basename(e["file"]))[0]
        cmd = (header_flags(e["command"], e["directory"], source), e["directory"])
        by_folder.setdefault(folder, {}).setdefault(stem, cmd)
        by_top.setdefault(folder.split("/")[0], cmd)
    return by_folder, by_top


def all_headers():
    found = []
    for top in TOPS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, top)):
            for name in files:
                if name.endswith(HEADER_EXTS):
                    found.append(os.path.relpath(os.path.join(dirpath, name), ROOT))
    return sorted(found)


def command_for(header, by_folder, by_top):
    top, folder = header.split("/")[:2]
    stem = os.path.splitext(os.path.basename(header))[0]
    sources = by_folder.get(f"{top}/{folder}")
    if sources:
        return sources.get(stem) or next(iter(sources.values()))
    return by_top.get(top)


def check(header, by_folder, by_top):
    found = command_for(header, by_folder, by_top)
    if not found:
        return header, f"no compile command for a source under {os.path.dirname(header)}"
    flags, directory = found
    # By its full path: a test header may be included by its name alone,
    # next to the sources that use it.
    path = os.path.join(ROOT, header)
    text = f'#include "{path}"\n#include "{path}"\n'
    run = subprocess.run(flags + ["-fsyntax-only", "-x", "c++", "-"], input=text, cwd=directory,
                         capture_output=True, text=True)
    if run.returncode != 0:
        return header, (run.stdout + run.stderr).strip()
    return header, None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    build = os.path.abspath(sys.argv[1])
    by_folder, by_top = load_commands(build)
    headers = sys.argv[2:] or all_headers()
    # A build without the tests compiles none of their sources: their
    # headers have no flags to be checked with.
    skipped = [h for h in headers if h.split("/")[0] not in by_top]
    headers = [h for h in headers if h not in skipped]
    for top in sorted({h.split("/")[0] for h in skipped}):
        print(f"check-headers: the build compiles nothing under {top}/; its headers are not checked")
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        for header, problem in pool.map(lambda h: check(h, by_folder, by_top), headers):
            if problem:
                failed.append(header)
                print(f"{header} does not compile on its own:\n{problem}\n", flush=True)
    if failed:
        print(f"check-headers: {len(failed)} of {len(headers)} headers do not compile on their own:")
        for h in failed:
            print(f"  {h}")
        return 1
    print(f"check-headers: all {len(headers)} headers compile on their own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
