#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test: a plain build (GCC), and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (clang), which carries the fuzz targets and
# compiles every source through clang's thread-safety analysis of the lock annotations; then the
# tests of the threaded layers (common, log, net, HTTP and WebSocket, the WIXO client, the message
# loop, the image cache) in a ThreadSanitizer build; then a short bounded run of each fuzz target.
# GUI tests need an X server, so ctest runs under xvfb-run.
# Every leg runs even when one before it failed, so that one failure hides no other verdict; the
# tests of a tree that did not build cannot run and are reported as not run. The run ends with
# each leg's verdict and exits non-zero unless every leg passed.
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
# Most tests wait (on peers, timers, windows, other processes), so ctest runs four of them a
# processor. Those that keep processors busy for long (decoding and drawing large pictures,
# filling a budget) each take two of the processors' slots (the resource "processors", one slot
# a processor; tests/CMakeLists.txt names them): never more of them at once than the processors
# can carry, however many others wait beside them.
test_jobs=${MOX_TEST_JOBS:-$((4 * jobs))}
resources=$(mktemp)
slots=$((jobs > 2 ? jobs : 2))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"processors": [{"id": "0", "slots": %d}]}]}\n' \
  "$slots" >"$resources"
# Without -noreset the server resets whenever its last client leaves, and ends every connection
# still being set up as it does: a test that connected just then could not make a window, which
# parallel tests on a busy machine met now and then.
run_ctest() {
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir "$1" --output-on-failure -j"$test_jobs" \
    --resource-spec-file "$resources" --timeout 600 "${@:2}"
}

# Each leg's verdict, in the order the legs ran, and how long it took (seconds).
legs=()
declare -A verdicts took
note() {
  legs+=("$1")
  verdicts[$1]=$2
  took[$1]=${3:-}
}
# Notes a leg's verdict from its exit status; the third argument is the second the leg began at.
verdict() {
  local seconds=$((SECONDS - $3))
  if (($2 == 0)); then
    note "$1" passed "$seconds"
  else
    echo "== $1 failed (exit $2)"
    note "$1" "failed (exit $2)" "$seconds"
  fi
}
# Runs one leg; the run goes on whatever its verdict.
run_leg() {
  local name=$1 status=0 began=$SECONDS
  shift
  "$@" || status=$?
  verdict "$name" "$status" "$began"
}
# Runs a leg of tests when their tree was built.
run_tests() {
  local name=$1 kind=$2
  shift 2
  echo "== $name"
  if [[ ${verdicts["$kind build"]} != passed ]]; then
    echo "== $name not run: the $kind build failed"
    note "$name" "not run (the $kind build failed)"
    return 0
  fi
  run_leg "$name" "$@"
}

# The tests spend most of their time waiting: the sanitizer trees are built beside the plain tests,
# at a lower priority than the tests (a test that measures how long something takes gets the
# processors first) and the ThreadSanitizer tree lower still (its tests come last), so that a leg's
# tests rarely wait for their tree and no processor stands idle while a build links. Each build's
# output is kept and shown once it is waited for. A run that stops early still waits for every
# build it started, leaving nothing behind.
declare -A build_pids build_logs build_began
configure_pids=()
fuzz_pid=
trap 'for kind in "${!build_pids[@]}"; do wait "${build_pids[$kind]}" || true; rm -f "${build_logs[$kind]}"; done
      for pid in "${configure_pids[@]}"; do wait "$pid" || true; done
      [[ -z $fuzz_pid ]] || wait "$fuzz_pid" || true; rm -f "$resources"' EXIT
background_build() {
  build_logs[$1]=$(mktemp)
  build_began[$1]=$SECONDS
  nice -n "$2" bash scripts/build.sh "$1" >"${build_logs[$1]}" 2>&1 &
  build_pids[$1]=$!
}
finish_build() {
  local status=0 log=${build_logs[$1]}
  wait "${build_pids[$1]}" || status=$?
  unset "build_pids[$1]" "build_logs[$1]"
  echo "== $1 build (beside the tests above)"
  if ((status != 0)); then
    cat "$log"
  else
    tail -n 1 "$log"
  fi
  verdict "$1 build" "$status" "${build_began[$1]}"
  # The sanitize tree compiles every source through the thread-safety analysis: its findings are
  # that leg's verdict.
  if [[ $1 == sanitize ]]; then
    if grep -q -E '\[-W(error,-W)?thread-safety' "$log"; then
      note "thread-safety" "failed (findings above)"
    elif ((status != 0)); then
      note "thread-safety" "not run (the sanitize build failed)"
    else
      note "thread-safety" passed
    fi
  fi
  rm -f "$log"
}

# The sanitizer trees are configured beside the plain build, at normal priority: a configuration
# is mostly one process at a time waiting on the compiler's checks, which the tests would hold up
# for minutes on a machine they keep busy. A configuration that fails is reported by that tree's
# build, which configures it again.
for kind in sanitize tsan; do
  bash scripts/build.sh --configure "$kind" >/dev/null 2>&1 &
  configure_pids+=($!)
done
echo "== plain build"
run_leg "plain build" bash scripts/build.sh plain
for pid in "${configure_pids[@]}"; do wait "$pid" || true; done
configure_pids=()
background_build sanitize 10
background_build tsan 15
run_tests "plain tests" plain run_ctest build
finish_build sanitize

# A sanitizer leg leaves out the tests whose purpose is a figure of size or time (label figure):
# the instrumentation changes both, and the code they drive runs in the leg's other tests.
run_tests "sanitize tests" sanitize run_ctest build-sanitize -LE '^figure$'
finish_build tsan

# The fuzz targets (built with the sanitize tree) run beside the ThreadSanitizer tests, one a
# processor at most.
fuzz_status=0
fuzz_log=$(mktemp)
fuzz_began=$SECONDS
if [[ ${verdicts["sanitize build"]} == passed ]]; then
  MOX_FUZZ_JOBS=${MOX_FUZZ_JOBS:-$(((jobs + 1) / 2))} nice -n 5 bash scripts/fuzz.sh "${MOX_FUZZ_SECONDS:-8}" \
    >"$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi
# Only the executables that build gives; each test carries its executable's name as label.
tsan_tests=$(bash scripts/build.sh --tsan-tests)
run_tests "tsan tests" tsan run_ctest build-tsan -L "^(${tsan_tests// /|})\$" -LE '^figure$'
echo "== fuzz runs (beside the tests above)"
if [[ ${verdicts["sanitize build"]} == passed ]]; then
  wait "$fuzz_pid" || fuzz_status=$?
  cat "$fuzz_log"
  verdict "fuzz runs" "$fuzz_status" "$fuzz_began"
else
  echo "== fuzz runs not run: the sanitize build failed"
  note "fuzz runs" "not run (the sanitize build failed)"
fi
rm -f "$fuzz_log"

echo "== verdicts"
failed=()
for name in "${legs[@]}"; do
  printf '   %-20s %-40s %s\n' "$name" "${verdicts[$name]}" "${took[$name]:+${took[$name]} s}"
  [[ ${verdicts[$name]} == passed ]] || failed+=("$name")
done
if ((${#failed[@]} > 0)); then
  printf -v list '%s, ' "${failed[@]}"
  echo "== legs that failed: ${list%, }"
  exit 1
fi
echo "== every leg passed in $SECONDS s"
