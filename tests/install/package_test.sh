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
    "./usr/$libdir/korvelt/Korvelt.bmp" "./usr/$libdir/korvelt/engine/korvelt-engine.so" \
    "./usr/$libdir/korvelt/engine/korvelt-sndfile.so" "./usr/$libdir/korvelt/engine/korvelt-mpeg.so" \
    "./usr/$libdir/korvelt/engine/korvelt-module.so" "./usr/$libdir/korvelt/engine/korvelt-resampler.so" \
    ./usr/share/applications/korvelt.desktop \
    ./usr/share/icons/hicolor/16x16/apps/korvelt.png ./usr/share/icons/hicolor/256x256/apps/korvelt.png \
    ./usr/share/icons/hicolor/scalable/apps/korvelt.svg ./usr/share/man/man1/korvelt.1.gz \
    ./usr/share/doc/korvelt/copyright ./usr/share/doc/korvelt/changelog.gz \
    ./usr/share/metainfo/org.korvelt.korvelt.metainfo.xml; do
    grep -qxF "$entry" "$out/files" || fail "no $entry"
done
outside=$(grep -v '^\./usr/' "$out/files" || true)
[ -z "$outside" ] || fail "outside /usr: $outside"

[ "$(dpkg-deb -f "$deb" Package)" = korvelt ] || fail "Package is not korvelt"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Recommends)" = "zenity | kdialog" ] || fail "Recommends is not zenity | kdialog"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case "$maintainer" in
Korvelt*"<"*@*">") ;;
*) fail "the Maintainer does not name the project: $maintainer" ;;
esac
case "$maintainer" in *example.*) fail "a placeholder Maintainer: $maintainer" ;; esac
# What it plays, and that media keys and drops reach it.
description=$(dpkg-deb -f "$deb" Description)
for said in WAV MP3 MP2 FLAC "Ogg Vorbis" Opus AIFF AU tracker-module "Media keys" dropped; do
    echo "$description" | grep -q "$said" || fail "the Description does not say $said: $description"
done

# Names only, without their versions. The decoders' libraries are linked by
# the engine's parts, which the program loads only when a file needs them:
# dpkg-shlibdeps finds them there.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g')
for library in libsdl2-2.0 libopenmpt libsndfile libmpg123 libsoxr libx11 libsystemd; do
    echo "$depends" | grep -q "^$library" || fail "Depends has no $library package: $(echo $depends)"
done

# What the distribution's own checkers say of the package and of what it installs.
lintian --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 || fail "lintian failed: $(cat "$out/lintian.log")"
grep -E '^[EW]: ' "$out/lintian.log" && fail "lintian has errors or warnings"
dpkg-deb -x "$deb" "$out/root" || fail "cannot unpack $deb"
desktop-file-validate "$out/root/usr/share/applications/korvelt.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$out/root/usr/share/metainfo/org.korvelt.korvelt.metainfo.xml" >"$out/as.log" 2>&1 ||
    fail "appstreamcli: $(cat "$out/as.log")"

# The desktop's file associations, as xdg-open finds them, with only this
# package installed: a private home and configuration, the package's own
# share/ and nothing of the system's.
mkdir "$out/home" "$out/config" "$out/none" "$out/sounds"
xdg_mime() {
    env -i HOME="$out/home" XDG_CONFIG_HOME="$out/config" XDG_CONFIG_DIRS="$out/none" \
        XDG_DATA_HOME="$out/root/usr/share" XDG_DATA_DIRS="$out/none" PATH="$out/root/usr/bin:/usr/bin:/bin" \
        xdg-mime "$@"
}
types=$(sed -n 's/^MimeType=//p' "$out/root/usr/share/applications/korvelt.desktop" | tr ';' ' ')
[ -n "$types" ] || fail "the desktop entry declares no types"
for type in $types; do
    answer=$(xdg_mime query default "$type")
    [ "$answer" = korvelt.desktop ] || fail "with only korvelt installed, $type opens with '$answer'"
done
xdg_mime default korvelt.desktop $types || fail "xdg-mime default korvelt.desktop failed"
grep -q '^\[Default Applications\]' "$out/config/mimeapps.list" || fail "xdg-mime default wrote no mimeapps.list"
for type in $types; do
    answer=$(xdg_mime query default "$type")
    [ "$answer" = korvelt.desktop ] || fail "set as the handler, $type opens with '$answer'"
done
# Files of each kind, as a file manager sees them, are of a declared type.
sox -q -n -r 44100 "$out/sounds/tone.wav" synth 0.2 sine 440
for kind in aiff au flac ogg; do sox -q "$out/sounds/tone.wav" "$out/sounds/tone.$kind"; done
lame --quiet "$out/sounds/tone.wav" "$out/sounds/tone.mp3"
sox -q -n -r 48000 "$out/sounds/tone48.wav" synth 0.2 sine 440
twolame --quiet "$out/sounds/tone48.wav" "$out/sounds/tone.mp2"
for file in "$out"/sounds/tone.*; do
    type=$(xdg_mime query filetype "$file")
    case " $types " in
    *" $type "*) [ "$(xdg_mime query default "$type")" = korvelt.desktop ] || fail "$file does not open with korvelt" ;;
    *) fail "${file##*/} is $type, which the desktop entry does not declare" ;;
    esac
done

# Stripped, and hardened as Debian builds are: PIE, bound now, read-only
# relocations, a stack protector, and compiled fortified. The program makes
# no call whose buffer's size the compiler knows (its one line on standard
# error is a write of its own), so no __*_chk is left in it to show that:
# the flags it was compiled with do.
binary="$out/root/usr/$libdir/korvelt/korvelt"
file "$binary" | grep -q "pie executable.*, stripped" || fail "not a stripped PIE: $(file "$binary")"
readelf -d "$binary" | grep -q BIND_NOW || fail "not linked with -z now"
readelf -lW "$binary" | grep -q GNU_RELRO || fail "not linked with -z relro"
nm -D "$binary" | grep -q __stack_chk_fail || fail "no stack protector"
for flags in "$build/CMakeFiles/korvelt.dir/flags.make" "$build"/audio/engine/CMakeFiles/*/flags.make; do
    grep -q -- '-D_FORTIFY_SOURCE=2' "$flags" || fail "not compiled fortified: $flags"
done

[ "$failed" -eq 0 ] && echo "the package holds the installed layout, names its libraries and passes lintian"
exit "$failed"
