#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitize tree, build-sanitize/) and runs each for a bounded time
# (seconds, default 30), several at once (MOX_FUZZ_JOBS, default half the processors: each target
# uses one). Each target's corpus grows in build-sanitize/fuzz-corpus/, seeded from fuzz/corpus/.
#
# One input that takes longer than MOX_FUZZ_INPUT_SECONDS (default 20) is a hang, a finding like a
# crash: libFuzzer's own limit is 20 minutes an input, which would hold the run that long for each
# hung target. Every finding (crash-, timeout-, leak-, oom- files) is written under the tree, in
# build-sanitize/fuzz/findings/<target>/, and named in the report with libFuzzer's account of it;
# nothing is written into the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# The slowest input of any target takes under 2 s under AddressSanitizer on two busy processors;
# the limit is ten times that, so only a hang, or a loop as good as one, reaches it.
input_seconds=${MOX_FUZZ_INPUT_SECONDS:-20}

shopt -s nullglob
targets=(fuzz/*_fuzzer.cpp)
if ((${#targets[@]} == 0)); then
  echo "== no fuzz targets"
  exit 0
fi

bash scripts/build.sh sanitize mox_fuzzers
tree=build-sanitize

# Each run also has a bound of its own, for a hang where libFuzzer watches no input (the target's
# own start): its fuzzing time, its last input's limit, and two minutes for its start and the
# first pass over its corpus. Reached, the run is ended and fails. The target runs in the process
# group of its job (--foreground), so that a stopped run ends it with the job.
run_target() {
  local name=$1 corpus=$tree/fuzz-corpus/$1 findings=$tree/fuzz/findings/$1 seeds=() bound status=0
  mkdir -p "$corpus" "$findings"
  [[ -d fuzz/corpus/$name ]] && seeds=(fuzz/corpus/$name)
  bound=$((seconds + input_seconds + 120))
  timeout --foreground --kill-after=10 "$bound" "$tree/fuzz/$name" -max_total_time="$seconds" \
    -timeout="$input_seconds" -rss_limit_mb=2048 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" \
    >"$tree/fuzz/$name.log" 2>&1 || status=$?
  if ((status == 124 || status == 137)); then
    echo "== $name ran past its bound of $bound s, outside any one input" >>"$tree/fuzz/$name.log"
  fi
  return "$status"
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
# A run that is stopped ends the targets still running (each job in a process group of its own,
# set -m, with its timeout and the target in it) and waits for them.
stop_running() {
  local pid
  for pid in "${!running[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${!running[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop_running; exit 130' INT
trap 'stop_running; exit 143' TERM
# The findings of this run are the files newer than this mark.
began=$tree/fuzz/.run-began
touch "$began"
set -m
for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  while ((${#running[@]} >= jobs)); do finish_one; done
  echo "== fuzz $name for ${seconds}s (an input at most ${input_seconds}s)"
  run_target "$name" &
  running[$!]=$name
done
while ((${#running[@]} > 0)); do finish_one; done
set +m

for src in "${targets[@]}"; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  tail -n 2 "$tree/fuzz/$name.log"
done
for name in "${failed[@]}"; do
  echo "== $name failed:"
  tail -n 60 "$tree/fuzz/$name.log"
  for finding in $(find "$tree/fuzz/findings/$name" -type f -newer "$began" | sort); do
    echo "== $name: its input is $finding ($(stat -c %s "$finding") bytes); again with: $tree/fuzz/$name $finding"
  done
done
if ((${#failed[@]} > 0)); then
  echo "fuzz targets failed: ${failed[*]}"
  exit 1
fi
