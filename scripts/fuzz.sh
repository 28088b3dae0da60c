#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time (seconds, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

shopt -s nullglob
targets=(fuzz/*_fuzzer.cpp)
if ((${#targets[@]} == 0)); then
  echo "== no fuzz targets"
  exit 0
fi

bash scripts/build.sh fuzz
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds=(fuzz/corpus/$name)
  echo "== fuzz $name for ${seconds}s"
  log=build-fuzz/$name.log
  if ! build-fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 2 "$log"
done
