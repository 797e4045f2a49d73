#!/usr/bin/env python3
"""Checks that every class header states its thread rule.

A class header is a header (.h) that defines a class at the top level: a
line starting with "class NAME" that is not a forward declaration (a
structure of plain data, "struct", is not a class here, nor is a class
nested in another). Its thread rule is a comment line "// Thread: ..."
anywhere in the header (docs/architecture.md, conventions).

  threadrule.py [--root DIR] [--skip FOLDER]...   exit 1 naming each class header without one

Every header under DIR is read except those of tests/, of build trees
(a folder holding CMakeCache.txt) and of hidden folders.
"""

import argparse
import os
import re
import sys

# (A ';' before any '{' makes the line a declaration.)
CLASS_LINE = re.compile(r"^class\s+(\w+)\b(?![^{]*;)")
RULE_LINE = re.compile(r"^\s*// Thread: \S")


def classes_without_rule(text):
    """The names of the top-level classes of a header's text when it has
    no thread rule, else []."""
    if any(RULE_LINE.match(line) for line in text.splitlines()):
        return []
    return [m.group(1) for m in map(CLASS_LINE.match, text.splitlines()) if m]


def headers(root, skip):
    skip = {os.path.normpath(folder) for folder in skip}
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        kept = []
        for sub in sorted(subfolders):
            path = os.path.normpath(os.path.join(relative, sub))
            if sub.startswith(".") or path == "tests" or path in skip:
                continue
            if os.path.exists(os.path.join(folder, sub, "CMakeCache.txt")):
                continue
            kept.append(sub)
        subfolders[:] = kept
        for name in sorted(files):
            if name.endswith(".h"):
                yield os.path.normpath(os.path.join(relative, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--skip", action="append", default=[], help="a folder (from the root) left out")
    args = parser.parse_args()
    missing = []
    count = 0
    for header in headers(args.root, args.skip):
        with open(os.path.join(args.root, header), encoding="utf-8", errors="replace") as f:
            text = f.read()
        if not any(CLASS_LINE.match(line) for line in text.splitlines()):
            continue
        count += 1
        names = classes_without_rule(text)
        if names:
            missing.append("%s (%s)" % (header, ", ".join(names)))
    if missing:
        print("class headers without a thread rule (a line \"// Thread: ...\"):")
        for line in missing:
            print("  " + line)
        return 1
    print("%d class headers, each with its thread rule" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
