# shellcheck shell=bash
# The number of jobs the scripts run at once, sourced by tools/test-all.sh,
# tools/test-windows.sh and tools/run-example.sh: KQ_JOBS when it is set,
# otherwise the processors this process may use (nproc, which honours
# taskset). Sets JOBS, and exports it as KQ_JOBS to the scripts these call
# and as CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL to every
# `cmake --build` and ctest run without a -j of its own (the installed-tree
# and consumer checks, the tests that build a project). A value that is not
# a whole number above zero stops the script.
JOBS=${KQ_JOBS:-$(nproc)}
case "$JOBS" in
  '' | *[!0-9]* | 0 | 0*)
    echo "KQ_JOBS must be a whole number of jobs above zero, not '$JOBS'" >&2
    exit 2
    ;;
esac
export KQ_JOBS=$JOBS CMAKE_BUILD_PARALLEL_LEVEL=$JOBS CTEST_PARALLEL_LEVEL=$JOBS
