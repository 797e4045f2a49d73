#!/usr/bin/env python3
"""Checks the #include graph of the product code against the layer order.

Each product folder is a layer. A file may include headers of its own folder
and of the folders below it; an include of any other folder (an upward or
sideways edge) or a cycle between folders fails the check. The layers come
from the graph the build writes when it is configured (<build>/layers.txt,
from the kq_add_layer calls of the top CMakeLists.txt).

  layercheck.py --graph FILE [--root DIR]          check, exit 1 on an upward edge or cycle
  layercheck.py --graph FILE [--root DIR] --print  print the folder graph with edge counts
  layercheck.py --graph FILE --check-doc DOC       exit 1 when DOC's layer table differs from the graph
  layercheck.py --graph FILE --write-doc DOC       rewrite DOC's layer table from the graph
"""

import argparse
import os
import re
import sys

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import docblock  # noqa: E402  (tools/docblock.py)

# The layers, bottom first: [(folder, [folders it links], [folders it only sees])].
# A folder may include its own headers, those of every folder below it
# through its links (the closure), and those of the folders it sees
# (included, not linked: the one who builds such a source links them).
LAYERS = []


def read_layers(path):
    """Reads the build's layer graph: one layer a line, bottom first,
    "<folder>: <folders it links> [; sees <folders>]"; '#' starts a comment."""
    layers = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, sep, rest = line.partition(":")
            links, _semi, seen = rest.partition(";")
            seen = seen.split()
            if not sep or (seen and seen[0] != "sees"):
                raise ValueError("%s:%d: not a layer line: %s" % (path, number, line))
            layers.append((name.strip(), links.split(), seen[1:]))
    return layers


# Generated or shared headers that live under no source folder of their own
# (by the name they are included with), and the layer they belong to.
GENERATED_HEADERS = {
    "ZEBFieldStructs.h": "fieldstructs",
    "KaviquarnExport.h": "fieldstructs",
    # The user API's interfaces and tables, generated from userapi_se/schema.
    "userapi_se/CQuarnWevoUserApi.h": "userapi_se/schema",
    "userapi_se/CQuarnWevoUserSpi.h": "userapi_se/schema",
    "userapi_se/UserMessageTids.h": "userapi_se/schema",
    "userapi_se/UserMessageTables.h": "userapi_se/schema",
    "userapi_se/UserApiSlots.inc": "userapi_se/schema",
    "userapi_se/FacadeSlots.inc": "userapi_se/schema",
    # The depth-market-data writers, generated from the field schema.
    "userapi_se/md/DepthMarketDataGroups.inc": "userapi_se/md",
    # The built-in key material, generated at build time.
    "userapi_se/EmbeddedKeyLayout.inc": "userapi_se/crypto",
    "userapi_se/HandshakeKeyData.inc": "userapi_se/crypto",
    "userapi_se/SystemInfoKeyData.inc": "userapi_se/terminal",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def rank_of():
    return {name: i for i, (name, _deps, _seen) in enumerate(LAYERS)}


def below():
    """Every folder with the set of folders it may include."""
    linked = {}
    allowed = {}
    for name, deps, seen in LAYERS:
        reach = set()
        for d in deps:
            reach.add(d)
            reach |= linked[d]
        linked[name] = reach
        allowed[name] = reach | set(seen)
    return allowed


def layer_of(path):
    """The deepest layer folder holding path (a '/'-separated path under the
    root), or None. A folder's platform half (win/) belongs to its folder."""
    parts = path.split("/")
    ranks = rank_of()
    for n in range(len(parts), 0, -1):
        name = "/".join(parts[:n])
        if name in ranks:
            return name
    return None


def target_folder(path, own):
    if path in GENERATED_HEADERS:
        return GENERATED_HEADERS[path]
    if "/" in path:
        return layer_of(path.rsplit("/", 1)[0]) or path.split("/", 1)[0]
    return own


def read_graph(root):
    """Returns {(from, to): [(file, include), ...]} over the layer folders."""
    ranks = rank_of()
    edges = {}
    for top in sorted({name.split("/", 1)[0] for name in ranks}):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, _dirs, files in os.walk(base):
            folder = layer_of(os.path.relpath(dirpath, root).replace(os.sep, "/"))
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    to = target_folder(inc, folder)
                    if to == folder or to not in ranks:
                        continue
                    rel = os.path.relpath(path, root)
                    edges.setdefault((folder, to), []).append((rel, inc))
    return edges


def find_cycle(edges):
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def check(edges):
    """Returns the list of problems (empty when the graph keeps the layers)."""
    allowed = below()
    problems = []
    for (a, b), sites in sorted(edges.items()):
        if b not in allowed[a]:
            for rel, inc in sites:
                problems.append("upward include: %s includes \"%s\" (%s -> %s)" % (rel, inc, a, b))
    cycle = find_cycle(edges)
    if cycle:
        problems.append("cycle: " + " -> ".join(cycle))
    return problems


DOC_BEGIN = "<!-- layers: begin"
DOC_END = "<!-- layers: end -->"


def doc_owns(block):
    """What each layer owns, by folder, from the table's rows."""
    owns = {}
    for line in block.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or not cells[0].startswith("`"):
            continue
        for name in re.findall(r"`([^`]+)`", cells[0]):
            owns[name] = " | ".join(cells[2:])
    return owns


def render_doc_table(owns):
    lines = ["| Layer | Builds on | Owns |", "|---|---|---|"]
    for name, deps, seen in LAYERS:
        on = ", ".join(deps) if deps else "nothing"
        if seen:
            on += "; sees " + ", ".join(seen) + " (includes, not links)"
        lines.append("| `%s` | %s | %s |" % (name, on, owns.get(name, "")))
    return "\n".join(lines) + "\n"


def doc_problems(path, write):
    return docblock.check_or_write(
        path, DOC_BEGIN, DOC_END, lambda block: render_doc_table(doc_owns(block)), write, "layer table",
        "the layer table differs from the build's layer graph; rewrite it with "
        "tools/layercheck/layercheck.py --graph <build>/layers.txt --write-doc %s" % path)


def main(argv):
    global LAYERS
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--graph", required=True, help="the build's layer graph (<build>/layers.txt)")
    ap.add_argument("--print", action="store_true", help="print the folder graph with edge counts")
    ap.add_argument("--check-doc", metavar="DOC", help="check DOC's layer table against the graph")
    ap.add_argument("--write-doc", metavar="DOC", help="rewrite DOC's layer table from the graph")
    args = ap.parse_args(argv)
    LAYERS = read_layers(args.graph)
    if args.check_doc or args.write_doc:
        problems = doc_problems(args.check_doc or args.write_doc, args.write_doc is not None)
    else:
        root = os.path.abspath(args.root)
        edges = read_graph(root)
        if args.print:
            for (a, b), sites in sorted(edges.items(), key=lambda e: (rank_of()[e[0][0]], e[0])):
                print("%-24s -> %-24s %4d" % (a, b, len(sites)))
        problems = check(edges)
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
