#!/bin/bash
# gui_screen_reader: the accessibility tests with a screen reader's bus, as a
# player with Orca has it: a private D-Bus session, its accessibility bus
# switched on (what a screen reader does when it starts), an X server of its
# own and Qt on X11. Qt then tells the bus of every change, and the tests
# hear what it tells.
#   screen_reader_test.sh GUI_TESTS
set -u
tests=$1
if [ "${2:-}" != --inside ]; then
  command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing"; exit 1; }
  runtime=$(mktemp -d)
  trap 'rm -rf "$runtime"' EXIT
  XDG_RUNTIME_DIR=$runtime exec dbus-run-session -- bash "$0" "$tests" --inside
fi
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
  string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null ||
  { echo "FAIL: no accessibility bus (at-spi2-core)"; exit 1; }
display=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$display"' EXIT
for _ in $(seq 200); do [ -s "$display" ] && break; sleep 0.05; done
[ -s "$display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
DISPLAY=:$(head -1 "$display") QT_QPA_PLATFORM=xcb HARMOVEN_SCREEN_READER_BUS=1 \
  "$tests" --gtest_filter='GuiTest.AScreenReaderIsToldOfChanges:GuiTest.LabelsNameTheControlsAndValuesAreInTheUnitsShown'
