#!/usr/bin/env bash
# The installed program driven as a user drives it: real key and mouse events
# from an X server (Xvfb, xdotool), and what the screen shows as the answer.
# The program runs on a small store in a network namespace with only
# loopback up; it is clicked in its search box, given a word and Enter, and
# the status bar must go from blank to text and the result list show a row.
#   EndToEndTest.sh <build folder> <sample store tool> <screen probe tool>
# Exit 77 (skipped) where no user namespace can be made.
set -euo pipefail
build=$(realpath "$1")
store_tool=$(realpath "$2")
probe=$(realpath "$3")
for tool in Xvfb xdotool unshare ip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (make deps installs it)"; exit 1; }
done
# Its own network and process namespaces: whatever ends the test, the
# kernel ends Xvfb and the program with the namespace's first process.
namespace=(unshare -rn --pid --fork --kill-child --mount-proc)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "no user namespaces here: the program is not started"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/inst" >/dev/null
"$store_tool" "$work/inst/data"
# No peers and no messenger: nothing to wait for on the network side.
cat >"$work/inst/config.xml" <<XML
<?xml version="1.0" encoding="UTF-8" ?>
<Tarvel>
    <Language checked="1" />
    <Display line="1" wrap="1" fold="0" margin="0" fontName="DejaVu Sans" />
    <p2p isRunServer="0" isRunClient="0" port="8150" ipAddr="127.0.0.1" />
    <ipmsg isRun="0" port="2425" />
    <debug userName="e2e" />
</Tarvel>
XML
mkdir "$work/tmp"

status=0
WORK="$work" PROBE="$probe" "${namespace[@]}" bash -c '
set -euo pipefail
ip link set lo up
export TMPDIR="$WORK/tmp" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
fail() { echo "FAIL: $*"; [ -s "$WORK/tarvel.log" ] && { echo "--- program output:"; cat "$WORK/tarvel.log"; }; exit 1; }
# Polls a command until it prints something non-empty and non-zero; at most
# $1 tenths of a second.
poll() {
  local tenths=$1 out
  shift
  for ((i = 0; i < tenths; i++)); do
    out=$("$@" 2>/dev/null) || out=""
    if [ -n "$out" ] && [ "$out" != 0 ]; then echo "$out"; return 0; fi
    sleep 0.1
  done
  return 1
}

xvfb= program=
cleanup() {
  local pid
  for pid in $program $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
# Xvfb picks a free display itself and writes its number; another server
# starting at the same moment can take that number first, so try again.
for attempt in 1 2 3; do
  : >"$WORK/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" & xvfb=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$WORK/display" ] || ! kill -0 "$xvfb" 2>/dev/null && break
    sleep 0.1
  done
  [ -s "$WORK/display" ] && break
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
done
[ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
export DISPLAY=":$(cat "$WORK/display")"

"$WORK/inst/tarvel" >"$WORK/tarvel.log" 2>&1 & program=$!
timeout 20 xdotool search --sync --onlyvisible --name "^Tarvel" >/dev/null || fail "the window did not map"
box=$(poll 100 "$PROBE" box) || fail "no search box on the screen"
read -r x y <<<"$box"
xdotool mousemove "$x" "$y" click 1
xdotool type --delay 30 reader
# The typed word is in the box and nothing has been searched yet.
sleep 0.3
before=$("$PROBE" status "$WORK/before.png")
[ "$before" = 0 ] || fail "the status bar shows something before Enter ($before pixels)"
[ "$("$PROBE" row)" = 0 ] || fail "a result row shows before Enter"
xdotool key Return
poll 100 "$PROBE" status >/dev/null || { "$PROBE" status "$WORK/after.png" >/dev/null; fail "the status bar stays blank after Enter"; }
poll 50 "$PROBE" row >/dev/null || { "$PROBE" row "$WORK/after.png" >/dev/null; fail "the result list shows no row after Enter"; }
kill -0 "$program" 2>/dev/null || fail "the program ended"
' || status=$?
if [ "$status" != 0 ]; then
  # The screens as the test saw them, for a look after a failure.
  for shot in before after; do
    [ -f "$work/$shot.png" ] && cp "$work/$shot.png" "$build/end-to-end-$shot.png" && echo "saved $build/end-to-end-$shot.png"
  done
  exit "$status"
fi
echo "the status bar went from blank to text and the result list shows a row"
