#!/usr/bin/env bash
# docs/install.md against `cmake --install`: installs the build into a scratch
# prefix, checks the layout the page gives, runs the installed programs with
# nothing but their RUNPATH to find the kit's libraries, and builds and runs
# the page's two hosts exactly as the page says (pkg-config and CMake).
#
# usage: test_install_page.sh BUILD_DIR SOURCE_DIR "flags=SANITIZER_FLAGS"
set -euo pipefail
build=$1 src=$2 san=${3#flags=}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/installed_kit.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$tmp/files"
status=0
check_layout "$tmp/files" || status=1

# Installed programs, run from the prefix: the loader finds their libraries
# through their RUNPATH alone.
unset LD_LIBRARY_PATH
for program in ocrtool scan-demo scan-to-text scansim; do
  check_runpath "$prefix/bin/$program" || status=1
done
"$prefix/bin/scan-demo" --help >/dev/null || { echo "FAIL: installed scan-demo does not start"; status=1; }
"$prefix/bin/scan-to-text" --help >/dev/null || { echo "FAIL: installed scan-to-text does not start"; status=1; }
"$prefix/bin/scansim" run --help >/dev/null || { echo "FAIL: installed scansim does not start"; status=1; }
rc=0; out=$("$prefix/bin/ocrtool" 2>&1) || rc=$?
[[ $rc -eq 1 && $out == "Parameters is not enough" ]] ||
  { echo "FAIL: installed ocrtool does not start with its engine ($rc: $out)"; status=1; }
# Every option a program's --help names is in its manual page.
for program in scansim scan-to-text scan-demo; do
  args=(--help)
  [[ $program == scansim ]] && args=(run --help)
  help=$("$prefix/bin/$program" "${args[@]}")
  page=$(zcat "$prefix/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$page" || { echo "FAIL: $program(1) does not describe $option"; status=1; }
  done
done

mkdir -p "$tmp/demo"
if ! (cd "$tmp/demo" && "$prefix/bin/scansim" run -- "$prefix/bin/scan-demo" --out .) >"$tmp/demo.log" 2>&1; then
  echo "FAIL: installed scan-demo under installed scansim:"; cat "$tmp/demo.log"; status=1
fi

# The page's hosts, with the compilers of this build's variant and the
# environment the page gives for a prefix.
mkdir -p "$tmp/compilers"
for cc in cc c++; do
  printf '#!/bin/sh\nexec /usr/bin/%s %s "$@"\n' "$cc" "$san" >"$tmp/compilers/$cc"
  chmod +x "$tmp/compilers/$cc"
done
export PATH="$prefix/bin:$tmp/compilers:$PATH"
export PKG_CONFIG_PATH="$prefix/lib/$multiarch/pkgconfig"
export CMAKE_PREFIX_PATH="$prefix"
export LD_LIBRARY_PATH="$prefix/lib/$multiarch"
unset CC CXX
build_and_run_hosts "$src/docs/install.md" "$tmp/hosts" || status=1

[[ $status -eq 0 ]] && echo "ok: cmake --install layout, installed programs, install page hosts"
exit $status
