#!/usr/bin/env bash
# Configures and builds one build tree, or only the targets named after its kind.
#   scripts/build.sh            plain build in build/ (GCC)
#   scripts/build.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-sanitize/ (clang):
#                               the tests, and the libFuzzer targets beside them (scripts/fuzz.sh runs
#                               them), every source through clang's thread-safety analysis
#   scripts/build.sh tsan       ThreadSanitizer in build-tsan/ (clang): only the tests of the threaded
#                               layers
#   scripts/build.sh release    optimised build without debug information in build-release/
#   scripts/build.sh thread-safety
#                               every library, test and tool through clang's front end with its
#                               thread-safety analysis (-Wthread-safety) alone, in build-thread-safety/:
#                               compiled only, nothing generated or linked; the quickest check of the
#                               lock annotations (the sanitize tree checks them too)
#   scripts/build.sh --configure KIND
#                               only configures the tree of that kind
# MOX_WERROR=ON in the environment turns warnings into errors (scripts/test.sh sets it), and
# MOX_WERROR=OFF turns that off again. Without it a tree keeps what it was configured with (a new
# tree: off): a build after the tests (scripts/run.sh after scripts/test.sh) reuses their tree as
# it stands instead of compiling it all anew with other flags. MOX_JOBS sets the compile jobs
# (default: the processors this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."

# The test executables of the threaded layers (common, log, net, HTTP and WebSocket, the WIXO
# client, the message loop) that the ThreadSanitizer build runs, and the program of faults that
# shows how a run of tests is judged there; scripts/test.sh selects their tests by these names,
# which are also their ctest labels.
tsan_tests=(mox_common_tests mox_MoxLogManager_tests mox_net_tests mox_MoxHttpd_tests
  mox_MoxHttpd_WebSocket_tests WebSocketClientPeer_tests WebSocketFramesPeer_tests HttpGetTool_tests
  mox_MoxWIXO_Client_tests WixoClientConnectionPeer_tests WixoClientBootstrapPeer_tests
  mox_platform_tests mox_MoxWIXO_Display_Resources_tests mox-run-faults)
if [[ ${1:-} == --tsan-tests ]]; then
  echo "${tsan_tests[@]}"
  exit 0
fi

configure_only=
if [[ ${1:-} == --configure ]]; then
  configure_only=1
  shift
fi
kind=${1:-plain}
targets=("${@:2}")
clang=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
case "$kind" in
  plain)    dir=build;          args=() ;;
  sanitize) dir=build-sanitize; args=(-DMOX_SANITIZE=ON -DMOX_FUZZ=ON -DMOX_BENCH=OFF "${clang[@]}") ;;
  tsan)     dir=build-tsan;     args=(-DMOX_TSAN=ON -DMOX_BENCH=OFF "${clang[@]}")
            ((${#targets[@]} > 0)) || targets=("${tsan_tests[@]}") ;;
  release)  dir=build-release;  args=(-DCMAKE_BUILD_TYPE=Release) ;;
  thread-safety)
            dir=build-thread-safety
            args=(-DMOX_THREAD_SAFETY_ANALYSIS=ON -DCMAKE_BUILD_TYPE=Debug "${clang[@]}") ;;
  *) echo "usage: $0 [plain|sanitize|tsan|release|thread-safety]" >&2; exit 2 ;;
esac

if [[ -n ${MOX_WERROR:-} ]]; then
  args+=(-DMOX_WERROR="$MOX_WERROR")
fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
[[ -z $configure_only ]] || exit 0
jobs=${MOX_JOBS:-$(nproc)}
if ((${#targets[@]} > 0)); then
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j"$jobs"
fi
