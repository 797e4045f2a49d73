#!/usr/bin/env python3
"""Which failures of the Windows test stage get a second run: fabricated
ctest runs, written by hand and made by ctest itself."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_own_failures  # noqa: E402

PASSED = "[==========] 1 test from 1 test suite ran. (12 ms total)\n[  PASSED  ] 1 test.\n"
# What the test main keeps when GoogleTest could not start a death test's
# child and aborted the program.
KEPT_START = ("[ RUN      ] A.B\n\n[ KEPT     ] standard error, sent to \\\\?\\C:\\users\\u\\Temp\\gte31c0.tmp "
              "(a death test's capture), as the process ends abnormally:\n")
KEPT_END = "\n[ KEPT     ] (end of the kept standard error)\n"
CHILD_NOT_STARTED = (KEPT_START + "CHECK failed: File /usr/src/googletest/googletest/src/gtest-death-test.cc, line 795: "
                     "::CreateProcessA( executable_path, const_cast<char*>(command_line.c_str()), nullptr, nullptr, "
                     "TRUE, 0x0, nullptr, UnitTest::GetInstance()->original_working_dir(), &startup_info, "
                     "&process_info) != FALSE" + KEPT_END)


def junit(cases):
    """A JUnit report as ctest writes it: (name, output) pairs."""
    body = "".join(
        '\t<testcase name="%s" classname="%s" time="1.0" status="fail">\n\t\t<failure message=""/>\n'
        "\t\t<system-out>%s</system-out>\n\t</testcase>\n" % (escape(name), escape(name), escape(output))
        for name, output in cases)
    return '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="%d">\n%s</testsuite>\n' % (
        len(cases), body)


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def ctest_output(failed):
    """The end of ctest's output: (number, name, kind) of the failed tests."""
    lines = ["50%% tests passed, %d tests failed out of %d" % (len(failed), 2 * len(failed)), "",
             "Total Test time (real) =  12.00 sec", "", "The following tests FAILED:"]
    lines += ["\t%3d - %s (%s)" % entry for entry in failed]
    lines.append("Errors while running CTest")
    return "\n".join(lines) + "\n"


class ClassifyTest(unittest.TestCase):
    def test_only_failures_with_a_signature_of_wine_are_run_again(self):
        cases = [
            # (name, kind, output, verdict)
            ("engine.A.PassedThenHung", "Timeout", "[ RUN      ] A.B\n[       OK ] A.B (3 ms)\n" + PASSED, "rerun"),
            ("engine.A.SkippedThenHung", "Timeout",
             "[  SKIPPED ] A.B\n[==========] 1 test ran.\n[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n",
             "rerun"),
            ("engine.A.HungInItsBody", "Timeout", "[ RUN      ] A.B\n", "fail"),
            ("engine.A.HungWithoutOutput", "Timeout", "", "fail"),
            ("engine.A.FailedThenHung", "Timeout",
             "[  FAILED  ] A.B (4 ms)\n[  PASSED  ] 0 tests.\n[  FAILED  ] 1 test, listed below:\n", "fail"),
            ("engine.A.PassedThenCrashedAtExit", "Failed", PASSED, "fail"),
            ("engine.A.Failed", "Failed", "x.cpp:12: Failure\n[  FAILED  ] A.B (4 ms)\n", "fail"),
            ("engine.A.CrashedTwice", "Failed",
             "wine-run.sh: the Wine server crashed while the program ran (attempt 1)\n"
             "wine-run.sh: the Wine server crashed while the program ran (attempt 2)\n", "fail"),
            ("engine.A.Exception", "Exception", PASSED, "fail"),
            ("engine.A.NotRun", "Not Run", "", "fail"),
            # A PASSED line quoted inside a message is not gtest's own line.
            ("engine.A.QuotedPassed", "Timeout", "said: [  PASSED  ] 1 test.\n", "fail"),
            # Names as parameterized tests have them, and XML's escapes.
            ("traderapi.Table/Death.Judged/3", "Timeout", PASSED, "rerun"),
            ("engine.A<int>.B&C", "Timeout", PASSED, "rerun"),
            # GoogleTest could not start a death test's child.
            ("traderapi.Table/Death.Judged/12", "Failed", CHILD_NOT_STARTED, "child"),
            ("engine.A.ChildNotStartedAfterAFailure", "Failed", "x.cpp:3: Failure\n" + CHILD_NOT_STARTED, "child"),
            # GoogleTest built from sources in a folder whose name holds a
            # space and non-ASCII letters.
            ("engine.A.ChildNotStartedSourcesInAFolderWithASpace", "Failed",
             CHILD_NOT_STARTED.replace("/usr/src/googletest/", "/home/u/my sources é/googletest/"), "child"),
            ("engine.A.ChildNotStartedThenTimedOut", "Timeout", CHILD_NOT_STARTED, "fail"),
            ("engine.A.ChildNotStartedUnkept", "Failed", CHILD_NOT_STARTED.replace("[ KEPT     ]", "kept"), "fail"),
            ("engine.A.ChildNotStartedAndFailed", "Failed", CHILD_NOT_STARTED + "[  FAILED  ] A.B (4 ms)\n", "fail"),
            ("engine.A.OtherCheckFailed", "Failed",
             KEPT_START + "CHECK failed: File /g/gtest-death-test.cc, line 740: WAIT_OBJECT_0 == x" + KEPT_END, "fail"),
            ("engine.A.CrashedWhileKept", "Exception", CHILD_NOT_STARTED, "fail"),
        ]
        failed = [(i + 1, name, kind) for i, (name, kind, _, _) in enumerate(cases)]
        report = junit([(name, output) for name, _, output, _ in cases])
        got = wine_own_failures.classify(ctest_output(failed), report)
        why = {"rerun": "passed, then did not end", "child": "a death test's child did not start"}
        want = ["rerun %s (%s)" % (name, why[verdict]) if verdict in why else "fail %s (%s)" % (name, kind)
                for name, kind, _, verdict in cases]
        self.assertEqual(want, got)

    def test_a_failure_without_its_output_is_not_recognised(self):
        failed = [(1, "engine.A.Missing", "Timeout"), (2, "engine.A.Present", "Timeout")]
        self.assertEqual(["fail engine.A.Missing (Timeout)", "rerun engine.A.Present (passed, then did not end)"],
                         wine_own_failures.classify(ctest_output(failed), junit([("engine.A.Present", PASSED)])))
        # No report, or one cut short: nothing is recognised.
        for report in ["", '<?xml version="1.0"?>\n<testsuite><testcase name="engine.A.Present">']:
            self.assertEqual(["fail engine.A.Present (Timeout)"],
                             wine_own_failures.classify(ctest_output(failed[1:]), report))

    def test_nothing_failed_nothing_listed(self):
        self.assertEqual([], wine_own_failures.classify("100% tests passed, 0 tests failed out of 3\n", junit([])))
        # A test's own output that looks like the closing list is not it.
        self.assertEqual([], wine_own_failures.classify("[ RUN ] x\n  3 - fake.Test (Timeout)\n", junit([])))

    def test_the_expression_selects_exactly_the_names(self):
        names = ["traderapi.Table/Death.Judged/3", "a.b+c(d)", "x.y"]
        expression = re.compile(wine_own_failures.ctest_regex(names))
        for name in names:
            self.assertIsNotNone(expression.search(name), name)
        for other in ["traderapi.Table/Death.Judged/31", "xxy", "a.b+c(d)e", "Table/Death.Judged/3"]:
            self.assertIsNone(expression.search(other), other)


# ctest's output when a test program's listing of its tests ran into its
# time limit (under Wine's services holding the listing's output open), as
# ctest 3.25 prints it.
LISTING_TIMED_OUT = """Test project /b/build-win64
CMake Error at /usr/share/cmake-3.25/Modules/GoogleTestAddTests.cmake:112 (message):
  Error running test executable.

    Path: '/b/build-win64/wine-run.sh /b/build-win64/test_sslnetwork_credentials.exe'
    Result: Process terminated due to timeout
    Output:
      SchannelCredentialsOnThisSystem.
        AcquiresCredentials
      Result: not this one
      

Call Stack (most recent call first):
  /b/build-win64/test_sslnetwork_credentials[1]_include.cmake:6 (gtest_discover_tests_impl)
  CTestTestfile.cmake:7 (include)


Errors while running CTest
"""


class StoppedTest(unittest.TestCase):
    def test_the_step_that_stopped_ctest_is_named(self):
        cases = [
            # (what, ctest output, reason)
            ("a listing that timed out", LISTING_TIMED_OUT,
             "listing the tests of test_sslnetwork_credentials.exe: Process terminated due to timeout "
             "(/b/build-win64/wine-run.sh /b/build-win64/test_sslnetwork_credentials.exe)"),
            ("a program that is not there",
             "CMake Error at /m/GoogleTestAddTests.cmake:93 (message):\n  Test executable does not exist.\n"
             "\n    Path: '/b/test_x.exe'\nCall Stack (most recent call first):\n  x\n",
             "Test executable does not exist. Path: '/b/test_x.exe' (/m/GoogleTestAddTests.cmake)"),
            ("another error", "Test project /b\nCMake Error at /b/CTestTestfile.cmake:7 (include):\n"
             "  include could not find requested file:\n\n    /b/x.cmake\n\n\nErrors while running CTest\n",
             "include could not find requested file: /b/x.cmake (/b/CTestTestfile.cmake)"),
            # A build folder whose path holds spaces and non-ASCII letters.
            ("a listing that timed out, in a folder with spaces", LISTING_TIMED_OUT.replace("/b/", "/b é/x y/"),
             "listing the tests of test_sslnetwork_credentials.exe: Process terminated due to timeout "
             "(/b é/x y/build-win64/wine-run.sh /b é/x y/build-win64/test_sslnetwork_credentials.exe)"),
            ("another error, in a folder with spaces", "Test project /b é/x y\nCMake Error at /b é/x y/CTestTestfile."
             "cmake:7 (include):\n  include could not find requested file:\n\n    /b é/x y/x.cmake\n\n\n",
             "include could not find requested file: /b é/x y/x.cmake (/b é/x y/CTestTestfile.cmake)"),
            ("no tests", "Test project /b\nNo tests were found!!!\n", "ctest found no tests"),
            ("nothing said", "Test project /b\n", "no test ran; the end of ctest's output: Test project /b"),
            ("no output", "", "no test ran; the end of ctest's output: (none)"),
        ]
        for what, output, reason in cases:
            self.assertEqual(reason, wine_own_failures.stopped_reason(output), what)

    def test_nothing_is_said_when_tests_ran(self):
        for output in ["100% tests passed, 0 tests failed out of 3\n",
                       ctest_output([(1, "engine.A.Failed", "Failed")]),
                       # An error after the tests ran is the tests' own.
                       "CMake Error at x.cmake:1 (message):\n  late\n67% tests passed, 1 tests failed out of 3\n"]:
            self.assertIsNone(wine_own_failures.stopped_reason(output), output)


RUN_WINE_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run-wine-tests.sh")

# Fabricated test commands (sh), as the Wine programs end.
PASSES = "echo '[  PASSED  ] 1 test.'"
FAILS = "echo '[  FAILED  ] 1 test, listed below:'; exit 1"
HANGS = "echo '[ RUN      ] A.B'; sleep 60"
# Passes, then does not end, on its first run only (or on every run).
PASSES_THEN_HANGS_ONCE = "if [ -f hung ]; then %s; else touch hung; %s; sleep 60; fi" % (PASSES, PASSES)
PASSES_THEN_HANGS = PASSES + "; sleep 60"
# GoogleTest could not start a death test's child, on the first run only.
CHILD_NOT_STARTED_ONCE = ("if [ -f started ]; then %s; else touch started; echo '[ RUN      ] A.B'; "
                          "echo '[ KEPT     ] standard error ... as the process ends abnormally:'; "
                          "echo 'CHECK failed: File /g/gtest-death-test.cc, line 795: ::CreateProcessA( p ) != FALSE'; "
                          "exit 3; fi" % PASSES)
# What tools/windows/wine-run.sh does after a crash of the Wine server.
CRASH_SURVIVED = ("echo 'test.exe --gtest_filter=A.C (the Wine server crashed, attempt 1)' >> "
                  "\"$KQ_WINE_SECOND_RUNS\"; " + PASSES)


@unittest.skipIf(shutil.which("ctest") is None or shutil.which("cmake") is None, "no ctest here")
class StageTest(unittest.TestCase):
    """The stage's run (tools/windows/run-wine-tests.sh) with the ctest
    installed here, on projects of fabricated tests."""

    def run_stage(self, tests, extra="", before=None):
        """The stage's status and output, and the tests its second run ran
        (extra: more of the project's CMakeLists.txt; before: called with
        the build folder before the run)."""
        with tempfile.TemporaryDirectory() as temporary:
            # (In a folder whose name holds a space and non-ASCII letters,
            # as a user's may.)
            root = os.path.join(temporary, "a folder é")
            source = os.path.join(root, "src")
            build = os.path.join(root, "build")
            os.makedirs(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.16)\nproject(fabricated NONE)\nenable_testing()\n")
                for name, command in tests.items():
                    f.write('add_test(NAME "%s" COMMAND sh -c "%s")\n' % (name, command.replace('"', '\\"')))
                    # (A time limit that only ends the fabricated hangs.)
                    f.write('set_tests_properties("%s" PROPERTIES TIMEOUT 1)\n' % name)
                f.write(extra)
            subprocess.run(["cmake", "-S", source, "-B", build], check=True, stdout=subprocess.DEVNULL)
            if before is not None:
                before(build)
            run = subprocess.run(["bash", RUN_WINE_TESTS, build, "4"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, universal_newlines=True)
            second = os.path.join(build, "Testing", "wine-ctest-second.log")
            rerun = []
            if os.path.exists(second):
                with open(second) as f:
                    rerun = re.findall(r"Test +#\d+: (\S+)", f.read())
            return run.returncode, run.stdout, sorted(rerun)

    def test_a_failure_of_the_code_fails_the_stage(self):
        status, said, rerun = self.run_stage({"suite.Ok": PASSES, "suite.Failed": FAILS, "suite.Hung": HANGS,
                                              "Table/suite.PassedThenHung/1": PASSES_THEN_HANGS_ONCE})
        self.assertNotEqual(0, status, said)
        self.assertEqual(["Table/suite.PassedThenHung/1"], rerun)
        self.assertIn("== Tests given a second run under Wine", said)
        self.assertIn("\n  Table/suite.PassedThenHung/1 (passed, then did not end)\n", said)
        self.assertIn("== Tests that failed under Wine:\n  suite.Failed (Failed)\n  suite.Hung (Timeout)\n", said)

    def test_only_wine_own_failures_pass_on_their_second_run(self):
        status, said, rerun = self.run_stage({"suite.Ok": PASSES, "suite.Crashed": CRASH_SURVIVED,
                                              "suite.PassedThenHung": PASSES_THEN_HANGS_ONCE,
                                              "Table/suite.ChildNotStarted/12": CHILD_NOT_STARTED_ONCE})
        self.assertEqual(0, status, said)
        self.assertEqual(["Table/suite.ChildNotStarted/12", "suite.PassedThenHung"], rerun)
        self.assertIn("\n  test.exe --gtest_filter=A.C (the Wine server crashed, attempt 1)\n", said)
        self.assertIn("\n  suite.PassedThenHung (passed, then did not end)\n", said)
        self.assertIn("\n  Table/suite.ChildNotStarted/12 (a death test's child did not start)\n", said)
        self.assertNotIn("failed under Wine", said)

    def test_a_second_run_that_fails_again_fails_the_stage(self):
        status, said, rerun = self.run_stage({"suite.Ok": PASSES, "suite.PassedThenHung": PASSES_THEN_HANGS})
        self.assertNotEqual(0, status, said)
        self.assertEqual(["suite.PassedThenHung"], rerun)

    def test_a_run_that_stops_before_any_test_says_where_and_why(self):
        # A test program's listing of its tests that runs into its time
        # limit, as GoogleTest's discovery in ctest reports it.
        listing = (
            'file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/list.cmake" [=[\n'
            'execute_process(COMMAND sh -c "echo Suite.; sleep 10" TIMEOUT 1 OUTPUT_VARIABLE out RESULT_VARIABLE result)\n'
            'message(FATAL_ERROR "Error running test executable.\\n  Path: \'/b/wine-run.sh /b/test_x.exe\'\\n"\n'
            '  "  Result: ${result}\\n  Output:\\n    ${out}\\n")\n'
            ']=])\n'
            'set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/list.cmake")\n')
        status, said, rerun = self.run_stage({"suite.Ok": PASSES}, listing)
        self.assertNotEqual(0, status, said)
        self.assertEqual([], rerun)
        self.assertIn("== ctest stopped before it ran any test:\n  the run of every test: listing the tests of "
                      "test_x.exe: Process terminated due to timeout (/b/wine-run.sh /b/test_x.exe)\n", said)

    def test_what_death_tests_left_in_the_prefix_is_kept_and_shown(self):
        temp = "wineprefix/drive_c/users/u/Temp"
        # A parent killed before it read its death test's standard error,
        # and one whose file is empty.
        left = "mkdir -p %s && printf 'child said: no front\\n' > %s/gte1a2b.tmp && touch %s/gte0000.tmp; %s" % (
            temp, temp, temp, FAILS)

        def earlier_run(build):
            os.makedirs(os.path.join(build, temp))
            with open(os.path.join(build, temp, "gteold.tmp"), "w") as f:
                f.write("said in an earlier run\n")

        status, said, rerun = self.run_stage({"suite.Ok": PASSES, "suite.Left": left}, before=earlier_run)
        self.assertNotEqual(0, status, said)
        self.assertRegex(said, r"== Standard error of death tests whose process ended before reading it \(kept in "
                               r".+/Testing/wine-death-test-output\):\n-- gte1a2b.tmp \(\d\d:\d\d:\d\d\):\n"
                               r"  child said: no front\n")
        self.assertNotIn("earlier run", said)
        self.assertNotIn("gte0000", said)

    def test_nothing_failed_nothing_run_again(self):
        status, said, rerun = self.run_stage({"suite.Ok": PASSES, "suite.Ok2": PASSES})
        self.assertEqual(0, status, said)
        self.assertEqual([], rerun)
        self.assertNotIn("second run", said)
        self.assertNotIn("stopped", said)
        self.assertNotIn("Standard error of death tests", said)


if __name__ == "__main__":
    unittest.main()
