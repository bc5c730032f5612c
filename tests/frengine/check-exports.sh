#!/bin/sh
# Checks what the engine library offers the dynamic linker: the bare soname
# libFREngine.so, the six entry points under VERSION_1.0, the two test
# queries under FRENGINE_TEST, and nothing else; and that a program linked
# against it records the bare name, so that either engine satisfies it.
#
#   check-exports.sh path/to/libFREngine.so path/to/a/linked/program
set -eu
lib=$1 program=$2
expected='DeinitializeEngine@@VERSION_1.0
FREngineAllocString@@VERSION_1.0
FREngineAllocStringLen@@VERSION_1.0
FREngineFreeString@@VERSION_1.0
FREngineTestLiveObjects@@FRENGINE_TEST
FREngineTestLiveStrings@@FRENGINE_TEST
FRENGINE_TEST
GetFREngineErrorInfo@@VERSION_1.0
InitializeEngine@@VERSION_1.0
VERSION_1.0'
actual=$(readelf --dyn-syms -W "$lib" | awk 'NR > 3 && $7 != "UND" && $8 != "" {print $8}' | LC_ALL=C sort)
expected=$(printf '%s\n' "$expected" | LC_ALL=C sort)
status=0
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  printf '%s\n' "$expected" > expected.txt
  printf '%s\n' "$actual" > actual.txt
  diff expected.txt actual.txt || true
  status=1
fi
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != "libFREngine.so" ]; then
  echo "soname is '$soname', not libFREngine.so"
  status=1
fi
if ! readelf -d "$program" | grep -q 'Shared library: \[libFREngine.so\]'; then
  echo "$program does not record libFREngine.so:"
  readelf -d "$program" | grep NEEDED
  status=1
fi
exit $status
