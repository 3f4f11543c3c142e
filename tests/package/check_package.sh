#!/usr/bin/env bash
# Checks a built Debian package: unpacked into a temporary root it holds
# both programs, the guide, the desktop entry, the instrument file type, the
# icon, the bundled instruments and the LV2 plugin's bundle with its editor;
# the desktop entry and the file type are valid; the unpacked programs run
# and read a bundled instrument; lv2info finds the plugin with a preset per
# instrument.
# Usage: check_package.sh PACKAGE.deb
set -euo pipefail
deb="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$tmp/root"
r="$tmp/root/usr"
for f in bin/harmoven-synth bin/harmoven-cli bin/readme.txt \
         share/applications/harmoven-synth.desktop share/mime/packages/harmoven-synth.xml \
         share/icons/hicolor/scalable/apps/harmoven-synth.svg; do
  [[ -f "$r/$f" ]] || fail "missing /usr/$f"
done
count=$(find "$r/share/harmoven-synth/instruments" -name '*.hmv' | wc -l)
(( count >= 10 )) || fail "only $count bundled instruments"
# The LV2 bundle in the system's LV2 folder, found there by lv2info with its
# presets, and its library needing no sound or MIDI library, no Qt.
lv2="$r/lib/lv2/harmoven-synth.lv2"
for f in harmoven-synth.so harmoven-synth-ui.so harmoven-editor readme.txt manifest.ttl harmoven-synth.ttl presets.ttl; do
  [[ -f "$lv2/$f" ]] || fail "missing /usr/lib/lv2/harmoven-synth.lv2/$f"
done
needed=$(objdump -p "$lv2/harmoven-synth.so" | awk '/NEEDED/ {print $2}' | tr '\n' ' ')
[[ "$needed" != *Qt* && "$needed" != *rtaudio* && "$needed" != *rtmidi* && "$needed" != *jack* ]] ||
  fail "the plugin needs $needed"
# The editor's UI library, which a host loads, links no toolkit; the editor
# it starts is the one beside it.
needed=$(objdump -p "$lv2/harmoven-synth-ui.so" | awk '/NEEDED/ {print $2}' | tr '\n' ' ')
[[ "$needed" != *Qt* && "$needed" != *gtk* && "$needed" != *X11* && "$needed" != *xcb* ]] ||
  fail "the editor's UI library needs $needed"
[[ -x "$lv2/harmoven-editor" ]] || fail "the editor is not executable"
LV2_PATH="$r/lib/lv2:/usr/lib/lv2" lv2info https://brelvik.invalid/lv2/harmoven-synth >"$tmp/lv2info" 2>&1 ||
  fail "lv2info: $(cat "$tmp/lv2info")"
presets=$(sed -n '/^\tPresets:/,/^$/p' "$tmp/lv2info" | tail -n +2 | grep -c '^[[:space:]]\+[A-Z]')
(( presets == count )) || fail "$presets presets for $count instruments"

# Dependencies came from the libraries the programs link.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 librtaudio; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

desktop-file-validate "$r/share/applications/harmoven-synth.desktop"
grep -q '^Exec=harmoven-synth %f$' "$r/share/applications/harmoven-synth.desktop" || fail "Exec does not pass %f"
grep -q '^MimeType=application/x-harmoven-instrument;$' "$r/share/applications/harmoven-synth.desktop" ||
  fail "the desktop entry does not open instrument files"
xmllint --noout "$r/share/mime/packages/harmoven-synth.xml"
# The MIME database accepts the type: its glob and its magic are compiled in.
XDG_DATA_DIRS="$r/share" update-mime-database "$r/share/mime" 2>"$tmp/mime.err"
[[ ! -s "$tmp/mime.err" ]] || fail "update-mime-database: $(cat "$tmp/mime.err")"
grep -q 'application/x-harmoven-instrument:\*\.hmv' "$r/share/mime/globs2" || fail "no *.hmv glob"
grep -aq 'application/x-harmoven-instrument' "$r/share/mime/magic" || fail "no .hmv magic"

"$r/bin/harmoven-synth" --version | grep -q '^harmoven-synth [0-9]' || fail "harmoven-synth --version"
"$r/bin/harmoven-cli" --version | grep -q '^harmoven-cli [0-9]' || fail "harmoven-cli --version"
"$r/bin/harmoven-cli" info "$r/share/harmoven-synth/instruments/organ.hmv" >"$tmp/info"
grep -q '^slots: 4096$' "$tmp/info" || fail "harmoven-cli info: $(cat "$tmp/info")"
grep -q '^standard tone range: 1$' "$tmp/info" || fail "the organ lost its range mode"
echo "package: $(basename "$deb"): $count instruments, Depends: $depends"
