#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests).
#   scripts/bench.sh                               every benchmark
#   scripts/bench.sh Compositor WixoWindow         those named so (bench/<name>_bench.cpp)
#   scripts/bench.sh WixoWindow -- --benchmark_repetitions=5
#                                                  arguments after -- go to each benchmark
# Every benchmark runs under an Xvfb with a 1920x1080 screen (xvfb-run): those that open windows
# need one of that size; those that start the client or a browser start Xvfbs of their own.
# MOX_BENCH_NO_BUILD=1 runs what is built, without installing packages or building.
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

failed=()
for name in "${names[@]}"; do
  program=build/bench/${name}_bench
  echo "== ${name}_bench (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  if [[ ! -x $program ]]; then
    echo "no such benchmark: $program" >&2
    failed+=("$name")
    continue
  fi
  xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@" || failed+=("$name")
done
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
