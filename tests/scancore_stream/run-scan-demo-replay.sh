#!/usr/bin/env bash
# scan-demo against replayed descriptor sets. The scanner's own isochronous
# set, as lsusb prints it, streams and takes a pair, also with a range of
# frame intervals in place of the list at the preview size. Each real camera's set
# has no 1536x1152 MJPEG frame: opencam reports the failed negotiation at once
# (or libuvc's refusal to open a UVC 1.5 camera), scan-demo says so without
# waiting for a frame, and nothing crashes.
#   run-scan-demo-replay.sh SCANSIM SCAN_DEMO CORPUS_DIR
set -euo pipefail
scansim=$1
demo=$2
corpus=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$scansim" run --transfer iso -- lsusb -v -d 04fc:1101 > "$dir/own.txt"
# The same set with a range of frame intervals (30 to 15 fps) in place of the
# list at the preview size, as some cameras describe their frames: libuvc
# cannot take rate 0 for such a frame, so the stream asks for 30 fps.
awk '
  /bDescriptorSubtype +7 \(FRAME_MJPEG\)/ { mjpeg = 1 }
  /bDescriptorSubtype/ && !/FRAME_MJPEG/ { mjpeg = 0 }
  mjpeg && /wWidth +1536$/ { preview = 1 }
  preview && /bFrameIntervalType/ {
    sub(/3$/, "0"); print
    print "        dwMinFrameInterval             333333"
    print "        dwMaxFrameInterval             666667"
    print "        dwFrameIntervalStep            166667"
    skip = 3; preview = 0; next
  }
  skip > 0 { skip--; next }
  { print }
' "$dir/own.txt" > "$dir/own-range.txt"
grep -q "dwFrameIntervalStep            166667" "$dir/own-range.txt" || { echo "own-range: the set was not rewritten"; exit 1; }

# A camera with a status endpoint: libuvc 0.0.6 closes its handle with the
# status transfer still in flight, and libusb never frees that transfer's
# URB (so with a real camera too). Leak checks in these runs allow it.
if [[ "${LSAN_OPTIONS:-}" =~ suppressions=([^:]*) ]]; then
  cat "${BASH_REMATCH[1]}" > "$dir/lsan.supp"
  echo "leak:libusb-1.0.so" >> "$dir/lsan.supp"
  export LSAN_OPTIONS="${LSAN_OPTIONS/suppressions=${BASH_REMATCH[1]}/suppressions=$dir/lsan.supp}"
fi

run() {  # NAME SET: scan-demo's output in NAME.out, its exit status in NAME.rc
  mkdir -p "$dir/$1"
  local rc=0
  "$scansim" run --descriptors "$2" -- "$demo" --out "$dir/$1" --laser "$dir/$1/config.data" \
    > "$dir/$1.out" 2>&1 || rc=$?
  echo "$rc" > "$dir/$1.rc"
}

run own "$dir/own.txt" &
run own-range "$dir/own-range.txt" &
for set in "$corpus"/*.txt; do
  run "$(basename "$set" .txt)" "$set" &
done
wait
# A still the stream lost under load (libuvc keeps only its newest frame)
# leaves the scanner's own set without a pair: that run is made again.
for name in own own-range; do
  for attempt in 2 3; do
    grep -q '^still pair: none' "$dir/$name.out" || break
    run "$name" "$dir/$name.txt"
  done
done

fail() { echo "$1: $2"; sed 's/^/    /' "$dir/$1.out"; exit 1; }

for name in own own-range; do
  [ "$(cat "$dir/$name.rc")" = 0 ] || fail "$name" "scan-demo failed"
  for f in preview original laser; do
    [ -s "$dir/$name/$f.jpg" ] || fail "$name" "missing $f.jpg"
  done
done

for set in "$corpus"/*.txt; do
  name=$(basename "$set" .txt)
  rc=$(cat "$dir/$name.rc")
  [ "$rc" -ge 1 ] && [ "$rc" -lt 128 ] || fail "$name" "scan-demo exited with $rc"
  if grep -q "bcdUVC               1.50" "$set"; then
    grep -q "opencam 04fc:1101: -12" "$dir/$name.out" || fail "$name" "opencam did not fail with libuvc's -12"
  else
    grep -q "could not negotiate with camera, uvc error code:-51" "$dir/$name.out" ||
      fail "$name" "no negotiation diagnostic"
    grep -q "opencam 04fc:1101: -51" "$dir/$name.out" || fail "$name" "opencam did not report the stream"
    grep -q "no stream: the scanner offers no 1536x1152 MJPEG stream" "$dir/$name.out" ||
      fail "$name" "scan-demo did not say why"
    if grep -q "preview frame:" "$dir/$name.out"; then fail "$name" "scan-demo waited for a preview frame"; fi
  fi
  if grep -qiE "AddressSanitizer|runtime error|Assertion|Segmentation" "$dir/$name.out"; then
    fail "$name" "a crash or sanitizer report"
  fi
done
echo "scan-demo over replayed sets: ok"
