#!/usr/bin/env bash
# What `scansim run` gives its command besides the virtual scanner: a SANE
# configuration that names only the kit's backend (unless the user set
# SANE_CONFIG_DIR), removed when the command ends; and a clear failure,
# not a run without the scanner, when umockdev's preload library cannot be
# loaded.
#
# usage: run_environment_test.sh SCANSIM
set -uo pipefail
scansim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Prints the folder, then its entries and files, as the command sees them.
show='d=$SANE_CONFIG_DIR; echo "dir=$d"; [ -n "$d" ] || exit 0
      echo "entries=$(cd "$d" && ls -A | tr "\n" " ")"; echo "dll.d=$(ls -A "$d/dll.d" 2>&1 | tr "\n" " ")"
      echo "--- dll.conf"; grep -v "^#" "$d/dll.conf"; echo "--- scancore.conf"; grep -v "^#" "$d/scancore.conf"'

# A configuration of scansim's own, for the default and for another USB id,
# with SANE_CONFIG_DIR unset and empty (an empty one counts as unset).
for ids in "04fc 1101 -u SANE_CONFIG_DIR" "1234 abcd SANE_CONFIG_DIR="; do
  read -r vid pid env_change <<<"$ids"
  # shellcheck disable=SC2086
  if ! env $env_change "$scansim" run --vid "$vid" --pid "$pid" -- sh -c "$show" >"$tmp/out" 2>"$tmp/err"; then
    fail "scansim run --vid $vid --pid $pid failed:"; cat "$tmp/out" "$tmp/err"; continue
  fi
  dir=$(sed -n 's/^dir=//p' "$tmp/out")
  [[ -n $dir ]] || { fail "the command got no SANE_CONFIG_DIR"; continue; }
  [[ $(sed -n 's/^entries=//p' "$tmp/out") == "dll.conf dll.d scancore.conf " ]] ||
    fail "the folder holds other entries: $(grep '^entries=' "$tmp/out")"
  [[ $(sed -n 's/^dll.d=//p' "$tmp/out") == "" ]] || fail "dll.d is not an empty folder: $(grep '^dll.d=' "$tmp/out")"
  [[ $(sed -n '/^--- dll.conf/,/^---/p' "$tmp/out" | grep -v '^---' | grep -v '^ *$') == scancore ]] ||
    { fail "dll.conf names more or less than scancore:"; cat "$tmp/out"; }
  grep -qx "usb 0x$vid 0x$pid" "$tmp/out" || { fail "scancore.conf does not name $vid:$pid:"; cat "$tmp/out"; }
  [[ -e $dir ]] && fail "the configuration folder $dir is left after the run"
done

# The help says so.
# (read whole first: grep -q stops reading at its match, and a longer help
# would then end scansim with a broken pipe)
help=$("$scansim" run --help)
grep -q "SANE_CONFIG_DIR" <<<"$help" || fail "scansim run --help does not tell of SANE_CONFIG_DIR"

# The user's own configuration is kept as it is.
SANE_CONFIG_DIR="$tmp/mine:" "$scansim" run -- sh -c 'echo "dir=$SANE_CONFIG_DIR"' >"$tmp/out" 2>"$tmp/err" ||
  { fail "scansim run with SANE_CONFIG_DIR set failed:"; cat "$tmp/err"; }
grep -qx "dir=$tmp/mine:" "$tmp/out" || fail "SANE_CONFIG_DIR was replaced: $(head -1 "$tmp/out")"

# umockdev's preload library present but not loadable (an empty file in its
# place, in a mount namespace of this test's own): scansim must say so and
# run nothing.
preload=$(ldconfig -p | sed -n 's/^[[:space:]]*libumockdev-preload\.so\.0 (.*) => //p' | head -1)
if [[ -z $preload ]]; then
  echo "note: libumockdev-preload.so.0 is not in the loader's cache; its failure to load is not tried"
elif ! unshare -m true 2>/dev/null; then
  echo "note: no mount namespace here (needs root); the preload library's failure to load is not tried"
else
  unshare -m sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$preload" \
    "$scansim" run -- sh -c 'echo ran' >"$tmp/out" 2>"$tmp/err"
  rc=$?
  [[ $rc -eq 2 ]] || fail "scansim without its preload library exited $rc, not 2"
  grep -q ran "$tmp/out" && fail "scansim ran the command without its preload library"
  grep -q "^scansim: umockdev's preload library libumockdev-preload.so.0 could not be loaded (is the package umockdev installed?)" "$tmp/err" ||
    { fail "scansim does not say that its preload library is missing:"; cat "$tmp/err"; }
fi

[[ $status -eq 0 ]] && echo "ok: scansim run's SANE configuration and preload check"
exit $status
