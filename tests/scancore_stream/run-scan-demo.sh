#!/usr/bin/env bash
# Runs scan-demo against the virtual scanner and checks what it saved.
#   run-scan-demo.sh SCANSIM SCAN_DEMO
set -euo pipefail
scansim=$1
demo=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# A still that libuvc replaced by a newer frame while a sanitizer on a loaded
# machine slowed the reader leaves the demo without a pair: it runs again.
for attempt in 1 2 3; do
  status=0
  "$scansim" run --still-size 2448x3264 -- "$demo" --out "$dir" --laser "$dir/config.data" |
    tee "$dir/out.txt" || status=$?
  grep -q '^still pair: none' "$dir/out.txt" || break
done
[ "$status" = 0 ] || { echo "scan-demo exited with $status"; exit 1; }

jpeg() { [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" = "ffd8" ]; }
for f in preview original laser; do
  [ -s "$dir/$f.jpg" ] || { echo "missing $f.jpg"; exit 1; }
  jpeg "$dir/$f.jpg" || { echo "$f.jpg is no JPEG"; exit 1; }
done
# The sizes it printed are the sizes of the files.
for f in original laser; do
  printed=$(sed -n "s/^$f image: \([0-9]*\) bytes.*/\1/p" "$dir/out.txt")
  [ "$printed" = "$(stat -c %s "$dir/$f.jpg")" ] || { echo "$f size differs"; exit 1; }
done
[ -s "$dir/config.data" ] || { echo "no laser file"; exit 1; }
echo "scan-demo: ok"
