#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests).
#   scripts/bench.sh                               every benchmark
#   scripts/bench.sh Compositor WixoWindow         those named so (bench/<name>_bench.cpp)
#   scripts/bench.sh WixoWindow -- --benchmark_repetitions=5
#                                                  arguments after -- go to each benchmark
# Every benchmark runs under an Xvfb with a 1920x1080 screen (xvfb-run): those that open windows
# need one of that size; those that start the client or a browser start Xvfbs of their own.
# MOX_BENCH_NO_BUILD=1 runs what is built, without installing packages or building.
#
# Before and after, side by side, on the same machine in the same state:
#   MOX_BENCH_BEFORE_CLIENT=PATH   a client executable built earlier: every benchmark that starts the
#                                  whole client (bench/BenchStation.h) runs it and the built client
#                                  one right after the other, labelled "before" and "after"
#                                  (MOX_BENCH_CLIENTS, see bench/BenchStation.h)
#   MOX_BENCH_BEFORE=DIR           a folder of benchmark executables built earlier: every other
#                                  benchmark found there runs from there ("before") and from build/
#                                  ("after"), one right after the other
#   MOX_BENCH_ROUNDS=N             that many runs of each benchmark (default 1), each with its
#                                  before and after
#   MOX_BENCH_OUT=DIR              each run's figures also as JSON into DIR
#                                  (<name>_bench-<before|after|run>-<round>.json), which
#                                  bench/compare.py puts side by side (medians over the rounds)
# e.g. MOX_BENCH_BEFORE=../baseline/bench MOX_BENCH_ROUNDS=3 MOX_BENCH_OUT=/tmp/figures \
#        scripts/bench.sh Compositor && /usr/bin/python3 bench/compare.py /tmp/figures
set -euo pipefail
cd "$(dirname "$0")/.."

names=()
while (($# > 0)) && [[ $1 != -- ]]; do
  names+=("${1%_bench}")
  shift
done
(($# > 0)) && shift  # the --

if [[ ${MOX_BENCH_NO_BUILD:-0} != 1 ]]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh plain
fi

if ((${#names[@]} == 0)); then
  shopt -s nullglob
  for src in bench/*_bench.cpp; do
    names+=("$(basename "$src" _bench.cpp)")
  done
fi

if [[ -n ${MOX_BENCH_BEFORE_CLIENT:-} ]]; then
  export MOX_BENCH_CLIENTS="before=$(realpath "$MOX_BENCH_BEFORE_CLIENT"):after=$PWD/build/src/MoxDisplayClient/MoxDisplayClient"
fi

# Runs one benchmark executable under an Xvfb of 1920x1080, its label and the load average first;
# its figures also into MOX_BENCH_OUT/<file>.json when that is set.
run() {
  local label=$1 file=$2 program=$3
  shift 3
  local out=()
  if [[ -n ${MOX_BENCH_OUT:-} ]]; then
    mkdir -p "$MOX_BENCH_OUT"
    out=(--benchmark_out="$MOX_BENCH_OUT/$file.json" --benchmark_out_format=json)
  fi
  echo "== $label (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "${out[@]}" "$@"
}

failed=()
for name in "${names[@]}"; do
  program=build/bench/${name}_bench
  if [[ ! -x $program ]]; then
    echo "no such benchmark: $program" >&2
    failed+=("$name")
    continue
  fi
  before=${MOX_BENCH_BEFORE:+$MOX_BENCH_BEFORE/${name}_bench}
  for ((round = 1; round <= ${MOX_BENCH_ROUNDS:-1}; ++round)); do
    if [[ -n $before && -x $before ]] && ! grep -q '"BenchStation.h"' "bench/${name}_bench.cpp"; then
      run "${name}_bench before (round $round)" "${name}_bench-before-$round" "$before" "$@" ||
        failed+=("$name before")
      run "${name}_bench after (round $round)" "${name}_bench-after-$round" "$program" "$@" || failed+=("$name")
    else
      run "${name}_bench (round $round)" "${name}_bench-run-$round" "$program" "$@" || failed+=("$name")
    fi
  done
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
