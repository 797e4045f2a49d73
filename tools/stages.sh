# shellcheck shell=bash
# The stages of tools/test-all.sh and its closing summary, sourced by it.
# Each stage says when it starts; the closing lines give how long each took,
# how many ctest entries each build ran and skipped (each skipped one named
# with its reason), the test folders each build left out and why, and its
# longest entry: the figures the README points to (they change with the
# code, so no document quotes them). The summary is printed however the run
# ends: a failure or an interrupt names the stage under way.
#   choose_stages KEYS [KEY...]
#                          the stages this run takes, from the arguments or
#                          else KQ_STAGES (space-separated keys); none: every
#                          key of KEYS. An unknown key stops the script.
#   stage_chosen KEY       whether the run takes the stages of KEY
#   summary_at_exit        the summary is printed when the script ends
#   stage TITLE            ends the stage under way, starts the next ("": none)
#   count_entries TITLE JUNIT
#                          the entries of a ctest run, from its JUnit report
#                          (ctest --output-junit), with the skipped ones;
#                          what each failed entry printed (its GoogleTest
#                          failures, else its last lines) is kept for the
#                          end of the summary
#   count_left_out TITLE BUILD
#                          the test folders BUILD's configure left out
#                          (tools/configure.sh)
#   print_summary          the closing lines
#   in_own_group COMMAND [ARG...]
#                          runs the command (a build, a ctest run) in a
#                          process group of its own, its input from
#                          /dev/null, and waits for it; its status. A
#                          SIGINT or SIGTERM the script gets meanwhile is
#                          passed on at once to that whole group (ctest and
#                          the tests it runs, ninja and its compilers),
#                          whose end the script waits for before its
#                          summary. (A command run in the foreground would
#                          hold the script's trap until it ended by itself.)
#   run_in FOLDER COMMAND [ARG...]
#                          the command run in FOLDER, in place of the
#                          subshell in_own_group runs it in (the script's
#                          own folder stays)
summary=()
entries=()
failed_output=()
left_out=()
stage_name=""
all_keys=""
chosen_keys=""
stopped_by=""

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
# disabled ones are counted too, failed ones when there are. Under it, each
# skipped entry with its reason: GoogleTest's message (GTEST_SKIP), or for
# another skip (a script's skip status) the last line the test printed,
# else ctest's word for it.
# What a failed entry printed (its GoogleTest failures, else its last lines)
# is kept apart (failed_output) and comes at the very end of the summary,
# where a reader of only the run's last lines (a CI page) sees it: its
# whole output is further up, in ctest's.
count_entries() {
  local title=$1 junit=$2 counted failed
  failed=$(mktemp)
  counted=$(python3 - "$junit" "$failed" "$title" <<'PY'
import re
import sys
import xml.etree.ElementTree as ET
try:
    suite = ET.parse(sys.argv[1]).getroot()
    if suite.tag != "testsuite":
        suite = suite.find("testsuite")
    tests, skipped, disabled, failed = (int(suite.get(name, "0"))
                                        for name in ("tests", "skipped", "disabled", "failures"))
except (OSError, ET.ParseError, AttributeError, ValueError) as error:
    print(f"no count (ctest's report {sys.argv[1]}: {error})")
    sys.exit(0)
line = f"{tests - skipped - disabled:,} run ({skipped:,} skipped"
line += f", {disabled:,} disabled" if disabled else ""
line += f", {failed:,} failed)" if failed else ")"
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


def skip_reason(case):
    printed = [text.rstrip("\r").strip() for text in (case.findtext("system-out") or "").splitlines()]
    # GoogleTest: "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
    for at, text in enumerate(printed):
        if re.search(r"(^|: )Skipped$", text):
            message = []
            for text in printed[at + 1:]:
                if text.startswith("[  SKIPPED ]") or re.search(r"(^|: )Skipped$", text):
                    break
                message.append(text)
            return " ".join(text for text in message if text) or "GoogleTest's skip, without a message"
    said = [text for text in printed if text]
    if said:
        return said[-1]
    mark = case.find("skipped")
    return (mark.get("message") if mark is not None else "") or "no reason given"


for case in suite.iter("testcase"):
    if case.get("status") == "notrun" or case.find("skipped") is not None:
        print(f"  skipped {case.get('name', '?')}: {skip_reason(case)}")

# What each failed entry printed, a few entries of each build: GoogleTest's
# failures (each "FILE:LINE: Failure" with the lines that follow it, and the
# "[  FAILED  ]" lines) when it printed any, else its last lines. Long
# lines are cut.
MOST_LINES = 25
AFTER_FAILURE = 4
LONGEST = 300
MOST_ENTRIES = 4


def gtest_failures(printed):
    picked, follow = [], 0
    for text in printed:
        if re.search(r":\d+: Failure$", text) or text.startswith("[  FAILED  ]"):
            picked.append(text)
            follow = AFTER_FAILURE if text.endswith("Failure") else 0
        elif follow > 0:
            picked.append(text)
            follow -= 1
    return picked


failed = [case for case in suite.iter("testcase")
          if case.get("status") == "fail" or case.find("failure") is not None]
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for case in failed[:MOST_ENTRIES]:
        printed = [text.rstrip("\r") for text in (case.findtext("system-out") or "").splitlines()]
        while printed and not printed[-1].strip():
            printed.pop()
        picked = gtest_failures(printed)
        if picked:
            shown = picked[:MOST_LINES]
            what = "GoogleTest's failures" + ("" if len(shown) == len(picked) else f", the first {len(shown)} lines")
        else:
            shown = printed[-MOST_LINES:]
            what = "all it printed" if len(shown) == len(printed) else f"the last {len(shown)} of {len(printed)} lines"
        out.write(f"-- {sys.argv[3]}: {case.get('name', '?')} ({what})\n")
        out.write("".join(f"  {text[:LONGEST]}{' ...' if len(text) > LONGEST else ''}\n" for text in shown)
                  if shown else "  (nothing)\n")
    if len(failed) > MOST_ENTRIES:
        names = ", ".join(case.get("name", "?") for case in failed[MOST_ENTRIES:])
        out.write(f"-- {sys.argv[3]}: {len(failed) - MOST_ENTRIES} more failed: {names}\n")
PY
)
  entries+=("$(printf '%s: %s' "$title" "$counted")")
  if [ -s "$failed" ]; then
    failed_output+=("$(cat "$failed")")
  fi
  rm -f "$failed"
}

count_left_out() {
  local title=$1 file=$2/test-folders-left-out.txt line
  [ -f "$file" ] || return 0
  while IFS= read -r line; do
    left_out+=("$title: $line")
  done <"$file"
}

choose_stages() {
  local key wanted
  all_keys=$1
  shift
  wanted="$*"
  [ $# -gt 0 ] || wanted=${KQ_STAGES:-}
  for key in $wanted; do
    case " $all_keys " in
      *" $key "*) ;;
      *)
        echo "no stage '$key': the stages are $all_keys (KQ_STAGES or the arguments; none: every stage)" >&2
        exit 2
        ;;
    esac
  done
  # In the script's order, whatever the order given.
  chosen_keys=""
  for key in $all_keys; do
    case " $wanted " in
      *" $key "*) chosen_keys="$chosen_keys $key" ;;
    esac
  done
  [ -n "$chosen_keys" ] || chosen_keys=" $all_keys"
  chosen_keys="${chosen_keys# }"
}

stage_chosen() {
  case " $chosen_keys " in
    *" $1 "*) return 0 ;;
    *) return 1 ;;
  esac
}

print_summary() {
  echo "== how long each stage took"
  printf '%s\n' "${summary[@]}"
  echo "== ctest entries run"
  if [ ${#entries[@]} -gt 0 ]; then
    printf '%s\n' "${entries[@]}"
  else
    echo "(no ctest run counted)"
  fi
  if [ ${#left_out[@]} -gt 0 ]; then
    echo "== test folders left out of a build"
    printf '%s\n' "${left_out[@]}"
  fi
  if [ "$chosen_keys" != "$all_keys" ]; then
    echo "== stages run: $chosen_keys (of $all_keys)"
  fi
  if [ ${#failed_output[@]} -gt 0 ]; then
    echo "== what each failed entry printed (its failures, else its last lines; the whole output is above, in ctest's)"
    printf '%s\n' "${failed_output[@]}"
  fi
}

# At the script's end (an EXIT trap): ends the stage under way, prints the
# summary, and says how the run ended: every chosen stage passed, or which
# stage failed or was interrupted. The script's status stays.
# An interrupt reaches the command under way too: ninja and ctest end with
# 130 on SIGINT (143 on SIGTERM), and the script, stopped by that status
# (set -e), may end before its own trap has run. Such a status is the
# interrupt, and said so; so is the signal's own trap.
stages_end() {
  local status=$1 failed=$stage_name
  trap - EXIT INT TERM
  if [ -z "$stopped_by" ]; then
    case "$status" in
      130) stopped_by=SIGINT ;;
      143) stopped_by=SIGTERM ;;
    esac
  fi
  if [ -n "$failed" ]; then
    stage ""
    summary[${#summary[@]} - 1]+=" (${stopped_by:-failed})"
  fi
  print_summary
  if [ -n "$stopped_by" ]; then
    echo "the run was interrupted ($stopped_by) in the stage \"$failed\" (${SECONDS} s)"
  elif [ "$status" != 0 ]; then
    echo "the run stopped: the stage \"${failed:-none}\" failed with exit status $status (${SECONDS} s)"
  elif [ "$chosen_keys" = "$all_keys" ]; then
    echo "all tests passed (${SECONDS} s)"
  else
    echo "all tests of the stages run passed (${SECONDS} s)"
  fi
  exit "$status"
}

summary_at_exit() {
  trap 'stages_end $?' EXIT
  trap 'stopped_by=SIGINT; pass_on INT; exit 130' INT
  trap 'stopped_by=SIGTERM; pass_on TERM; exit 143' TERM
}

# The group of the command under way (in_own_group), "" between commands.
running_group=""
in_own_group() {
  local status=0
  # (Job control gives a background command a process group of its own,
  # and leaves Ctrl-C's signal to it, which a background command of a
  # script otherwise ignores.)
  set -m
  "$@" </dev/null &
  running_group=$!
  set +m
  wait "$running_group" || status=$?
  running_group=""
  return "$status"
}
run_in() {
  # (The subshell becomes the command: no trap of the script's runs in it.)
  trap - EXIT INT TERM
  cd "$1" && shift && exec "$@"
}
# pass_on SIGNAL: the signal to the group under way, whose end is waited
# for.
pass_on() {
  [ -n "$running_group" ] || return 0
  kill -"$1" -- "-$running_group" 2>/dev/null || true
  wait "$running_group" 2>/dev/null || true
  running_group=""
}
