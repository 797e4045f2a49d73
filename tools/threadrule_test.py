#!/usr/bin/env python3
"""The thread-rule check on small trees of its own: which headers are class
headers, what counts as their rule, which folders are read."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import threadrule  # noqa: E402

RULE = "// Thread: any thread.\n"


class ClassesWithoutRule(unittest.TestCase):
    def test_cases(self):
        # (header text, the classes reported)
        cases = [
            ("class CFoo\n{\n};\n", ["CFoo"]),
            ("class CFoo : public CBar\n{\n};\n", ["CFoo"]),
            ("template <class T>\nclass CFoo final : public T\n{\n};\n", ["CFoo"]),
            ("class CFoo { int m; };\n", ["CFoo"]),
            ("class CFoo\n{\n};\nclass CBar\n{\n};\n", ["CFoo", "CBar"]),
            (RULE + "class CFoo\n{\n};\n", []),
            ("class CFoo\n{\n    " + RULE + "};\n", []),
            # Each class has a rule of its own: above it (after the class
            # before) or in its body; one after the last body is nobody's.
            (RULE + "class CFoo\n{\n};\nclass CBar\n{\n};\n", ["CBar"]),
            ("class CFoo\n{\n};\n" + RULE + "class CBar\n{\n};\n", ["CFoo"]),
            (RULE + "class CFoo\n{\n};\n" + RULE + "class CBar\n{\n};\n", []),
            ("class CFoo\n{\n    " + RULE + "};\nclass CBar\n{\n    " + RULE + "};\n", []),
            ("class CFoo\n{\n};\n" + RULE, ["CFoo"]),
            # Namespace scope counts, in a namespace too.
            ("namespace n\n{\nclass CFoo\n{\n};\n}\n", ["CFoo"]),
            ("namespace n {\n    " + RULE + "    class CFoo\n    {\n    };\n}\n", []),
            ("extern \"C\" {\nclass CFoo\n{\n};\n}\n", ["CFoo"]),
            ("template <template <class> class T>\nclass alignas(64) CFoo final : public T<int>\n{\n};\n", ["CFoo"]),
            # A struct with a member function of its own is a class.
            ("struct TKey\n{\n    bool operator()(int a) const { return a > 0; }\n};\n", ["TKey"]),
            ("struct TSet\n{\n    int n;\n    bool Has(int id) const;\n};\n", ["TSet"]),
            ("template <int N>\nstruct TTables\n{\n    int m[N] = {};\n    constexpr explicit TTables(int x)\n    {\n    }\n};\n",
             ["TTables"]),
            (RULE + "struct TSet\n{\n    bool Has(int id) const;\n};\n", []),
            # Not classes of this header: declarations, plain data, classes
            # nested in a class or defined in a function, enumerations,
            # prose, literals, the preprocessor's lines.
            ("class CFoo;\nclass CBar; // used by pointer\n", []),
            ("struct TFoo\n{\n    int m;\n};\n", []),
            # (Data only: initialisers, pointers to functions, function
            # types as template arguments, sizes, alignment, nested helpers.)
            ("struct TFoo\n{\n    int m = Default(3);\n    void (*pfnDone)(int);\n"
             "    std::function<void(int)> onDone;\n    char buf[sizeof(long)];\n    alignas(16) char block[16];\n"
             "    struct TInner\n    {\n        void Run();\n    };\n};\n", []),
            (RULE + "class CFoo\n{\n    class CInner\n    {\n    };\n    struct TInner\n    {\n    };\n};\n", []),
            ("inline int f()\n{\n    class CLocal\n    {\n    };\n    return 0;\n}\n", []),
            ("enum class EFoo : int\n{\n    One,\n};\n", []),
            ("// class CFoo does this\n", []),
            ("/* class CFoo\n{\n}; */\nconst char* s = \"class CFoo {\";\nchar c = '{';\n", []),
            ("#define KQ_OPEN {\nclass CFoo\n{\n};\n", ["CFoo"]),
            # A rule must say something, and be a comment line of its own.
            ("// Thread:\nclass CFoo\n{\n};\n", ["CFoo"]),
            ("int x; // Thread: any\nclass CFoo\n{\n};\n", ["CFoo"]),
            ("// thread: any thread\nclass CFoo\n{\n};\n", ["CFoo"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(threadrule.classes_without_rule(text), expected)


class Tree(unittest.TestCase):
    def write(self, root, path, text):
        path = os.path.join(root, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def run_check(self, root, *args):
        return subprocess.run([sys.executable, os.path.join(HERE, "threadrule.py"), "--root", root, *args],
                              capture_output=True, text=True)

    def test_folders(self):
        with tempfile.TemporaryDirectory() as root:
            self.write(root, "datastruct/CGood.h", RULE + "class CGood\n{\n};\n")
            self.write(root, "network/deep/CBad.h", "class CBad\n{\n};\n")
            self.write(root, "network/CBad.cpp", "class CNotAHeader\n{\n};\n")
            # Read by no check: the tests, a build tree, a hidden folder, a skipped one.
            self.write(root, "tests/support/CTest.h", "class CTest\n{\n};\n")
            self.write(root, "build-x/CMakeCache.txt", "")
            self.write(root, "build-x/generated/CGen.h", "class CGen\n{\n};\n")
            self.write(root, ".git/CHidden.h", "class CHidden\n{\n};\n")
            self.write(root, "tools/other/COther.h", "class COther\n{\n};\n")
            result = self.run_check(root, "--skip", "tools/other")
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertEqual(result.stdout.splitlines()[1:], ["  " + os.path.join("network", "deep", "CBad.h") + " (CBad)"])

            self.write(root, "network/deep/CBad.h", RULE + "class CBad\n{\n};\n")
            result = self.run_check(root, "--skip", "tools/other")
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertEqual(result.stdout, "2 class headers, each with its thread rule\n")
            # Without the skip, the skipped folder's header is read.
            self.assertEqual(self.run_check(root).returncode, 1)

    def test_one_rule_for_two_classes(self):
        with tempfile.TemporaryDirectory() as root:
            self.write(root, "event/CPair.h", RULE + "class CFirst\n{\n};\n\nclass CSecond\n{\n};\n")
            result = self.run_check(root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertEqual(result.stdout.splitlines()[1:], ["  " + os.path.join("event", "CPair.h") + " (CSecond)"])
            self.write(root, "event/CPair.h", RULE + "class CFirst\n{\n};\n\n" + RULE + "class CSecond\n{\n};\n")
            self.assertEqual(self.run_check(root).returncode, 0)


if __name__ == "__main__":
    unittest.main()
