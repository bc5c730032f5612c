#!/usr/bin/env bash
# The control data and contents of the kit's Debian packages, as built by
# tools/build-packages (the packaging.build_packages fixture): dependencies,
# Multi-Arch, Homepage, symbols and shlibs files, the pkg-config files, the
# udev rule's place among SANE's, file times and a byte-identical second
# build, and the lintian tags that the install page says are reported.
#
# usage: test_package_contents.sh SOURCE_DIR PACKAGE_DIR BUILD_DIR
set -uo pipefail
src=$1 debs=$2 build=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
deb() { local f=("$debs/${1}_"*.deb); echo "${f[0]}"; }
packages=(libscancore1 libscancore-dev libzeb1 libzeb-dev ocrtool scansim scankit-examples sane-scancore)
[[ -f $src/station/CMakeLists.txt ]] && packages+=(scanstation)
for pkg in "${packages[@]}"; do
  [[ -f $(deb "$pkg") ]] || { echo "FAIL: no package $pkg in $debs"; exit 1; }
done
field() { dpkg-deb -f "$(deb "$1")" "$2"; }

echo "== dependencies"
# Found by dpkg-shlibdeps from what each links, between the kit's packages,
# and what no linker sees (umockdev's preload library, fonts, languages).
depends_on() {  # PACKAGE DEPENDENCY...
  local pkg=$1 depends
  depends=$(field "$pkg" Depends)
  shift
  for dep in "$@"; do
    [[ ", $depends," =~ ,\ $dep[\ ,] ]] || fail "$pkg does not depend on $dep ($depends)"
  done
}
depends_on libscancore1 libusb-1.0-0 libuvc0 libjpeg62-turbo libc6
depends_on libzeb1 libssl3 libcurl4
depends_on libscancore-dev libscancore1
depends_on libzeb-dev libzeb1
depends_on ocrtool libtesseract5 liblept5 tesseract-ocr-eng libtiff6 libopenjp2-7 libexif12 libharfbuzz-subset0 icc-profiles-free
depends_on scansim libumockdev0 libcairo2 umockdev fonts-dejavu-core
depends_on scankit-examples libscancore1 libzeb1 ocrtool
depends_on sane-scancore libscancore1
if [[ " ${packages[*]} " == *" scanstation "* ]]; then
  depends_on scanstation libscancore1 libzeb1 ocrtool
fi
# The headers include no other library's headers.
for pkg in libscancore-dev libzeb-dev; do
  [[ $(field "$pkg" Depends) != *-dev* ]] || fail "$pkg depends on other -dev packages: $(field "$pkg" Depends)"
done
[[ ", $(field sane-scancore Recommends)," == *", libsane1"[\ ,]* ]] ||
  fail "sane-scancore does not recommend libsane1 (Recommends: $(field sane-scancore Recommends))"

echo "== Multi-Arch, Homepage"
for pkg in "${packages[@]}"; do
  [[ $(field "$pkg" Homepage) == http*://* ]] || fail "$pkg has no Homepage"
done
for pkg in libscancore1 libzeb1; do
  [[ $(field "$pkg" Multi-Arch) == same ]] || fail "$pkg is not Multi-Arch: same"
done

echo "== symbols and shlibs"
# control_file PACKAGE NAME: a file of the package's control archive.
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2" 2>/dev/null; }
for entry in libscancore1:libscancore.so.1:libscancore-dev libzeb1:libzeb.so.1:libzeb-dev; do
  IFS=: read -r pkg lib dev <<<"$entry"
  control_file "$pkg" symbols >"$tmp/symbols" || { fail "$pkg has no symbols file"; continue; }
  [[ $(head -1 "$tmp/symbols") == "$lib $pkg #MINVER#" ]] || fail "$pkg's symbols file starts '$(head -1 "$tmp/symbols")'"
  grep -qx "\* Build-Depends-Package: $dev" "$tmp/symbols" || fail "$pkg's symbols file names no Build-Depends-Package"
  grep -q '^ [^ ]*@Base [0-9]' "$tmp/symbols" || fail "$pkg's symbols file lists no symbol"
  mkdir -p "$tmp/$pkg"
  dpkg-deb -x "$(deb "$pkg")" "$tmp/$pkg"
  so=$(find "$tmp/$pkg" -name "$lib" | head -1)
  nm -D --defined-only --extern-only --format=posix "$so" | cut -d' ' -f1 | sort -u >"$tmp/exported"
  sed -n 's/^ \([^ @]*\)@Base .*/\1/p' "$tmp/symbols" | sort -u >"$tmp/listed"
  diff "$tmp/listed" "$tmp/exported" >"$tmp/diff" || { fail "$pkg's symbols file and $lib's exports differ:"; cat "$tmp/diff"; }
  control_file "$pkg" shlibs | grep -q "^${lib%.so.*} " || fail "$pkg has no shlibs file"
done
control_file sane-scancore shlibs >/dev/null && fail "sane-scancore has a shlibs file (SANE dlopens the backend; nothing links it)"

echo "== pkg-config files"
for entry in libscancore-dev:libscancore:scancore libzeb-dev:libzeb:zeb; do
  IFS=: read -r pkg pc lib <<<"$entry"
  mkdir -p "$tmp/$pkg"
  dpkg-deb -x "$(deb "$pkg")" "$tmp/$pkg"
  file=$(find "$tmp/$pkg" -name "$pc.pc" | head -1)
  [[ -n $file ]] || { fail "$pkg holds no $pc.pc"; continue; }
  grep -qx 'prefix=/usr' "$file" || fail "$pc.pc: $(grep '^prefix=' "$file") (not prefix=/usr)"
  grep -q '^Requires' "$file" && fail "$pc.pc has $(grep '^Requires' "$file")"
  read -r libs < <(PKG_CONFIG_PATH=$(dirname "$file") pkg-config --libs "$pc")
  read -r cflags < <(PKG_CONFIG_PATH=$(dirname "$file") pkg-config --cflags "$pc")
  [[ $libs == "-l$lib" ]] || fail "pkg-config --libs $pc gives '$libs', not '-l$lib'"
  [[ $cflags == "-I/usr/include/$lib" ]] || fail "pkg-config --cflags $pc gives '$cflags', not '-I/usr/include/$lib'"
done

echo "== the udev rule"
rules=$(dpkg-deb -c "$(deb sane-scancore)" | sed -n 's|.*/rules\.d/\([^/]*\.rules\)$|\1|p')
[[ -n $rules ]] || fail "sane-scancore holds no udev rule"
for rule in $rules; do
  [[ $(printf '%s\n' "$rule" 60-libsane1.rules | LC_ALL=C sort | head -1) == "$rule" && $rule != 60-libsane1.rules ]] ||
    fail "the udev rule $rule does not sort before libsane's 60-libsane1.rules"
done

echo "== reproducible"
# Every member of every archive at one time; the same build packaged again
# after its files were touched gives the same bytes.
for pkg in "${packages[@]}"; do
  times=$( { dpkg-deb --fsys-tarfile "$(deb "$pkg")"; } | tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
  [[ $(wc -l <<<"$times") -eq 1 ]] || fail "$pkg's files have more than one time: $(head -3 <<<"$times" | tr '\n' ' ')"
  times=$(dpkg-deb --ctrl-tarfile "$(deb "$pkg")" | tar -tv --full-time | awk '{print $4 " " $5}' | sort -u)
  [[ $(wc -l <<<"$times") -eq 1 ]] || fail "$pkg's control files have more than one time"
done
find "$build" -type f \( -name '*.so*' -o -perm -u+x \) -not -path '*/CMakeFiles/*' -exec touch {} +
if (cd "$build" && cpack -G DEB -B "$tmp/again") >"$tmp/cpack.log" 2>&1; then
  for pkg in "${packages[@]}"; do
    again=("$tmp/again/${pkg}_"*.deb)
    cmp -s "$(deb "$pkg")" "${again[0]}" || fail "$pkg is not the same when packaged again"
  done
else
  cat "$tmp/cpack.log"; fail "cpack does not package the build again"
fi

echo "== the package lists of the README and the changelog"
for pkg in "${packages[@]}"; do
  grep -A2 '^As Debian packages' "$src/README.md" | grep -q "\`$pkg\`" || fail "README's package list leaves out $pkg"
  grep -A2 '^- Debian packages (' "$src/CHANGELOG.md" | grep -qw -- "$pkg" || fail "the changelog's package list leaves out $pkg"
done

echo "== lintian"
# The informational tags that the install page lists are the ones reported.
lintian -I --pedantic "$debs"/*.deb 2>/dev/null | sed -n 's/^[EWIPX]: [^:]*: \([^ ]*\).*/\1/p' | sort -u >"$tmp/reported"
sed -n '/^### What lintian reports/,/^## /p' "$src/docs/install.md" | sed -n 's/^| `\([^` ]*\).*/\1/p' | sort -u >"$tmp/documented"
[[ -s $tmp/documented ]] || fail "the install page lists no lintian tag"
comm -23 "$tmp/documented" "$tmp/reported" | while read -r tag; do
  echo "FAIL: the install page lists $tag, which lintian does not report"
done | tee "$tmp/gone"
comm -13 "$tmp/documented" "$tmp/reported" | while read -r tag; do
  echo "FAIL: lintian reports $tag, which the install page does not list"
done | tee "$tmp/new"
[[ -s $tmp/gone || -s $tmp/new ]] && status=1

[[ $status -eq 0 ]] && echo "ok: the packages' control data and contents"
exit $status
