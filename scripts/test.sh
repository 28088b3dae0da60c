#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a plain build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the tests of the threaded layers (common,
# log, net, HTTP and WebSocket, the WIXO client, the message loop) in a ThreadSanitizer build;
# then a short bounded run of each fuzz target. Beside the plain tests, clang's thread-safety
# analysis checks the lock annotations of every library, test and tool (compiled only). GUI tests
# need an X server, so ctest runs under xvfb-run.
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
run_ctest() {
  xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$1" --output-on-failure -j"$jobs" --timeout 600 "${@:2}"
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
    rm -f "$log"
    exit "$status"
  fi
  tail -n 1 "$log"
  rm -f "$log"
}

echo "== plain build"
bash scripts/build.sh plain
background_build sanitize
background_build thread-safety
echo "== plain tests"
run_ctest build
finish_build thread-safety
finish_build sanitize

background_build tsan
echo "== sanitize tests"
run_ctest build-sanitize
finish_build tsan

background_build fuzz
echo "== tsan tests"
# Only the executables that build gives; each test carries its executable's name as label.
tsan_tests=$(bash scripts/build.sh --tsan-tests)
run_ctest build-tsan -L "^(${tsan_tests// /|})\$"
finish_build fuzz

# Its build is done: fuzz.sh finds nothing left to build.
bash scripts/fuzz.sh "${MOX_FUZZ_SECONDS:-8}"
