#!/usr/bin/env bash
# Installs the kit into a scratch prefix and checks the SANE backend's files:
# the backend in <libdir>/sane (no development link), scancore.conf and
# dll.d/scancore in <sysconfdir>/sane.d, the udev rule in lib/udev/rules.d with
# the same scanner ids as scancore.conf; then SANE's dll backend finds the
# installed backend through dll.d alone and scanimage lists the scanner.
#
# usage: install_test.sh BUILD_DIR SCANSIM SANITIZER_RUNTIME
set -euo pipefail
build=$1 scansim=$2 runtime=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

backend=$(find "$prefix" -path '*/sane/libsane-scancore.so.1' -print -quit)
[[ -n "$backend" ]] || { echo "FAIL: libsane-scancore.so.1 not installed"; exit 1; }
libdir=$(dirname "$(dirname "$backend")")
[[ -e "$libdir/sane/libsane-scancore.so" ]] && fail "a development link libsane-scancore.so was installed"
[[ -e "$libdir/libscancore.so.1" ]] || fail "libscancore.so.1 is not in $libdir beside sane/"
conf=$prefix/etc/sane.d/scancore.conf
[[ -f "$conf" ]] || fail "scancore.conf not in etc/sane.d"
[[ "$(cat "$prefix/etc/sane.d/dll.d/scancore" 2>/dev/null)" == "scancore" ]] || fail "dll.d/scancore does not name scancore"
rules=$prefix/lib/udev/rules.d/55-scancore.rules
[[ -f "$rules" ]] || fail "55-scancore.rules not in lib/udev/rules.d"

# The symbols: the SANE entry points and nothing else.
others=$(nm -D --defined-only "$backend" | awk '$2 ~ /[TDBRVW]/ {print $3}' | grep -v '^sane_' || true)
[[ -z "$others" ]] || fail "the backend exports more than the SANE entry points: $others"
for op in init exit get_devices open close get_option_descriptor control_option get_parameters start read \
          cancel set_io_mode get_select_fd; do
  nm -D --defined-only "$backend" | grep -qw "sane_$op" || fail "sane_$op is not exported"
done
nm -D "$backend" | grep -q ' U sane_' && fail "the backend needs libsane"

# The same ids in the rule and in scancore.conf, each with uaccess and the SANE mark.
conf_ids=$(awk '$1 == "usb" {sub(/^0x/, "", $2); sub(/^0x/, "", $3); print tolower($2) ":" tolower($3)}' "$conf" | sort)
rule_ids=$(sed -n 's/.*ATTR{idVendor}=="\([0-9a-f]*\)", ATTR{idProduct}=="\([0-9a-f]*\)".*/\1:\2/p' "$rules" | sort)
[[ "$conf_ids" == "$(printf '04fc:1101\n04fc:6333\n1e4f:1616')" ]] || fail "scancore.conf ids: $conf_ids"
[[ "$rule_ids" == "$conf_ids" ]] || fail "rule ids ($rule_ids) differ from scancore.conf ($conf_ids)"
while read -r line; do
  [[ "$line" == *'TAG+="uaccess"'* && "$line" == *'ENV{libsane_matched}="yes"'* ]] || fail "rule line lacks uaccess or the SANE mark: $line"
done < <(grep 'ATTR{idVendor}' "$rules")

# SANE finds the installed backend through dll.d (no dll.conf in that folder).
preload=${runtime:+$runtime}
listed=$(env SANE_CONFIG_DIR="$prefix/etc/sane.d" LD_LIBRARY_PATH="$libdir/sane:$libdir" \
             XDG_CACHE_HOME="$tmp/cache" ${preload:+LD_PRELOAD="$preload"} \
             "$scansim" run -- scanimage -L 2>/dev/null || true)
[[ "$listed" == *"device \`scancore:04fc:1101' is a Scan Kit Virtual Document Camera still camera"* ]] ||
  fail "scanimage did not list the installed backend's scanner: $listed"

[[ $status -eq 0 ]] && echo "ok: the SANE backend installs and is found through dll.d"
exit $status
