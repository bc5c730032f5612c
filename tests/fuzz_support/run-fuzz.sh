#!/usr/bin/env bash
# Builds the libFuzzer targets of one component with clang and fuzzes each of
# them in turn for a bounded time, starting from its seed corpus.
#
#   run-fuzz.sh SOURCE_DIR BUILD_DIR SECONDS TARGET... [-- LIBFUZZER_FLAG...]
#
# SOURCE_DIR is the component's fuzz folder (a CMake project of its own, with
# the seeds of TARGET in SOURCE_DIR/corpus/TARGET); the seeds are copied into
# BUILD_DIR/corpus/TARGET, where the fuzzer adds what it finds. Inputs that
# fail are kept in BUILD_DIR/artifacts/. Fails when a target fails.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$2
seconds=$3
shift 3
targets=()
while [[ $# -gt 0 && $1 != "--" ]]; do targets+=("$1"); shift; done
[[ $# -gt 0 ]] && shift
flags=("$@")

CC=clang CXX=clang++ cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  cp -n "$source/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target: $seconds s"
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/${target}-" "${flags[@]}" "$corpus"; then
    echo "== $target FAILED (inputs in $build/artifacts/)"
    status=1
  fi
done
exit $status
