#!/usr/bin/env bash
# Builds the frame-callback fuzz target with clang and fuzzes it for a bounded
# time. Usage: run-fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >/dev/null
mkdir -p "$build/corpus" "$build/artifacts"
"$build/scancore_stream_fuzz_seeds" "$build/corpus"
# stderr of the target is closed: libjpeg reports every unreadable header there.
exec "$build/scancore_stream_fuzz" -max_total_time="$seconds" -close_fd_mask=2 \
  -artifact_prefix="$build/artifacts/" -print_final_stats=1 "$build/corpus"
