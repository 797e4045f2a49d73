#!/usr/bin/env python3
"""The include-graph check on small source trees of its own."""

import io
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layercheck  # noqa: E402

# The build's layer graph: the ctest names it; by hand, the one of build/.
GRAPH = os.environ.get("KQ_LAYER_GRAPH") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "layers.txt")


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class LayerCheckTest(unittest.TestCase):
    def run_check(self, files, *args):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, files)
            out, err = io.StringIO(), io.StringIO()
            with redirect_stdout(out), redirect_stderr(err):
                rc = layercheck.main(["--root", root, "--graph", GRAPH] + list(args))
            return rc, out.getvalue(), err.getvalue()

    def test_cases(self):
        cases = [
            # (name, files, passes, text in the report)
            ("downward and own-folder includes",
             {"event/A.cpp": '#include "event/A.h"\n#include "datastruct/B.h"\n#include "platform/C.h"\n',
              "userapi_se/U.cpp": '#include "wevoprotocol/W.h"\n#include "ZEBFieldStructs.h"\n#include <vector>\n'},
             True, ""),
            ("upward include",
             {"datastruct/A.cpp": '#include "event/CReactor.h"\n'},
             False, 'datastruct/A.cpp includes "event/CReactor.h" (datastruct -> event)'),
            ("sideways include between transports",
             {"sslnetwork/S.h": '#include "socksnetwork/CSocksClient.h"\n'},
             False, "(sslnetwork -> socksnetwork)"),
            ("the structures header below the framework",
             {"udpmdprotocol/P.cpp": '#include "ZEBFieldStructs.h"\n'},
             True, ""),
            ("a lower layer on the generated user API",
             {"udpmdprotocol/P.cpp": '#include "userapi_se/CQuarnWevoUserApi.h"\n'},
             False, "(udpmdprotocol -> userapi_se/schema)"),
            ("the user API's concerns: engine on market data, terminal on crypto, generated interfaces and keys",
             {"userapi_se/E.cpp": '#include "userapi_se/md/CStorage.h"\n#include "userapi_se/crypto/CKAES.h"\n',
              "userapi_se/terminal/T.cpp": '#include "userapi_se/crypto/KeyCrypto.h"\n'
                                           '#include "userapi_se/netif/NetInterfaceWalk.h"\n'
                                           '#include "userapi_se/SystemInfoKeyData.inc"\n',
              "userapi_se/md/M.cpp": '#include "userapi_se/CQuarnWevoUserSpi.h"\n#include "udpmdprotocol/P.h"\n',
              "userapi_se/crypto/win/K.cpp": '#include "userapi_se/crypto/KeyCrypto.h"\n'
                                             '#include "userapi_se/EmbeddedKeyLayout.inc"\n'},
             True, ""),
            ("a concern on the engine above it",
             {"userapi_se/md/M.cpp": '#include "userapi_se/CQuarnWevoUserApiImplBase.h"\n'},
             False, 'userapi_se/md/M.cpp includes "userapi_se/CQuarnWevoUserApiImplBase.h" (userapi_se/md -> userapi_se)'),
            ("a concern on the generated engine header",
             {"userapi_se/md/M.cpp": '#include "userapi_se/CQuarnWevoUserApiImpl.h"\n'},
             False, "(userapi_se/md -> userapi_se)"),
            ("sideways between concerns",
             {"userapi_se/md/M.h": '#include "userapi_se/terminal/SystemInfo.h"\n'},
             False, "(userapi_se/md -> userapi_se/terminal)"),
            ("the engine on the trader-only terminal information",
             {"userapi_se/E.cpp": '#include "userapi_se/terminal/SystemInfo.h"\n'},
             False, "(userapi_se -> userapi_se/terminal)"),
            ("a platform half belongs to its concern",
             {"userapi_se/crypto/win/K.cpp": '#include "userapi_se/md/CStorage.h"\n'},
             False, "(userapi_se/crypto -> userapi_se/md)"),
            ("the market-data facade on the terminal information",
             {"mdapi/A.cpp": '#include "userapi_se/terminal/SystemInfo.h"\n'},
             False, "(mdapi -> userapi_se/terminal)"),
            ("cycle",
             {"network/N.cpp": '#include "channelprotocol/CSession.h"\n',
              "channelprotocol/C.cpp": '#include "network/CChannel.h"\n'},
             False, "cycle: channelprotocol -> network -> channelprotocol"),
        ]
        for name, files, passes, text in cases:
            with self.subTest(name):
                rc, _out, err = self.run_check(files)
                self.assertEqual(rc == 0, passes, err)
                self.assertIn(text, err)

    def test_print_counts_edges_per_folder(self):
        rc, out, _err = self.run_check(
            {"event/A.cpp": '#include "datastruct/B.h"\n#include "datastruct/C.h"\n',
             "event/A.h": '#include "platform/P.h"\n'}, "--print")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"event\s+-> datastruct\s+2\n")
        self.assertRegex(out, r"event\s+-> platform\s+1\n")

    def test_print_names_the_concerns_of_a_folder(self):
        rc, out, _err = self.run_check(
            {"userapi_se/md/M.cpp": '#include "userapi_se/netif/N.h"\n',
             "userapi_se/md/win/W.cpp": '#include "userapi_se/netif/N.h"\n',
             "userapi_se/E.cpp": '#include "userapi_se/md/M.h"\n#include "userapi_se/E.h"\n'}, "--print")
        self.assertEqual(rc, 0)
        self.assertRegex(out, r"userapi_se/md\s+-> userapi_se/netif\s+2\n")
        self.assertRegex(out, r"userapi_se\s+-> userapi_se/md\s+1\n")
        self.assertNotIn("userapi_se               -> userapi_se ", out)


class LayerGraphTest(unittest.TestCase):
    """The graph file and the document's table on a small graph of their own."""

    GRAPH = ("# comment\n"
             "low:\n"
             "mid: low\n"
             "tls: low\n"
             "top: mid ; sees tls\n"
             "app: top\n")

    def run_main(self, root, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            rc = layercheck.main(["--root", root, "--graph", os.path.join(root, "layers.txt")] + list(args))
        return rc, err.getvalue()

    def test_seen_folders_are_included_not_passed_up(self):
        cases = [
            ("a seen folder from the layer that sees it", {"top/T.cpp": '#include "tls/S.h"\n'}, True),
            ("through the links", {"app/A.cpp": '#include "low/L.h"\n'}, True),
            ("a seen folder from above", {"app/A.cpp": '#include "tls/S.h"\n'}, False),
            ("a folder not in the graph's closure", {"mid/M.cpp": '#include "tls/S.h"\n'}, False),
        ]
        for name, files, passes in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(files, **{"layers.txt": self.GRAPH}))
                rc, err = self.run_main(root)
                self.assertEqual(rc == 0, passes, err)

    def test_a_malformed_graph_line_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"layers.txt": "top: mid ; links tls\n"})
            with self.assertRaises(ValueError):
                self.run_main(root)

    def test_document_table_is_checked_and_rewritten(self):
        doc = ("# Doc\n\n<!-- layers: begin -->\n"
               "| Layer | Builds on | Owns |\n|---|---|---|\n"
               "| `low` | nothing | the bottom |\n| `mid` | nothing | the middle |\n"
               "<!-- layers: end -->\n\nAfter.\n")
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {"layers.txt": self.GRAPH, "doc.md": doc})
            rc, err = self.run_main(root, "--check-doc", os.path.join(root, "doc.md"))
            self.assertEqual(rc, 1)
            self.assertIn("--write-doc", err)
            self.assertEqual(self.run_main(root, "--write-doc", os.path.join(root, "doc.md"))[0], 0)
            self.assertEqual(self.run_main(root, "--check-doc", os.path.join(root, "doc.md")), (0, ""))
            with open(os.path.join(root, "doc.md")) as f:
                text = f.read()
            self.assertIn("| `mid` | low | the middle |\n", text)
            self.assertIn("| `top` | mid; sees tls (includes, not links) |  |\n", text)
            self.assertTrue(text.endswith("<!-- layers: end -->\n\nAfter.\n"))


if __name__ == "__main__":
    unittest.main()
