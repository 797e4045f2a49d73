#!/usr/bin/env python3
"""Checks the #include graph of the product code against the layer order.

Each product folder is a layer. A file may include headers of its own folder
and of folders below it; an include of a folder above (an upward edge) or a
cycle between folders fails the check.

  layercheck.py [--root DIR]            check, exit 1 on an upward edge or cycle
  layercheck.py [--root DIR] --print    print the folder graph with edge counts
"""

import argparse
import os
import re
import sys

# Bottom first. Folders on one line share a rank: none of them may include
# another of the same rank.
LAYERS = [
    ["fieldstructs"],
    ["platform"],
    ["datastruct"],
    ["event"],
    ["network"],
    ["tcpnetwork", "sslnetwork", "socksnetwork", "ptopudpnetwork"],
    ["channelprotocol"],
    ["ptopudpchannelprotocol", "compressprotocol", "xmpprotocol", "wevoprotocol",
     "nsprotocol", "udpmdprotocol"],
    ["sessionfactory"],
    ["fieldcatalogue"],
    ["userapi_se"],
    ["traderapi", "mdapi"],
]

# Folders that only the layers at or above a given rank may include, for the
# generated headers that live under no source folder.
GENERATED_HEADERS = {
    "ZEBFieldStructs.h": "fieldstructs",
    "fieldcatalogue/FieldDescribes.h": "fieldcatalogue",
    "KaviquarnExport.h": "fieldstructs",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def rank_of():
    ranks = {}
    for i, row in enumerate(LAYERS):
        for name in row:
            ranks[name] = i
    return ranks


def target_folder(path, own):
    if path in GENERATED_HEADERS:
        return GENERATED_HEADERS[path]
    if "/" in path:
        head = path.split("/", 1)[0]
        return head
    return own


def read_graph(root):
    """Returns {(from, to): [(file, include), ...]} over the layer folders."""
    ranks = rank_of()
    edges = {}
    for folder in ranks:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, _dirs, files in os.walk(base):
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
    ranks = rank_of()
    problems = []
    for (a, b), sites in sorted(edges.items()):
        if ranks[b] >= ranks[a]:
            for rel, inc in sites:
                problems.append("upward include: %s includes \"%s\" (%s -> %s)" % (rel, inc, a, b))
    cycle = find_cycle(edges)
    if cycle:
        problems.append("cycle: " + " -> ".join(cycle))
    return problems


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--print", action="store_true", help="print the folder graph with edge counts")
    args = ap.parse_args(argv)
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
