#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop finds there: the program
# and phonectl on the path, the phone library in its private folder reached through a relative
# RUNPATH (also after the tree is moved), valid desktop and AppStream files, icons and manuals.
#   tst_Install.sh <build folder> <application id>
set -eu
build=$1
id=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$scratch/dest" cmake --install "$build" --prefix /opt/phonemedia >"$scratch/install.log" ||
    { cat "$scratch/install.log"; fail "cmake --install failed"; }
root=$scratch/dest/opt/phonemedia

for program in phonemedia phonectl; do
    [ -x "$root/bin/$program" ] || fail "bin/$program is not installed"
done
mapfile -t libraries < <(find "$root" -name libp2kapi.so)
[ ${#libraries[@]} -eq 1 ] || fail "expected one libp2kapi.so, found: ${libraries[*]}"
case ${libraries[0]#"$root"/} in
lib*/phonemedia/libp2kapi.so) ;;
*) fail "libp2kapi.so is not in the private lib/phonemedia folder: ${libraries[0]}" ;;
esac

dynamic=$(readelf -d "$root/bin/phonemedia")
# Every entry relative to the program, one of them its private library folder, none empty.
runpath=$(sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p' <<<"$dynamic")
IFS=: read -ra entries <<<"$runpath"
private=0
for entry in "${entries[@]}"; do
    case $entry in
    '$ORIGIN' | '$ORIGIN/'*) ;;
    *) fail "the installed program's RUNPATH is not relative to it: $runpath" ;;
    esac
    case $entry in */lib*/phonemedia) private=1 ;; esac
done
[ "$private" = 1 ] && [[ ":$runpath:" != *::* ]] ||
    fail "the installed program's RUNPATH does not name its library folder alone: $runpath"
if grep -q '(RPATH)' <<<"$dynamic"; then fail "old-style RPATH present"; fi

# The program finds the library the tree holds, wherever the tree is.
finds_library() {
    local found
    found=$(env -u LD_LIBRARY_PATH ldd "$1/bin/phonemedia" | awk '$1 == "libp2kapi.so" { print $3 }')
    [ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$(find "$1" -name libp2kapi.so)")" ]
}
finds_library "$root" || fail "the installed program does not find the installed library"
mv "$root" "$scratch/moved"
root=$scratch/moved
finds_library "$root" || fail "the moved tree's program does not find its library"

P2K_PHONE_DIR="$scratch/phone" "$root/bin/phonectl" reset >/dev/null || fail "phonectl reset failed"
P2K_PHONE_DIR="$scratch/phone" "$root/bin/phonectl" status | grep -q '^connected: *yes$' ||
    fail "phonectl status does not show the sample phone"

desktop=$root/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
grep -qx "Icon=$id" "$desktop" || fail "the desktop file names another icon"
grep -qx "StartupWMClass=$id" "$desktop" || fail "the desktop file names another window class"
grep -qx "Exec=phonemedia" "$desktop" || fail "the desktop file starts another program"
grep -qx "StartupNotify=true" "$desktop" || fail "the desktop file asks for no startup notification, so a second start has no activation token to pass"
appstreamcli validate --no-net --strict "$root/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli rejects $id.metainfo.xml"

icons=$root/share/icons/hicolor
[ -s "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
    file "$icons/${size}x$size/apps/$id.png" | grep -q "PNG image data, $size x $size," ||
        fail "no ${size}x$size icon"
done

for page in phonemedia phonectl; do
    manual=$root/share/man/man1/$page.1.gz
    gzip -t "$manual" || fail "$page.1.gz is not gzip"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1 has roff warnings: $warnings"
done
[ -s "$root/share/doc/phonemedia/copyright" ] || fail "no copyright file"

# A catalog for each language, where the program looks for them relative to itself.
for language in en ru; do
    catalog=$root/share/phonemedia/translations/phonemedia_$language.qm
    [ -s "$catalog" ] || fail "no $language catalog"
    head -c 16 "$catalog" | od -An -tx1 | tr -d ' \n' | grep -q '^3cb86418caef9c95cd211cbf60a1bddd' ||
        fail "phonemedia_$language.qm is not a Qt catalog"
done
echo "installed tree complete, relocatable and valid"
