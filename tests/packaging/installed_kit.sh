# Checks shared by the install tests; sourced by them.

multiarch=$(gcc -print-multiarch)

# check_layout LIST: LIST holds the installed files and links, one path a
# line, relative to the prefix (bin/ocrtool, lib/<multiarch>/libzeb.so.1, ...).
# Fails naming every file that must be there and is not, and every file that
# must not be installed and is.
check_layout() {
  local list=$1 bad=0 lib=lib/$multiarch path
  local required=(
    bin/ocrtool bin/scansim bin/scan-demo bin/scan-to-text
    "$lib/libscancore.so.1" "$lib/libscancore.so" "$lib/libzeb.so.1" "$lib/libzeb.so"
    "$lib/ocrtool/libFREngine.so"
    include/scancore/cls_decl_export.h include/scancore/vexa_device_interface.h include/zeb/zeb.h
    "$lib/pkgconfig/libscancore.pc" "$lib/pkgconfig/libzeb.pc"
    "$lib/cmake/scancore/scancoreConfig.cmake" "$lib/cmake/scancore/scancoreConfigVersion.cmake"
    "$lib/cmake/zeb/zebConfig.cmake" "$lib/cmake/zeb/zebConfigVersion.cmake"
    share/man/man1/ocrtool.1.gz share/man/man1/scansim.1.gz share/man/man1/scan-to-text.1.gz
    share/man/man1/scan-demo.1.gz
  )
  for pkg in libscancore1 libscancore-dev libzeb1 libzeb-dev ocrtool scansim scankit-examples; do
    required+=("share/doc/$pkg/copyright" "share/doc/$pkg/changelog.gz")
  done
  for path in "${required[@]}"; do
    grep -qxF "$path" "$list" || { echo "FAIL: $path is not installed"; bad=1; }
  done
  # Only the public headers, the kit's programs, no archive, nothing of the tests.
  while read -r path; do
    case "$path" in
      include/scancore/* | include/zeb/*) ;;
      include/*) echo "FAIL: $path is installed (not a public header)"; bad=1 ;;
    esac
    case "$path" in
      bin/ocrtool | bin/scansim | bin/scan-demo | bin/scan-to-text | bin/scanstation) ;;
      bin/*) echo "FAIL: $path is installed (not one of the kit's programs)"; bad=1 ;;
    esac
    case "${path##*/}" in
      *.a | *[Tt]est* | *_bench* | *.supp) echo "FAIL: $path is installed (test or build file)"; bad=1 ;;
    esac
    case "$path" in
      lib/udev/*) ;;
      lib/*) [[ $path == "$lib"/* ]] || { echo "FAIL: $path is outside lib/$multiarch"; bad=1; } ;;
    esac
  done <"$list"
  return $bad
}

# check_runpath PROGRAM: the RUNPATH of an installed program is relative to
# the program ($ORIGIN) and names no build folder.
check_runpath() {
  local runpath
  runpath=$(readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  local entry
  IFS=: read -ra entries <<<"$runpath"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN/'* ]] || { echo "FAIL: $1 has RUNPATH entry '$entry'"; return 1; }
  done
}

# build_and_run_hosts PAGE WORK: builds the hosts of the install page in WORK,
# once with the page's pkg-config commands and once with its CMake project,
# and runs each pair with the page's run commands, comparing their output with
# the page's. The environment names the kit (PATH, PKG_CONFIG_PATH, ...).
build_and_run_hosts() {
  local page=$1 work=$2 bad=0 dir
  "$(dirname "${BASH_SOURCE[0]}")/doc_blocks.py" "$page" "$work/blocks" >/dev/null
  for how in pkg-config cmake; do
    dir=$work/$how
    mkdir -p "$dir"
    cp "$work"/blocks/host_scancore.cpp "$work"/blocks/host_zeb.c "$work"/blocks/CMakeLists.txt "$dir"/
    if ! (cd "$dir" && bash -e "$work/blocks/build-with-$how.sh") >"$dir/build.log" 2>&1; then
      echo "FAIL: the hosts do not build with $how:"; cat "$dir/build.log"; bad=1; continue
    fi
    local bin=$dir
    [[ $how == cmake ]] && bin=$dir/build
    if ! (cd "$bin" && bash -e "$work/blocks/run-hosts.sh") >"$dir/out" 2>"$dir/err"; then
      echo "FAIL: the hosts built with $how do not run:"; cat "$dir/out" "$dir/err"; bad=1; continue
    fi
    if ! diff -u "$work/blocks/run-hosts.sh.expected" "$dir/out"; then
      echo "FAIL: the hosts built with $how print other lines than the page shows"; bad=1; continue
    fi
    grep -q ' | INFO    | ' "$dir/err" || { echo "FAIL: no diagnostic lines by default"; bad=1; }
    # The page's quieter form.
    (cd "$bin" && SCANCORE_LOG=off scansim run -- ./host_scancore) >/dev/null 2>"$dir/err-off" || bad=1
    if grep -q ' | INFO    | \| | ERROR   | ' "$dir/err-off"; then
      echo "FAIL: SCANCORE_LOG=off still writes diagnostic lines:"; cat "$dir/err-off"; bad=1
    fi
    [[ $bad -eq 0 ]] && echo "ok: the install page's hosts built with $how"
  done
  return $bad
}
