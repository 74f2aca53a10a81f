#!/usr/bin/env bash
# The program must load the phone library by name, found beside it through RUNPATH $ORIGIN,
# so LD_LIBRARY_PATH can still put another library with the same calls in its place.
set -eu
dynamic=$(readelf -d "$1")
grep -q 'NEEDED.*\[libp2kapi\.so\]' <<<"$dynamic" || { echo "libp2kapi.so is not NEEDED"; exit 1; }
# The program's own folder first; no empty entry, which would stand for the current folder.
runpath=$(sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p' <<<"$dynamic")
case "$runpath" in
'$ORIGIN' | '$ORIGIN:'?*) ;;
*) echo "RUNPATH does not start with \$ORIGIN: $runpath"; exit 1 ;;
esac
case ":$runpath:" in
*::*) echo "RUNPATH has an empty entry: $runpath"; exit 1 ;;
esac
if grep -q '(RPATH)' <<<"$dynamic"; then echo "old-style RPATH present"; exit 1; fi
readelf -d "$2" | grep -q 'SONAME.*\[libp2kapi\.so\]' || { echo "library SONAME is wrong"; exit 1; }
echo "bound to libp2kapi.so through RUNPATH \$ORIGIN"
