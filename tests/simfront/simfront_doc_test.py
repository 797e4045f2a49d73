#!/usr/bin/env python3
"""The simulated front's tables in a document: checked against the program's
help, rewritten from it, and a help text that is not the expected one is
refused with a message."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
TOOL = os.path.join(ROOT, 'tools', 'simfront', 'simfront_doc.py')

HELP = """usage: simfront ...

Refusals carry one of these error identifiers and messages (sent for):
  3 invalid user or password: a login of an unknown user
  30 unsupported order price type: an order whose price type is not a | limit

What it reads in requests and writes in answers and returns, by structure
(where an application meets it), member and value:
  CZEBInputOrderField (ReqInputOrder)
    Direction '0': buy: fills at once
    Direction '1': sell
    Direction: any other value is refused
    MinVolume, StopPrice: not read
  CZEBOrderField (OnRtnOrder, OnRspQryOrder)
    Direction: the order's
"""

TABLES = """| in | member | value | what the simulated trading front does |
|---|---|---|---|
| `CZEBInputOrderField` (`ReqInputOrder`) | `Direction` | '0' | buy: fills at once |
|  |  | '1' | sell |
|  |  |  | any other value is refused |
|  | `MinVolume`, `StopPrice` |  | not read |
| `CZEBOrderField` (`OnRtnOrder`, `OnRspQryOrder`) | `Direction` |  | the order's |

| error | message | sent for |
|---|---|---|
| 3 | "invalid user or password" | a login of an unknown user |
| 30 | "unsupported order price type" | an order whose price type is not a \\| limit |
"""

BEGIN = "<!-- simfront tables: begin (how to rewrite) -->\n"
END = "<!-- simfront tables: end -->\n"


class SimfrontDocTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def read(self, path):
        with open(path, encoding='utf-8') as f:
            return f.read()

    def run_tool(self, help_text, mode, doc):
        # A stand-in for the program: prints the help text.
        self.write('help.txt', help_text)
        program = self.write('simfront', '#!/bin/sh\ncat "$(dirname "$0")/help.txt"\n')
        os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
        return subprocess.run([sys.executable, TOOL, '--simfront', program, mode, doc], capture_output=True,
                              text=True)

    def test_tables_are_checked_and_rewritten(self):
        doc = self.write('api.md', "# Api\n\nBefore.\n\n" + BEGIN + "| old | table |\n" + END + "\nAfter.\n")
        checked = self.run_tool(HELP, '--check-doc', doc)
        self.assertEqual(checked.returncode, 1)
        self.assertIn('--write-doc ' + doc, checked.stderr)
        self.assertEqual(self.run_tool(HELP, '--write-doc', doc).returncode, 0)
        self.assertEqual(self.read(doc), "# Api\n\nBefore.\n\n" + BEGIN + TABLES + END + "\nAfter.\n")
        checked = self.run_tool(HELP, '--check-doc', doc)
        self.assertEqual((checked.returncode, checked.stderr), (0, ''))

    def test_what_cannot_be_read_is_refused_with_a_message(self):
        with_tables = "# Api\n" + BEGIN + TABLES + END
        cases = [
            ("no markers in the document", HELP, "# Api\n\nno tables here\n", "no tables between"),
            ("no code table in the help", HELP.split("What it reads")[0], with_tables, "no \"What it reads"),
            ("a member line before any structure", HELP.replace("  CZEBInputOrderField (ReqInputOrder)\n", ""),
             with_tables, "not a member line"),
            ("an error line without its reason", HELP.replace(": a login of an unknown user", ""), with_tables,
             "not an error line"),
        ]
        for name, help_text, doc_text, message in cases:
            with self.subTest(name):
                doc = self.write('api.md', doc_text)
                result = self.run_tool(help_text, '--check-doc', doc)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn('Traceback', result.stderr)
                self.assertEqual(self.read(doc), doc_text)


if __name__ == '__main__':
    unittest.main()
