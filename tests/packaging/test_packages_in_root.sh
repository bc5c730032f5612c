#!/usr/bin/env bash
# The kit's Debian packages on a clean system of this machine's release: a
# new root made with mmdebstrap (only apt and the build tools the install
# page's hosts need), into which the packages are installed with
# `apt-get install ./*.deb` and then used and purged (packages_in_root.sh,
# run inside it). The machine that runs the test is left as it was: nothing
# is installed on it, and the root is removed afterwards.
#
# Skips (exit 77) when no root can be made here: no mmdebstrap, neither root
# nor user namespaces, or no way to the Debian archive.
#
# usage: test_packages_in_root.sh SOURCE_DIR PACKAGE_DIR WORK_DIR
set -uo pipefail
src=$1 debs=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIP: $*"; exit 77; }
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (package mmdebstrap)"
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || skip "/etc/os-release names no release codename"
mapfile -t sources < <("$here/host_apt_sources.py" "$codename") ||
  skip "this machine's apt sources name no Debian archive for $codename"
[[ ${#sources[@]} -gt 0 ]] || skip "this machine's apt sources name no Debian archive for $codename"
compgen -G "$debs/*.deb" >/dev/null || { echo "FAIL: no packages in $debs"; exit 1; }

# What goes into the root's /kit (mmdebstrap's copy-in takes paths without spaces).
files=("$debs"/*.deb "$here/packages_in_root.sh" "$here/installed_kit.sh" "$here/doc_blocks.py" "$src/docs/install.md")
for f in "${files[@]}"; do
  [[ $f != *[[:space:]]* ]] || { echo "FAIL: a path with a space cannot go into the root: $f"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/tmp"
# The hook runs the checks inside the root and records their status; a
# missing status means that the root itself could not be made.
hook="chroot \"\$1\" /bin/bash /kit/packages_in_root.sh >\"$work/inside.log\" 2>&1; echo \$? >\"$work/inside.rc\""
echo "== making a $codename root (mmdebstrap; sources: ${sources[*]})"
TMPDIR=$work/tmp mmdebstrap --mode=auto --variant=apt --format=null \
  --include=g++,cmake,make,pkg-config,python3,man-db \
  --customize-hook='mkdir -p "$1/kit"' \
  --customize-hook="copy-in ${files[*]} /kit" \
  --customize-hook="$hook" \
  "$codename" /dev/null "${sources[@]}" >"$work/mmdebstrap.log" 2>&1
mm=$?
rm -rf "$work/tmp"
if [[ ! -f $work/inside.rc ]]; then
  tail -20 "$work/mmdebstrap.log"
  skip "mmdebstrap could not make the root (exit $mm; its log is above and in $work/mmdebstrap.log)"
fi
cat "$work/inside.log"
rc=$(cat "$work/inside.rc")
[[ $mm -eq 0 ]] || { tail -20 "$work/mmdebstrap.log"; echo "FAIL: mmdebstrap exited $mm"; [[ $rc -ne 0 ]] || rc=1; }
exit "$rc"
