#!/usr/bin/env bash
# Runs the unplug chaos host under the virtual scanner.
#   run-unplug-chaos.sh SCANSIM CHAOS [ROUNDS [SEED [BOUND_MS]]]
# ROUNDS defaults to 50, SEED to a random one (printed), BOUND_MS (the bound
# every entry point call must stay within) to 20000.
set -euo pipefail
scansim=$1
chaos=$2
rounds=${3:-50}
seed=${4:-}
bound=${5:-20000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

args=(--control "$dir/control.sock" --rounds "$rounds" --bound-ms "$bound" --dir "$dir" --state "$dir/state")
if [ -n "$seed" ]; then args+=(--seed "$seed"); fi
# Exit status 4: streams stuck in libuvc made opencam refuse; the host starts
# again where it left off, as a real host has to.
status=4
while [ "$status" -eq 4 ]; do
  status=0
  "$scansim" run --control "$dir/control.sock" -- "$chaos" "${args[@]}" 2>"$dir/stderr.txt" || status=$?
  grep '^chaos:' "$dir/stderr.txt" || true
done
if [ "$status" -ne 0 ]; then
  echo "exit status $status; the end of standard error:"
  tail -40 "$dir/stderr.txt"
fi
exit "$status"
