# shellcheck shell=bash
# How the test scripts configure a build, sourced by tools/test-all.sh and
# tools/test-windows.sh:
#   configure BUILD [cmake arguments...]
# configures BUILD from the source root with Ninja, through the compiler
# cache when ccache is installed (every build of the scripts: the normal,
# sanitizer, fuzz and Windows ones alike). It prints the test folders the
# build leaves out, each with its reason ("Test folder tests/X not built:
# REASON", tests/CMakeLists.txt), and keeps them in
# BUILD/test-folders-left-out.txt for the closing summary; the rest of what
# the configure prints on standard output is shown only when it fails (its
# warnings and errors, on standard error, always).
#   configure_from SOURCE BUILD [cmake arguments...]
# does the same from the source root as the path SOURCE names it (CMake
# keeps both paths as given).
configure() {
  configure_from . "$@"
}
configure_from() {
  local source=$1 dir=$2 log status=0
  shift 2
  local launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER=)
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  log=$(cmake -S "$source" -B "$dir" -G Ninja "$@" "${launcher[@]}") || status=$?
  if [ "$status" != 0 ]; then
    printf '%s\n' "$log"
    echo "configuring $dir failed (exit status $status)"
    return "$status"
  fi
  printf '%s\n' "$log" | sed -n 's/^-- \(Test folder tests\/.* not built.*\)$/\1/p' >"$dir/test-folders-left-out.txt"
  cat "$dir/test-folders-left-out.txt"
}
