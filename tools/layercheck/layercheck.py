#!/usr/bin/env python3
"""Checks the #include graph of the product code against the layer order.

Each product folder is a layer. A file may include headers of its own folder
and of the folders below it; an include of any other folder (an upward or
sideways edge) or a cycle between folders fails the check.

  layercheck.py [--root DIR]            check, exit 1 on an upward edge or cycle
  layercheck.py [--root DIR] --print    print the folder graph with edge counts
"""

import argparse
import os
import re
import sys

# Each folder with the folders it builds on directly, bottom first. A folder
# may include its own headers and those of every folder below it (the
# closure of this table); anything else is an upward or sideways edge.
LAYERS = [
    ("fieldstructs", []),
    ("platform", []),
    ("datastruct", ["platform"]),
    ("fieldcatalogue", ["datastruct", "fieldstructs"]),
    ("event", ["datastruct"]),
    ("network", ["event"]),
    ("tcpnetwork", ["network"]),
    ("sslnetwork", ["tcpnetwork"]),
    ("socksnetwork", ["tcpnetwork"]),
    ("ptopudpnetwork", ["network"]),
    ("channelprotocol", ["network"]),
    ("ptopudpchannelprotocol", ["channelprotocol", "ptopudpnetwork"]),
    ("compressprotocol", ["channelprotocol"]),
    ("xmpprotocol", ["channelprotocol"]),
    ("wevoprotocol", ["compressprotocol", "xmpprotocol", "fieldcatalogue"]),
    ("nsprotocol", ["channelprotocol"]),
    ("udpmdprotocol", ["ptopudpchannelprotocol", "fieldstructs"]),
    # The user API by concern: the generated interfaces, the machine's
    # network interfaces, crypto and keys, the terminal information, the
    # market data, and the engine (the folder's top) over them.
    ("userapi_se/schema", ["fieldcatalogue"]),
    ("userapi_se/netif", ["platform"]),
    ("userapi_se/crypto", ["datastruct"]),
    ("userapi_se/terminal", ["userapi_se/crypto", "userapi_se/netif"]),
    ("userapi_se/md", ["userapi_se/netif", "userapi_se/schema", "udpmdprotocol", "wevoprotocol"]),
    ("userapi_se", ["userapi_se/md", "userapi_se/crypto", "wevoprotocol", "nsprotocol", "udpmdprotocol",
                    "tcpnetwork", "sslnetwork", "socksnetwork", "fieldcatalogue"]),
    ("traderapi", ["userapi_se", "userapi_se/terminal"]),
    ("mdapi", ["userapi_se"]),
]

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
    # The built-in key material, generated at build time.
    "userapi_se/EmbeddedKeyLayout.inc": "userapi_se/crypto",
    "userapi_se/HandshakeKeyData.inc": "userapi_se/crypto",
    "userapi_se/SystemInfoKeyData.inc": "userapi_se/terminal",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def rank_of():
    return {name: i for i, (name, _deps) in enumerate(LAYERS)}


def below():
    """Every folder with the set of folders it may include."""
    allowed = {}
    for name, deps in LAYERS:
        reach = set()
        for d in deps:
            reach.add(d)
            reach |= allowed[d]
        allowed[name] = reach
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
