#!/usr/bin/env bash
# The bundle as the LV2 tools see it: its Turtle valid against the LV2 vocabularies, and
# lv2info listing every port with its name and range, and every bundled
# instrument as a preset.
#   bundle_test.sh LV2_DIR RECIPE_DIR [editor]   (editor: the build has the editor program)
set -euo pipefail
dir="$1" recipes="$2" editor="${3:-}"
bundle="$dir/harmoven-synth.lv2"
uri="https://brelvik.invalid/lv2/harmoven-synth"
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in lv2_validate sord_validate lv2info; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing; scripts/deps.sh installs it (lv2-dev, sordi, lilv-utils)"
done

# sord_validate prints the first hundred characters of a value it objects
# to; the presets' are long, so only its verdicts are kept.
report="$(lv2_validate "$bundle"/*.ttl 2>&1 | cut -c1-300)"
grep -Eq '^Found 0 errors among [0-9]+ files' <<<"$report" ||
  fail "lv2_validate: $(grep -E 'error|warn|Found' <<<"$report" | head -n 20)"

info="$(LV2_PATH="$dir:/usr/lib/lv2" lv2info "$uri" 2>&1)" || fail "lv2info: $info"
grep -q 'Name: *Harmoven Synth$' <<<"$info" || fail "lv2info has no plugin name: $info"
grep -q 'Class: *Instrument Plugin$' <<<"$info" || fail "not an instrument plugin"
# Its latency (none unless the host turns rendering ahead on) on the port hosts read it from.
grep -q 'Has latency: *yes, reported by port 11$' <<<"$info" || fail "the plugin reports no latency on port 11"
for port in "control:MIDI and control in" "notify:Notify" "out_l:Left" "out_r:Right" "volume:Volume" \
            "attack:Attack time" "release:Release time" "bend_range:Pitch-bend range" \
            "mpe_channels:MPE member channels" "tuning:Tuning (A4)" "render_ahead:Render ahead" "latency:Latency"; do
  symbol="${port%%:*}" name="${port#*:}"
  grep -A1 -x "[[:space:]]*Symbol: *$symbol" <<<"$info" | grep -q "Name: *$name\$" ||
    fail "lv2info lacks port $symbol ($name)"
done
grep -A3 -x '[[:space:]]*Symbol: *release' <<<"$info" | grep -q 'Maximum: *4266.66' || fail "release has no range"
grep -A2 -x '[[:space:]]*Symbol: *render_ahead' <<<"$info" | grep -q 'Minimum: *0' || fail "render_ahead has no range"

# The editor: a UI of the kx external kind, whose library links no toolkit
# (a host's process never loads Qt with it), and the editor beside it.
grep -A2 -x '[[:space:]]*https://brelvik.invalid/lv2/harmoven-synth#editor' <<<"$info" |
  grep -q 'Class: *http://kxstudio.sf.net/ns/lv2ext/external-ui#Widget' || fail "lv2info lists no editor: $info"
ui="$bundle/harmoven-synth-ui.so"
[ -f "$ui" ] || fail "no $ui"
[ -z "$editor" ] || [ -x "$bundle/harmoven-editor" ] || fail "no editor program in the bundle"
libs="$(ldd "$ui")"
if grep -Eiq 'qt|gtk|gdk|glib|x11|xcb' <<<"$libs"; then fail "the UI library links a toolkit: $libs"; fi
exported="$(nm -D --defined-only "$ui" | awk '{print $3}')"
[ "$exported" = lv2ui_descriptor ] || fail "the UI library exports more than lv2ui_descriptor: $exported"

# Every recipe's instrument is a preset, by its label.
presets="$(sed -n '/^\tPresets:/,/^$/p' <<<"$info")"
count=0
for recipe in "$recipes"/*.recipe; do
  name="$(basename "$recipe" .recipe)"
  label="${name//-/ }"; label="${label^}"
  grep -q "^[[:space:]]*$label\$" <<<"$presets" || fail "no preset '$label': $presets"
  count=$((count + 1))
done
echo "lv2_bundle: valid Turtle, 12 ports, $count presets, an editor whose UI library links no toolkit"
