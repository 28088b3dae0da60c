#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a plain build (GCC), and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), which carries the fuzz targets and
# compiles every source through clang's thread-safety analysis of the lock annotations; the tests
# of the threaded layers (common, log, net, HTTP and WebSocket, the WIXO client, the message loop,
# the image cache) in a ThreadSanitizer build; and a short bounded run of each fuzz target. The
# legs overlap (see "What runs when" below). GUI tests need an X server, so ctest runs under
# xvfb-run.
# Every leg runs even when another failed, so that one failure hides no other verdict; the tests of
# a tree that did not build cannot run and are reported as not run. A leg that selects no test
# fails, and so does a leg that leaves a process running, in any session. The run ends with each
# leg's verdict and time and exits non-zero unless every leg passed. Nothing it started is left
# running when it ends, also when it is interrupted: a stopped leg's job is given the time it takes
# to end what it left, which is named under the leg.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
# A test with a report fails (exit code 66).
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1}
export SDL_AUDIODRIVER=dummy
# Every tree built here treats a compiler warning as an error (scripts/build.sh).
export MOX_WERROR=ON

# The processors this run may use (nproc follows the process's affinity).
jobs=${MOX_JOBS:-$(nproc)}
export MOX_JOBS=$jobs
# This run's logs, one a leg, and what ctest is told of the processors; removed at the end.
run=$(mktemp -d)
# Most tests wait (on peers, timers, windows, other processes), so ctest runs four of its runs (a
# few tests in one process, scripts/test-batches.cmake) a processor. The tests that keep
# processors busy for long (decoding and drawing large pictures, filling a budget) run alone and
# each take two of the processors' slots (the resource "processors", one slot a processor;
# tests/CMakeLists.txt names them): never more of them at once than the processors can carry,
# however many others wait beside them.
test_jobs=${MOX_TEST_JOBS:-$((4 * jobs))}
resources=$run/resources.json
slots=$((jobs > 2 ? jobs : 2))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"processors": [{"id": "0", "slots": %d}]}]}\n' \
  "$slots" >"$resources"
# ctest over a tree, in $command. Without -noreset the server resets whenever its last client
# leaves, and ends every connection still being set up as it does: a test that connected just then
# could not make a window, which parallel tests on a busy machine met now and then. A selection
# that finds no test (a label or a list gone wrong) fails the leg instead of passing it empty.
ctest_command() {
  command=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir "$1" --output-on-failure
    --no-tests=error -j"$test_jobs" --resource-spec-file "$resources" --timeout 600 "${@:2}")
}

# The legs, in the order their verdicts are shown.
order=("plain build" "plain tests" "sanitize build" "thread-safety" "sanitize tests" "tsan build" "tsan tests"
  "fuzz runs")
# The jobs that run the legs, their verdicts and their stop (scripts/jobs.sh).
source scripts/jobs.sh
trap stopping EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The processes of a job's process group still running once the job has ended, as "pid command"
# lines: scripts/job.py ended every one of them, unless it was itself ended first.
left_behind() {
  local group stat rest state pgrp pid command
  group=$(cat "$run/${1// /-}.group" 2>/dev/null) || return 0
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    pid=${stat#/proc/}
    pid=${pid%/stat}
    read -r state _ pgrp _ <<<"${rest##*) }"
    # One that has ended and waits for its parent to take its status runs no more.
    [[ $pgrp == "$group" && $state != Z ]] || continue
    command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-100)
    [[ -n $command ]] || command=${rest#*(}
    echo "$pid ${command%%) *}"
  done
}
# The tests that GoogleTest skipped in a leg of tests, from ctest's record of every test's output:
# ctest runs most tests a few at a time in one process (scripts/test-batches.cmake), which passes
# when its tests passed or were skipped, so its skips would otherwise go unseen.
show_skipped() {
  local record=${leg_tree[$1]:-}/Testing/Temporary/LastTest.log skipped
  [[ -n ${leg_tree[$1]:-} && -f $record ]] || return 0
  skipped=$(sed -n -E 's/^\[  SKIPPED \] ([^ ]+) \([0-9]+ ms\)$/\1/p' "$record" | sort -u)
  [[ -z $skipped ]] || printf '== %s: skipped tests\n%s\n' "$1" "$skipped"
}
# Notes a leg's verdict from its exit status and what it left running, with its time, and shows
# its output: a build's last line when it passed, else its whole log; a test leg's whole log and
# the tests it skipped. What the leg left running (a build's also what its tree's configuration
# left) is named and ended, and fails the leg.
finish() {
  local name=$1 status=$2 file=$run/${1// /-}.log left more group
  took[$name]=$((SECONDS - ${began[$name]}))
  job_cpu "$name"
  echo "== $name (from ${began[$name]} s, ${took[$name]} s)"
  if [[ $name == *build && $status == 0 ]]; then
    tail -n 1 "$file"
  else
    cat "$file"
  fi
  [[ $name != *tests ]] || show_skipped "$name"
  left=$(cat "$run/${name// /-}.left" 2>/dev/null || true)
  if [[ $name == *build ]]; then
    more=$(cat "$run/${name% build}-configure.left" 2>/dev/null || true)
    left+=${left:+${more:+$'\n'}}$more
  fi
  group=$(left_behind "$name")
  if [[ -n $group ]]; then
    left+=${left:+$'\n'}$group
    group=$(cat "$run/${name// /-}.group")
    kill -TERM -- "-$group" 2>/dev/null || true
    sleep 2
    kill -KILL -- "-$group" 2>/dev/null || true
  fi
  if [[ -n $left ]]; then
    echo "== $name left these running, now ended:"
    echo "$left"
  fi
  if [[ $name == *tests ]] && ((status != 0)); then
    why[$name]=$(/usr/bin/python3 -I -S scripts/why-failed.py "$file")
  fi
  if [[ -n $left ]]; then
    why[$name]+=${why[$name]:+$'\n'}$(sed 's/^/   | left running: /' <<<"$left")
  fi
  if ((status != 0)); then
    echo "== $name failed (exit $status)"
    note "$name" "failed (exit $status)"
  elif [[ -n $left ]]; then
    echo "== $name failed: it left processes running"
    note "$name" "failed (left processes running)"
  else
    note "$name" passed
  fi
}

# What runs when:
# - the plain build first, with the processors to itself, while the sanitizer trees are configured
#   beside it at normal priority (a configuration is mostly one process at a time waiting on the
#   compiler's checks, which tests would hold up for minutes on a machine they keep busy), and the
#   sanitize tree, once configured, is built at a low priority in what the plain build leaves idle
#   (its configuration, its links);
# - then the plain tests, and beside them the sanitizer trees' builds, at a lower priority than
#   any tests (a test that measures how long something takes gets the processors first), the
#   ThreadSanitizer tree lower still (its tests come last);
# - the fuzz runs (built with the sanitize tree) as soon as that tree is built, one target a
#   processor at most, below the tests and above the builds;
# - each tree's tests as soon as it is built and the leg of tests before it (plain, then sanitize,
#   then ThreadSanitizer) has started its last test, beside that leg's tail: a leg ends with a few
#   long tests on processors that are otherwise idle, while two legs' worth of tests at once would
#   be twice the load the tests are measured under (and the memory of the largest pictures twice
#   over).
# A configuration that fails is reported by that tree's build, which configures it again.
declare -A previous_leg=(["sanitize tests"]="plain tests" ["tsan tests"]="sanitize tests")
declare -A build_nice=([sanitize]=10 [tsan]=15)
declare -A ready=() leg_args=() leg_tree=()
leg_tree=(["plain tests"]=build ["sanitize tests"]=build-sanitize ["tsan tests"]=build-tsan)
# A sanitizer leg leaves out the tests whose purpose is a figure of size or time (label figure):
# the instrumentation changes both, and the code they drive runs in the leg's other tests.
leg_args=(["plain tests"]="" ["sanitize tests"]="-LE ^figure$")
# The ThreadSanitizer leg runs only the executables that build gives; each test carries its
# executable's name as label, and each of them must bring tests.
tsan_tests=$(bash scripts/build.sh --tsan-tests)

# Whether the leg of tests before this one lets it start: that leg ended or will not run, or has
# started its last test (ctest writes "Start n:" as it starts a test and "i/n Test" as one ends).
may_start() {
  local before=${previous_leg[$1]:-} file total started
  [[ -n $before ]] || return 0
  [[ -n ${verdicts[$before]:-} ]] && return 0
  [[ -n ${began[$before]:-} ]] || return 1
  file=$run/${before// /-}.log
  total=$(grep -m 1 -o -E '^ *[0-9]+/[0-9]+ Test' "$file" | grep -o -E '/[0-9]+' | tr -d /) || return 1
  started=$(grep -c -E '^ +Start +[0-9]+: ' "$file") || return 1
  ((started >= total))
}
start_tests() {
  local name=$1 args=()
  if [[ $name == "tsan tests" ]]; then
    local label missing=()
    for label in $tsan_tests; do
      [[ $(ctest --test-dir build-tsan -N -L "^$label\$") =~ Total\ Tests:\ [1-9] ]] || missing+=("$label")
    done
    if ((${#missing[@]} > 0)); then
      echo "== tsan tests: no tests labelled ${missing[*]}"
      missing_tsan_labels=${missing[*]}
    fi
    args=(-L "^(${tsan_tests// /|})\$" -LE '^figure$')
  else
    read -r -a args <<<"${leg_args[$name]}"
  fi
  ctest_command "${leg_tree[$name]}" "${args[@]}"
  echo "== $name started"
  start_job "$name" 0 "${command[@]}"
}
missing_tsan_labels=

# The event loop: waits for any job to end and starts what it lets start. While a leg of tests
# waits for the tail of the leg before, a tick every few seconds looks again.
for kind in sanitize tsan; do start_job "$kind configure" 0 bash scripts/build.sh --configure "$kind"; done
echo "== plain build started"
start_job "plain build" 0 bash scripts/build.sh plain
# A sanitizer tree is built once it is configured, the ThreadSanitizer tree only once the plain
# build has ended.
start_build() {
  local name
  for name in "${job_names[@]}"; do [[ $name != "$1 configure" ]] || return 0; done
  [[ $1 == sanitize || -n ${verdicts["plain build"]:-} ]] || return 0
  echo "== $1 build started"
  start_job "$1 build" "${build_nice[$1]}" bash scripts/build.sh "$1"
}
# A tree's tests wait for their turn once it is built; they cannot run where it did not build.
tests_wait_for() {
  if (($2 == 0)); then
    ready["$1 tests"]=1
  else
    note "$1 tests" "not run (the $1 build failed)"
  fi
}
tick=
while ((${#job_names[@]} + ${#ready[@]} > 0)); do
  if ((${#ready[@]} > 0)) && [[ -z $tick ]]; then
    sleep 3 &
    tick=$!
  fi
  pid=
  status=0
  wait -n -p pid "${!job_names[@]}" $tick || status=$?
  [[ -n $pid ]] || continue
  if [[ $pid == "$tick" ]]; then
    tick=
  else
    name=${job_names[$pid]}
    unset "job_names[$pid]"
    case $name in
      *configure) start_build "${name% configure}" ;;
      "plain build")
        finish "$name" "$status"
        tests_wait_for "plain" "$status"
        start_build tsan
        ;;
      "sanitize build")
        finish "$name" "$status"
        # The sanitize tree compiles every source through the thread-safety analysis: its
        # findings are that leg's verdict.
        if grep -q -E '\[-W(error,-W)?thread-safety' "$run/sanitize-build.log"; then
          note "thread-safety" "failed (findings above)"
        elif ((status != 0)); then
          note "thread-safety" "not run (the sanitize build failed)"
        else
          note "thread-safety" passed
        fi
        tests_wait_for "sanitize" "$status"
        if ((status == 0)); then
          echo "== fuzz runs started"
          start_job "fuzz runs" 5 env MOX_FUZZ_JOBS="${MOX_FUZZ_JOBS:-$(((jobs + 1) / 2))}" \
            bash scripts/fuzz.sh "${MOX_FUZZ_SECONDS:-8}"
        else
          note "fuzz runs" "not run (the sanitize build failed)"
        fi
        ;;
      "tsan build")
        finish "$name" "$status"
        tests_wait_for "tsan" "$status"
        ;;
      "tsan tests")
        finish "$name" "$status"
        if [[ -n $missing_tsan_labels ]]; then
          echo "== tsan tests failed: no tests labelled $missing_tsan_labels"
          note "$name" "failed (no tests of $missing_tsan_labels)"
        fi
        ;;
      *) finish "$name" "$status" ;;
    esac
  fi
  for name in "${!ready[@]}"; do
    if may_start "$name"; then
      unset "ready[$name]"
      start_tests "$name"
    fi
  done
done

show_verdicts
((${#failed[@]} == 0)) || exit 1
echo "== every leg passed in $SECONDS s"
