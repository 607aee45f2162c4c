#!/bin/sh
# Builds the Debian package from the build tree into a folder of its own and
# checks what it holds and what it asks for.
# Usage: package_test.sh CPACK BUILD_DIR VERSION LIBDIR
set -eu
cpack=$1 build=$2 version=$3 libdir=$4

out=$(mktemp -d /tmp/korvelt-package-XXXXXX)
trap 'rm -rf "$out"' EXIT
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
deb="$out/korvelt_${version}_$(dpkg --print-architecture).deb"

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Paths alone: the sixth column on, which for a link is "path -> target".
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$out/files" ||
    fail "cannot list $deb"
for entry in "./usr/bin/korvelt -> ../$libdir/korvelt/korvelt" "./usr/$libdir/korvelt/korvelt" \
    "./usr/$libdir/korvelt/Korvelt.bmp" ./usr/share/applications/korvelt.desktop \
    ./usr/share/icons/hicolor/32x32/apps/korvelt.png; do
    grep -qxF "$entry" "$out/files" || fail "no $entry"
done
outside=$(grep -v '^\./usr/' "$out/files" || true)
[ -z "$outside" ] || fail "outside /usr: $outside"

[ "$(dpkg-deb -f "$deb" Package)" = korvelt ] || fail "Package is not korvelt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Recommends)" = zenity ] || fail "Recommends is not zenity"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no Description"

# Names only, without their versions.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g')
for library in libsdl2-2.0 libopenmpt libsndfile libmpg123 libsoxr libx11; do
    echo "$depends" | grep -q "^$library" || fail "Depends has no $library package: $(echo $depends)"
done

[ "$failed" -eq 0 ] && echo "the package holds the installed layout and names its libraries"
exit "$failed"
