#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a plain build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests of the threaded layers (common,
# log, net, HTTP and WebSocket, the WIXO client, the message loop) in a ThreadSanitizer build;
# then a short bounded run of each fuzz target. Beside the plain tests, clang's thread-safety
# analysis checks the lock annotations of every library, test and tool (compiled only). GUI tests
# need an X server, so ctest runs under xvfb-run.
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

jobs=${MOX_JOBS:-$(nproc)}
# Without -noreset the server resets whenever its last client leaves, and ends every connection
# still being set up as it does: a test that connected just then could not make a window, which
# parallel tests on a busy machine met now and then.
run_ctest() {
  xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir "$1" --output-on-failure -j"$jobs" --timeout 600 "${@:2}"
}

# Each leg's verdict, in the order the legs ran.
legs=()
declare -A verdicts
note() {
  legs+=("$1")
  verdicts[$1]=$2
}
# Notes a leg's verdict from its exit status.
verdict() {
  if (($2 == 0)); then
    note "$1" passed
  else
    echo "== $1 failed (exit $2)"
    note "$1" "failed (exit $2)"
  fi
}
# Runs one leg; the run goes on whatever its verdict.
run_leg() {
  local name=$1 status=0
  shift
  "$@" || status=$?
  verdict "$name" "$status"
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

# The tests spend most of their time waiting (timers, peers, other processes): each later tree is
# built beside the tests of the one before, with its output kept and shown once it is waited for.
# A run that stops early still waits for every build it started, leaving nothing behind.
declare -A build_pids build_logs
trap 'for kind in "${!build_pids[@]}"; do wait "${build_pids[$kind]}" || true; rm -f "${build_logs[$kind]}"; done' EXIT
background_build() {
  build_logs[$1]=$(mktemp)
  bash scripts/build.sh "$1" >"${build_logs[$1]}" 2>&1 &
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
  rm -f "$log"
  verdict "$1 build" "$status"
}

echo "== plain build"
run_leg "plain build" bash scripts/build.sh plain
background_build sanitize
background_build thread-safety
run_tests "plain tests" plain run_ctest build
finish_build thread-safety
finish_build sanitize

background_build tsan
run_tests "sanitize tests" sanitize run_ctest build-sanitize
finish_build tsan

background_build fuzz
# Only the executables that build gives; each test carries its executable's name as label.
tsan_tests=$(bash scripts/build.sh --tsan-tests)
run_tests "tsan tests" tsan run_ctest build-tsan -L "^(${tsan_tests// /|})\$"
finish_build fuzz

# Its build is done: fuzz.sh finds nothing left to build.
run_tests "fuzz runs" fuzz bash scripts/fuzz.sh "${MOX_FUZZ_SECONDS:-8}"

echo "== verdicts"
failed=()
for name in "${legs[@]}"; do
  printf '   %-20s %s\n' "$name" "${verdicts[$name]}"
  [[ ${verdicts[$name]} == passed ]] || failed+=("$name")
done
if ((${#failed[@]} > 0)); then
  printf -v list '%s, ' "${failed[@]}"
  echo "== legs that failed: ${list%, }"
  exit 1
fi
echo "== every leg passed"
