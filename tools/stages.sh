# shellcheck shell=bash
# The stages of tools/test-all.sh and its closing summary, sourced by it.
# Each stage says when it starts; the closing lines give how long each took,
# how many ctest entries each build ran and skipped, and its longest entry:
# the figures the README points to (they change with the code, so no
# document quotes them).
#   stage TITLE            ends the stage under way, starts the next ("": none)
#   count_entries TITLE JUNIT
#                          the entries of a ctest run, from its JUnit report
#                          (ctest --output-junit)
#   print_summary          the closing lines
summary=()
entries=()
stage_name=""

# The clock the stages are timed by: the shell's seconds since the script
# started. tools/scripts_test.sh puts a clock of its own in its place.
stage_clock() { echo "$SECONDS"; }
stage_start=$(stage_clock)

stage() {
  local now
  now=$(stage_clock)
  if [ -n "$stage_name" ]; then
    summary+=("$(printf '%5d s  %s' $((now - stage_start)) "$stage_name")")
  fi
  stage_name=$1
  stage_start=$now
  [ -z "$stage_name" ] || echo "== $stage_name (at ${now} s)"
}

# "1,230 run (12 skipped), the longest 25.3 s (NAME)": ctest's skipped
# entries (a test whose server is missing, for one) are not counted as run;
# disabled ones are named too.
count_entries() {
  local title=$1 junit=$2 counted
  counted=$(python3 - "$junit" <<'PY'
import sys
import xml.etree.ElementTree as ET
try:
    suite = ET.parse(sys.argv[1]).getroot()
    if suite.tag != "testsuite":
        suite = suite.find("testsuite")
    tests, skipped, disabled = (int(suite.get(name, "0")) for name in ("tests", "skipped", "disabled"))
except (OSError, ET.ParseError, AttributeError, ValueError) as error:
    print(f"no count (ctest's report {sys.argv[1]}: {error})")
    sys.exit(0)
line = f"{tests - skipped - disabled:,} run ({skipped:,} skipped"
line += f", {disabled:,} disabled)" if disabled else ")"
# The longest entry, to be seen against the time limits.
longest = None
for case in suite.iter("testcase"):
    try:
        took = float(case.get("time", ""))
    except ValueError:
        continue
    if longest is None or took > longest[0]:
        longest = (took, case.get("name", "?"))
if longest:
    line += f", the longest {longest[0]:.1f} s ({longest[1]})"
print(line)
PY
)
  entries+=("$(printf '%s: %s' "$title" "$counted")")
}

print_summary() {
  echo "== how long each stage took"
  printf '%s\n' "${summary[@]}"
  echo "== ctest entries run"
  printf '%s\n' "${entries[@]}"
}
