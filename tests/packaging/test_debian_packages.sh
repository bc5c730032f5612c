#!/usr/bin/env bash
# The kit's Debian packages, end to end: builds them (tools/build-packages,
# which fails on any lintian error), installs them with apt-get, checks what
# they installed, runs the main job from the installed programs only, builds
# and runs the install page's hosts against the installed headers, and
# removes the packages again. Needs root; skips (exit 77) without it.
#
# usage: test_debian_packages.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1 work=$2
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: this test installs the kit's Debian packages with apt-get and needs root;"
  echo "      run it as root (CI does), e.g. sudo ctest -R packaging.debian_packages"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_kit.sh"
packages=(libscancore1 libscancore-dev libzeb1 libzeb-dev ocrtool scansim scankit-examples)
[[ -f $src/sane/CMakeLists.txt ]] && packages+=(sane-scancore)
[[ -f $src/station/CMakeLists.txt ]] && packages+=(scanstation)

# One run at a time on a machine: the packages are the system's.
mkdir -p "$work" /run/lock
exec 9>/run/lock/scankit-debian-packages.lock
flock -w 1800 9 || { echo "FAIL: another run of this test holds the lock"; exit 1; }

tmp=$(mktemp -d)
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -y -q -o DPkg::Lock::Timeout=600)
remove_packages() { "${apt[@]}" purge "${packages[@]}" >"$tmp/remove.log" 2>&1; }
trap 'remove_packages || true; rm -rf "$tmp"' EXIT

echo "== building the packages"
KIT_DEB_BUILD_DIR=$work/build "$src/tools/build-packages" "$work/packages" >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; echo "FAIL: the packages do not build or lintian found errors"; exit 1; }
for pkg in "${packages[@]}"; do
  ls "$work/packages/${pkg}_"*.deb >/dev/null 2>&1 || { echo "FAIL: no package $pkg"; exit 1; }
done

# Dependencies: found by dpkg-shlibdeps from the libraries each links, and
# between the kit's own packages.
depends_on() {  # PACKAGE DEPENDENCY...
  local deb=("$work/packages/${1}_"*.deb) depends
  depends=$(dpkg-deb -f "${deb[0]}" Depends)
  shift
  for dep in "$@"; do
    [[ ", $depends," =~ ,\ $dep[\ ,] ]] || { echo "FAIL: ${deb[0]##*/} does not depend on $dep ($depends)"; return 1; }
  done
}
depends_on libscancore1 libusb-1.0-0 libuvc0 libjpeg62-turbo libc6 || exit 1
depends_on libzeb1 libssl3 libcurl4 || exit 1
depends_on libscancore-dev libscancore1 || exit 1
depends_on libzeb-dev libzeb1 || exit 1
depends_on ocrtool libtesseract5 liblept5 tesseract-ocr-eng || exit 1
depends_on scansim libumockdev0 libcairo2 || exit 1
depends_on scankit-examples libscancore1 libzeb1 ocrtool || exit 1
if [[ " ${packages[*]} " == *" scanstation "* ]]; then
  depends_on scanstation libscancore1 libzeb1 ocrtool || exit 1
fi

echo "== installing them"
(cd "$work/packages" && "${apt[@]}" install --no-install-recommends ./*.deb) >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; echo "FAIL: apt-get install ./*.deb"; exit 1; }

status=0
# What the packages ship below /usr (files and links; a system whose dpkg
# leaves out documentation still gets the packages whole).
for pkg in "${packages[@]}"; do
  dpkg-deb --fsys-tarfile "$work/packages/${pkg}_"*.deb | tar -t
done | sed -n 's|^\./usr/||p' | grep -v '/$' | sort >"$tmp/files"
check_layout "$tmp/files" || status=1
for program in ocrtool scan-demo scan-to-text scansim; do
  check_runpath "/usr/bin/$program" || status=1
done
if grep -rqs 'path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
  echo "note: dpkg leaves out manual pages on this system; man is not asked for them"
else
  for page in ocrtool scansim scan-to-text scan-demo; do
    man -w "$page" >/dev/null 2>&1 || { echo "FAIL: no manual page $page"; status=1; }
  done
  [[ " ${packages[*]} " == *" scanstation "* ]] && { man -w scanstation >/dev/null 2>&1 || { echo "FAIL: no scanstation(1)"; status=1; }; }
  [[ " ${packages[*]} " == *" sane-scancore "* ]] && { man -w 5 sane-scancore >/dev/null 2>&1 || { echo "FAIL: no sane-scancore(5)"; status=1; }; }
fi
ldconfig -p >"$tmp/cache"
grep -q "libscancore.so.1 " "$tmp/cache" || { echo "FAIL: libscancore.so.1 not in the loader's cache"; status=1; }

# Everything below runs with the system's folders only: no build folder on
# any path, a fresh home, the installed programs found on PATH.
clean_env=(env -i HOME="$tmp/home" PATH=/usr/bin:/bin LANG=C.UTF-8)
mkdir -p "$tmp/home" "$tmp/job"

echo "== the main job from the installed programs"
if (cd "$tmp/job" && "${clean_env[@]}" scansim run -- scan-to-text --out out) >"$tmp/job.log" 2>"$tmp/job.err"; then
  grep -qi "paper remembers everything" "$tmp/job/out/page.txt" ||
    { echo "FAIL: the main job's text is not the page's:"; head -5 "$tmp/job/out/page.txt"; status=1; }
  for file in preview.jpg original.jpg laser.jpg page.txt page.pdf scan.log laser.data; do
    [[ -s $tmp/job/out/$file ]] || { echo "FAIL: the main job wrote no $file"; status=1; }
  done
else
  echo "FAIL: the main job from the installed programs:"; cat "$tmp/job.log" "$tmp/job.err"; status=1
fi
# Its languages and page options, as tools/main-job passes them.
if (cd "$tmp/job" && "${clean_env[@]}" scansim run --page out/original.jpg -- scan-to-text --out again --lang English,German) \
     >"$tmp/job2.log" 2>&1; then
  grep -qi "paper remembers everything" "$tmp/job/again/page.txt" ||
    { echo "FAIL: the job with --page and languages recognised other text"; status=1; }
else
  echo "FAIL: the main job with --page and --lang:"; cat "$tmp/job2.log"; status=1
fi

if [[ " ${packages[*]} " == *" sane-scancore "* ]] && command -v scanimage >/dev/null; then
  echo "== the installed SANE backend"
  # Only this backend (dll.conf), its installed configuration and library.
  mkdir -p "$tmp/sane"
  echo scancore >"$tmp/sane/dll.conf"
  cp /etc/sane.d/scancore.conf "$tmp/sane/"
  if ! (cd "$tmp/job" && "${clean_env[@]}" SANE_CONFIG_DIR="$tmp/sane" scansim run -- scanimage -L) \
       >"$tmp/sane.log" 2>&1 || ! grep -q "scancore:04fc:1101" "$tmp/sane.log"; then
    echo "FAIL: scanimage -L does not list the camera through the installed backend:"; cat "$tmp/sane.log"; status=1
  fi
fi

echo "== the install page's hosts against the installed headers"
"${clean_env[@]}" bash -c "source '$here/installed_kit.sh'; build_and_run_hosts '$src/docs/install.md' '$tmp/hosts'" ||
  status=1

echo "== removing the packages"
if ! remove_packages; then
  cat "$tmp/remove.log"; echo "FAIL: the packages do not remove cleanly"; status=1
fi
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q installed; then
    echo "FAIL: $pkg is still installed"; status=1
  fi
done
for path in /usr/bin/ocrtool /usr/bin/scansim /usr/include/scancore /usr/include/zeb \
            "/usr/lib/$multiarch/libscancore.so.1" "/usr/lib/$multiarch/ocrtool" /usr/share/doc/libzeb1; do
  [[ -e $path ]] && { echo "FAIL: $path is left after removal"; status=1; }
done
if [[ " ${packages[*]} " == *" sane-scancore "* ]]; then
  for path in /etc/sane.d/scancore.conf /etc/sane.d/dll.d/scancore "/usr/lib/$multiarch/sane/libsane-scancore.so.1"; do
    [[ -e $path ]] && { echo "FAIL: $path is left after removal"; status=1; }
  done
fi
ldconfig -p >"$tmp/cache"
grep -q "libscancore.so.1 " "$tmp/cache" && { echo "FAIL: libscancore.so.1 is still in the loader's cache"; status=1; }

[[ $status -eq 0 ]] && echo "ok: packages built, installed, used and removed"
exit $status
