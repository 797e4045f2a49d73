#!/usr/bin/env python3
"""Checks that every class a header defines states its thread rule.

A class here is a class definition with its body ("class NAME ... { }") at
namespace scope, or a "struct" one whose body declares a member function
(a constructor, an operator...): not a declaration without a body, not a
class nested in another or defined in a function, not an "enum class", and
not a structure of plain data (whose holder's rule covers it). A header
that defines one is a class header. The thread rule is a comment line
"// Thread: ..." (docs/architecture.md, conventions); each class has its
own: one between the end of the body of the class before it (or the top
of the header) and the end of its own body, so above the class or in it.

  threadrule.py [--root DIR] [--skip FOLDER]...   exit 1 naming each class header without one

Every header under DIR is read except those of tests/, of build trees
(a folder holding CMakeCache.txt) and of hidden folders.
"""

import argparse
import os
import re
import sys

RULE_LINE = re.compile(r"^\s*// Thread: \S")

# The head of a block (the code from the statement before it to its "{")
# that defines a class: "class NAME" or "struct NAME", after a template
# head, with attributes or a macro before the name, "final", base classes.
CLASS_HEAD = re.compile(
    r"^(?:template\s*<.*>\s*)?(class|struct)\s+"
    r"(?:(?:alignas\s*\([^()]*\)|\[\[.*?\]\]|\w+)\s+)*?"
    r"(\w+)\s*(?:final\s*)?(?::.*)?$", re.DOTALL)
# A member function's declaration in a statement of a body (its template
# arguments and any "= value" taken away): a name, then "(" not opening a
# pointer to a function ("void (*pf)(int)").
FUNCTION_DECLARATION = re.compile(r"(\w|operator\s*\(\s*\))\s*\((?!\s*\*)")
# A block whose content is at namespace scope still.
NAMESPACE_HEAD = re.compile(r"^(?:inline\s+)?namespace\b[\w:\s]*$|^extern\s*\"\s*\"$")


def blank_code(text):
    """The text with its comments, literals and preprocessor lines made
    spaces (the lines kept), so that its braces and words are code."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
        elif line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text.startswith("\\\n", i):
                    out.append(" \n")
                    i += 2
                else:
                    out.append(" ")
                    i += 1
        elif c == "\n":
            line_start = True
            out.append(c)
            i += 1
        elif text.startswith("//", i):
            line_start = False
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            line_start = False
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i and text[i - 1].isalnum())):
            # A string or character literal (a quote after a digit is a
            # digit separator); its quotes are kept.
            line_start = False
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + text[j - 1])
            i = j
        else:
            line_start = False
            out.append(c)
            i += 1
    return "".join(out)


def declares_a_function(body):
    """Whether the code of a body (blanked: blank_code) declares a member
    function of its own, not counting those of the classes it nests."""
    depth = 0
    own = []
    for c in body:
        if c == "{":
            depth += 1
            own.append(";")  # an inline function's body ends its declaration
        elif c == "}":
            depth -= 1
        elif depth == 0:
            own.append(c)
    for statement in "".join(own).split(";"):
        statement = statement.split("=", 1)[0]
        statement = re.sub(r"\b(alignas|alignof|decltype|sizeof|__attribute__)\s*\((?:[^()]|\([^()]*\))*\)", " ", statement)
        while True:
            plain = re.sub(r"<[^<>]*>", " ", statement)
            if plain == statement:
                break
            statement = plain
        if FUNCTION_DECLARATION.search(statement):
            return True
    return False


def class_definitions(text):
    """The classes a header's text defines at namespace scope, in order, as
    (name, the line of the closing brace of its body; from 1). A
    declaration without a body, a class nested in another, one defined in a
    function, an "enum class" and a "struct" of plain data are not among
    them."""
    code = blank_code(text)
    found = []
    scopes = []  # per open brace: "namespace", "class" or "other"
    head_start = 0
    opened = []  # per open brace: (keyword, name, where its body starts) of a class at namespace scope
    for i, c in enumerate(code):
        if c == "{":
            head = " ".join(code[head_start:i].split())
            kind = "other"
            if NAMESPACE_HEAD.match(head):
                kind = "namespace"
            elif CLASS_HEAD.match(head):
                kind = "class"
            at_namespace_scope = all(scope == "namespace" for scope in scopes)
            scopes.append(kind)
            opened.append(CLASS_HEAD.match(head).groups() + (i + 1,) if kind == "class" and at_namespace_scope else None)
            head_start = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
                entry = opened.pop()
                if entry and (entry[0] == "class" or declares_a_function(code[entry[2]:i])):
                    found.append((entry[1], code.count("\n", 0, i) + 1))
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return found


def classes_without_rule(text):
    """The names of the classes a header's text defines at namespace scope
    that have no thread rule of their own: a rule line after the body of
    the class before (or from the top of the header) up to the end of the
    class's own body."""
    rules = [number for number, line in enumerate(text.splitlines(), 1) if RULE_LINE.match(line)]
    missing = []
    after = 0
    for name, end in class_definitions(text):
        if not any(after < number <= end for number in rules):
            missing.append(name)
        after = end
    return missing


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
        if not class_definitions(text):
            continue
        count += 1
        names = classes_without_rule(text)
        if names:
            missing.append("%s (%s)" % (header, ", ".join(names)))
    if missing:
        print("class headers with a class without its thread rule (a line \"// Thread: ...\"):")
        for line in missing:
            print("  " + line)
        return 1
    print("%d class headers, each with its thread rule" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
