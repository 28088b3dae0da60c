#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh            plain build in build/
#   scripts/build.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-sanitize/
#   scripts/build.sh fuzz       libFuzzer targets (clang) in build-fuzz/
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-plain}
case "$kind" in
  plain)    dir=build;          args=() ;;
  sanitize) dir=build-sanitize; args=(-DMOX_SANITIZE=ON -DMOX_BENCH=OFF) ;;
  fuzz)     dir=build-fuzz;     args=(-DMOX_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "usage: $0 [plain|sanitize|fuzz]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j"${MOX_JOBS:-$(nproc)}"
