#!/usr/bin/env bash
# Builds and runs the benchmarks (not part of the tests). Extra arguments go to each benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh plain
shopt -s nullglob
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  echo "== $name"
  build/bench/"$name" "$@"
done
