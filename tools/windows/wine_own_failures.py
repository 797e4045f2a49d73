#!/usr/bin/env python3
"""Sorts the failures of one ctest run of the Windows tests under Wine.

The Windows test stage runs every test once, as the Linux stages do. A
failed test is given a second run only when its failure has the signature
of Wine itself rather than of the code under test:

  - the test ran into its time limit after GoogleTest printed its
    "[  PASSED  ]" line and no "[  FAILED  ]" line: every test of the
    program had passed, and the process did not end (Wine 8 now and then
    leaves a program hanging at its exit);
  - the test failed without a "[  FAILED  ]" line, and the standard error
    the test main kept as the program ended abnormally
    (tests/support/main/CapturedStderrKeeper.h) says that GoogleTest could
    not start a death test's child (its check of CreateProcessA failed,
    and it aborts the program): under Wine 8, loaded, a new process now
    and then does not finish its start, and CreateProcess fails with
    ERROR_INTERNAL_ERROR.

A crash of the Wine server is handled where the program runs
(tools/windows/wine-run.sh: the program is run once more on a new server,
and the run is listed in the file the stage names in KQ_WINE_SECOND_RUNS).
Every other failure, time-out or test that did not run fails the stage.

  wine_own_failures.py classify CTEST_OUTPUT JUNIT_REPORT
      One line per failed test: "rerun NAME (WHY)" or "fail NAME (KIND)",
      where WHY is the signature recognised and KIND is ctest's word
      (Failed, Timeout, ...). The failed tests are the
      ones ctest lists at the end of its output; their output is read from
      the JUnit report (ctest --output-junit).
  wine_own_failures.py regex NAME...
      The ctest -R expression that selects exactly these tests.
  wine_own_failures.py stopped CTEST_OUTPUT
      When ctest stopped before it ran any test (no closing count in its
      output), one line: the step that stopped it and why (a test
      program's listing of its tests, the file or message of another
      error). Nothing when tests ran.
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# ctest's closing list: "	  12 - suite.Name (Timeout)".
FAILED_LINE = re.compile(r"^\s*\d+ - (?P<name>.+) \((?P<kind>[^()]+)\)\s*$")
PASSED_LINE = re.compile(r"^\[  PASSED  \] \d+ tests?\.", re.MULTILINE)
FAILED_TEST_LINE = re.compile(r"^\[  FAILED  \] ", re.MULTILINE)


def failed_tests(ctest_output):
    """(name, kind) for every test ctest lists as failed, in its order."""
    failed = []
    listing = False
    for line in ctest_output.splitlines():
        if line.startswith("The following tests FAILED:"):
            listing = True
            continue
        if not listing:
            continue
        match = FAILED_LINE.match(line)
        if match is None:
            if line.strip():
                listing = False
            continue
        failed.append((match.group("name"), match.group("kind")))
    return failed


def test_outputs(junit_text):
    """The output of every test of the JUnit report, by name."""
    outputs = {}
    try:
        root = ElementTree.fromstring(junit_text)
    except ElementTree.ParseError:
        return outputs  # a report cut short: nothing is recognised
    for case in root.iter("testcase"):
        out = case.find("system-out")
        outputs[case.get("name")] = (out.text or "") if out is not None else ""
    return outputs


# ctest's closing count, printed once tests ran.
TESTS_RAN_LINE = re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+", re.MULTILINE)
# An error of the CMake code ctest runs as it reads the tests (the listing
# of a test program's tests among them): "CMake Error at FILE:LINE (...):",
# where FILE may hold spaces.
CMAKE_ERROR_LINE = re.compile(r"^CMake Error at (?P<where>.+?):\d+ \(")


def stopped_reason(ctest_output):
    """Why ctest stopped before it ran any test; None when tests ran."""
    if TESTS_RAN_LINE.search(ctest_output) is not None:
        return None
    lines = ctest_output.splitlines()
    for i, line in enumerate(lines):
        match = CMAKE_ERROR_LINE.match(line)
        if match is None:
            continue
        # The message: the indented lines up to the call stack.
        message = []
        for text in lines[i + 1:]:
            if text.startswith("Call Stack") or (text and not text.startswith(" ")):
                break
            message.append(text.strip())
        fields = {}
        for text in message:
            key, colon, value = text.partition(": ")
            if colon and key in ("Path", "Result"):
                fields.setdefault(key, value.strip().strip("'"))
        if message and message[0] == "Error running test executable." and "Path" in fields:
            # The test program last on the command (after the Wine runner),
            # whose folders may hold spaces.
            program = os.path.basename(fields["Path"])
            return "listing the tests of %s: %s (%s)" % (program, fields.get("Result", "failed"), fields["Path"])
        said = " ".join(text for text in message if text) or "an error"
        if len(said) > 300:
            said = said[:300] + "..."
        return "%s (%s)" % (said, match.group("where"))
    for line in lines:
        if line.startswith("No tests were found"):
            return "ctest found no tests"
    last = next((line.strip() for line in reversed(lines) if line.strip()), "")
    return "no test ran; the end of ctest's output: %s" % (last or "(none)")


# The standard error the test main kept, and GoogleTest's check of its
# start of a death test's child, failed.
KEPT_LINE = re.compile(r"^\[ KEPT     \] ", re.MULTILINE)
CHILD_NOT_STARTED = re.compile(r"^CHECK failed: File .*gtest-death-test\.cc, line \d+: ::CreateProcessA\(",
                               re.MULTILINE)


def wine_own_reason(kind, output):
    """Which signature of Wine's own failures a failure has; None if none."""
    if output is None or FAILED_TEST_LINE.search(output) is not None:
        return None
    if kind == "Timeout" and PASSED_LINE.search(output) is not None:
        return "passed, then did not end"
    if kind == "Failed" and KEPT_LINE.search(output) is not None and CHILD_NOT_STARTED.search(output) is not None:
        return "a death test's child did not start"
    return None


def classify(ctest_output, junit_text):
    outputs = test_outputs(junit_text) if junit_text.strip() else {}
    lines = []
    for name, kind in failed_tests(ctest_output):
        reason = wine_own_reason(kind, outputs.get(name))
        if reason is not None:
            lines.append("rerun %s (%s)" % (name, reason))
        else:
            lines.append("fail %s (%s)" % (name, kind))
    return lines


def ctest_regex(names):
    """An anchored expression of ctest's regular expressions for exactly these names."""
    special = set("\\^$.|?*+()[]{}")
    escaped = ["".join("\\" + c if c in special else c for c in name) for name in names]
    return "^(" + "|".join(escaped) + ")$"


def main(argv):
    if len(argv) == 4 and argv[1] == "classify":
        with open(argv[2], encoding="utf-8", errors="replace") as f:
            ctest_output = f.read()
        try:
            with open(argv[3], encoding="utf-8", errors="replace") as f:
                junit_text = f.read()
        except OSError:
            junit_text = ""  # no report: nothing is recognised
        for line in classify(ctest_output, junit_text):
            print(line)
        return 0
    if len(argv) == 3 and argv[1] == "stopped":
        with open(argv[2], encoding="utf-8", errors="replace") as f:
            reason = stopped_reason(f.read())
        if reason is not None:
            print(reason)
        return 0
    if len(argv) >= 3 and argv[1] == "regex":
        print(ctest_regex(argv[2:]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
