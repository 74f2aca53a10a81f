#!/usr/bin/env bash
# Builds the Debian package, lets lintian judge it, then unpacks it into a scratch root and runs
# the program test against the unpacked program and phonectl on a virtual X server.
#   tst_Package.sh <build folder> <X11 runner> <tst_Program>
set -eu
build=$1
runner=$2
program_test=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$scratch"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}

# Its dependencies are read off the libraries the program links.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6widgets6 libxcb1; do
    grep -q "\b$package\b" <<<"$depends" || fail "Depends lacks $package: $depends"
done

# Native Wayland is there for whoever chooses it.
grep -q "\bqt6-wayland\b" <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "Suggests lacks qt6-wayland"

# Qt's translations for its dialogs' buttons, and the program's own catalogs inside.
dpkg-deb -f "$deb" Recommends | grep -q '\bqt6-translations-l10n\b' ||
    fail "Recommends lacks qt6-translations-l10n"
for language in en ru; do
    dpkg-deb -c "$deb" | grep -q "/share/phonemedia/translations/phonemedia_$language.qm\$" ||
        fail "the package lacks the $language catalog"
done

# Warnings and notes are shown; errors fail, and so does any note that the binaries lack
# Debian's hardening or that the maintainer scripts run ldconfig for the private library.
status=0
report=$(lintian --display-info --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
! grep -E ' (hardening-[a-z-]+|maintscript-calls-ldconfig) ' <<<"$report" ||
    fail "lintian finds the hardening or the maintainer scripts wanting"

# The library is private to the program: nothing for ldconfig, so no maintainer scripts at all.
dpkg-deb -e "$deb" "$scratch/control"
for script in preinst postinst prerm postrm triggers; do
    [ ! -e "$scratch/control/$script" ] || fail "the package has a $script"
done

dpkg-deb -x "$deb" "$scratch/root"
unpacked=$scratch/root/usr
found=$(env -u LD_LIBRARY_PATH ldd "$unpacked/bin/phonemedia" | awk '$1 == "libp2kapi.so" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$unpacked"/lib*/phonemedia/libp2kapi.so)" ] ||
    fail "the unpacked program does not find the unpacked library (found '$found')"

# The shipped library reaches real phones itself; the manual page says so.
manual=$(zcat "$unpacked/share/man/man1/phonemedia.1.gz")
! grep -q 'to use a real phone' <<<"$manual" || fail "the manual page sends a real phone elsewhere"
grep -q 'MTP phone on USB' <<<"$manual" || fail "the manual page does not name the MTP phone"

env -u LD_LIBRARY_PATH PHONEMEDIA_PROGRAM="$unpacked/bin/phonemedia" \
    PHONEMEDIA_PHONECTL="$unpacked/bin/phonectl" "$runner" "$program_test" ||
    fail "the unpacked program does not show the sample phone"
echo "package $(basename "$deb") is clean, and its program lists the sample phone"
