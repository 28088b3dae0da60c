#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitize tree, build-sanitize/) and runs each for a bounded time
# (seconds, default 30), several at once (MOX_FUZZ_JOBS, default half the processors: each target
# uses one). Each target's corpus grows in build-sanitize/fuzz-corpus/, seeded from fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

shopt -s nullglob
targets=(fuzz/*_fuzzer.cpp)
if ((${#targets[@]} == 0)); then
  echo "== no fuzz targets"
  exit 0
fi

bash scripts/build.sh sanitize mox_fuzzers
tree=build-sanitize

run_target() {
  local name=$1 corpus=$tree/fuzz-corpus/$1 seeds=()
  mkdir -p "$corpus"
  [[ -d fuzz/corpus/$name ]] && seeds=(fuzz/corpus/$name)
  "$tree/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
    "$corpus" "${seeds[@]}" >"$tree/fuzz/$name.log" 2>&1
}

jobs=${MOX_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
declare -A running=()
failed=()
finish_one() {
  # Waits for any one target and notes it if it failed.
  local pid status=0
  wait -n -p pid || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  if ((status != 0)); then
    failed+=("$name")
  fi
}
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  while ((${#running[@]} >= jobs)); do finish_one; done
  echo "== fuzz $name for ${seconds}s"
  run_target "$name" &
  running[$!]=$name
done
while ((${#running[@]} > 0)); do finish_one; done

for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  tail -n 2 "$tree/fuzz/$name.log"
done
for name in "${failed[@]}"; do
  echo "== $name failed:"
  tail -n 60 "$tree/fuzz/$name.log"
done
if ((${#failed[@]} > 0)); then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
