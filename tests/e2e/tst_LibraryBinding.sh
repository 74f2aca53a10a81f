#!/usr/bin/env bash
# The program must load the phone library by name, found beside it through RUNPATH $ORIGIN,
# so LD_LIBRARY_PATH can still put another library with the same calls in its place.
set -eu
dynamic=$(readelf -d "$1")
grep -q 'NEEDED.*\[libp2kapi\.so\]' <<<"$dynamic" || { echo "libp2kapi.so is not NEEDED"; exit 1; }
# The separators after it are the room CMake leaves to write the installed RUNPATH in place.
grep -q 'RUNPATH.*\[\$ORIGIN:*\]' <<<"$dynamic" || { echo "RUNPATH is not \$ORIGIN"; exit 1; }
if grep -q '(RPATH)' <<<"$dynamic"; then echo "old-style RPATH present"; exit 1; fi
readelf -d "$2" | grep -q 'SONAME.*\[libp2kapi\.so\]' || { echo "library SONAME is wrong"; exit 1; }
echo "bound to libp2kapi.so through RUNPATH \$ORIGIN"
