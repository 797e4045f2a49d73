#!/usr/bin/env python3
"""Checks or rewrites the simulated trading front's tables in a Markdown document.

The tables are the two that `simfront --help` prints, from the front's own
tables (tools/simfront/SimFrontErrors.h, SimFrontCodes.h): the errors it
refuses with, and what it reads and writes in the members of each structure.
The document holds them as Markdown between two marker comments.

  simfront_doc.py --simfront PROGRAM --check-doc DOC   fail when DOC's tables differ
  simfront_doc.py --simfront PROGRAM --write-doc DOC   rewrite DOC's tables
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import docblock  # noqa: E402  (tools/docblock.py)

DOC_BEGIN = "<!-- simfront tables: begin"
DOC_END = "<!-- simfront tables: end -->"
ERRORS_HEADER = "Refusals carry one of these error identifiers and messages"
CODES_HEADER = "What it reads in requests and writes in answers and returns"


def section(help_text, header):
    """The indented lines after the paragraph that starts with header."""
    lines = help_text.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(header):
            rows = []
            for row in lines[i + 1:]:
                if row.startswith("  "):
                    rows.append(row)
                elif rows or not row:
                    break
            return rows
    raise ValueError("no \"%s\" in the help text" % header)


def parse_errors(help_text):
    """[(id, message, when)] of the error table."""
    errors = []
    for line in section(help_text, ERRORS_HEADER):
        m = re.match(r"^  (\d+) ([^:]+): (.+)$", line)
        if not m:
            raise ValueError("not an error line: %r" % line)
        errors.append(m.groups())
    return errors


def parse_codes(help_text):
    """[(structure, where, members, value, meaning)] of the code table.

    A structure's line ("  CZEBOrderField (OnRtnOrder, OnRspQryOrder)") comes
    before its rows ("    Member 'v': meaning", or without the value).
    """
    rows = []
    structure = where = None
    for line in section(help_text, CODES_HEADER):
        if not line.startswith("    "):
            m = re.match(r"^  (\w+) \((.+)\)$", line)
            if not m:
                raise ValueError("not a structure line: %r" % line)
            structure, where = m.groups()
            continue
        head, sep, meaning = line.strip().partition(": ")
        if not sep or structure is None:
            raise ValueError("not a member line: %r" % line)
        m = re.match(r"^(.*?)(?: ('.'))?$", head)
        rows.append((structure, where, m.group(1), m.group(2) or "", meaning))
    return rows


def names(text):
    return ", ".join("`%s`" % n for n in text.split(", "))


def cell(text):
    return text.replace("|", "\\|")


def render(help_text):
    """The Markdown of both tables (a structure and a member are written on
    their first row only)."""
    out = ["| in | member | value | what the simulated trading front does |", "|---|---|---|---|"]
    last = (None, None)
    for structure, where, members, value, meaning in parse_codes(help_text):
        shown_structure = "`%s` (%s)" % (structure, names(where)) if structure != last[0] else ""
        shown_members = names(members) if (structure, members) != last else ""
        out.append("| %s | %s | %s | %s |" % (shown_structure, shown_members, value, cell(meaning)))
        last = (structure, members)
    out += ["", "| error | message | sent for |", "|---|---|---|"]
    for number, message, when in parse_errors(help_text):
        out.append("| %s | \"%s\" | %s |" % (number, cell(message), cell(when)))
    return "\n".join(out) + "\n"


def doc_problems(path, wanted, write):
    return docblock.check_or_write(
        path, DOC_BEGIN, DOC_END, lambda block: wanted, write, "tables",
        "the simulated front's tables differ from what simfront --help prints; rewrite them with "
        "tools/simfront/simfront_doc.py --simfront <build>/tools/simfront --write-doc %s" % path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--simfront", required=True, help="the simulated trading front program")
    group = ap.add_mutually_exclusive_group(required=True)
    group.add_argument("--check-doc", metavar="DOC", help="check DOC's tables against the program's help")
    group.add_argument("--write-doc", metavar="DOC", help="rewrite DOC's tables from the program's help")
    args = ap.parse_args(argv)
    help_text = subprocess.run([args.simfront, "--help"], check=True, stdout=subprocess.PIPE,
                               universal_newlines=True).stdout
    try:
        wanted = render(help_text)
    except ValueError as e:
        print("%s --help: %s" % (args.simfront, e), file=sys.stderr)
        return 1
    problems = doc_problems(args.check_doc or args.write_doc, wanted, args.write_doc is not None)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
