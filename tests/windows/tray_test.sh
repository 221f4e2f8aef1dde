#!/usr/bin/env bash
# tray_test.sh TRAY_EXE WINDOW_TEXT POST_MESSAGE LINUX_BUILD: the Windows tray tool under
# Wine, on a private Xvfb display, with kavsim's controllers over TCP.
#   1. It starts, finds kavsim's two controllers (its debugger output) and
#      shows the settings file's defaults (kav-window-text reads the dialog).
#   2. A new community and level are typed (xdotool) and saved, answering
#      "Save the changes?" with Yes: the settings file in the prefix's
#      Program Files then holds them.
#   3. A second start says "Application has one instance in the system" and
#      ends.
#   4. Closing (Alt+F4) hides the window behind its notification icon (Wine's
#      tray window); a double click on the icon brings it back. Message 32869
#      from another program hides it too. Escape ends it.
# With KAV_TRAY_SCREENSHOT=FILE, the dialog as first shown goes to FILE.
# Skipped (77) without Wine, Xvfb, xdotool or ImageMagick's import; the
# controller check is skipped with a message when LINUX_BUILD's kavsim cannot
# serve TCP (--tcp-base).
set -euo pipefail
tray=$1 window_text=$2 post_message=$3 linux_build=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

for tool in wine Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 77
  fi
done
# shellcheck source=../../scripts/lib/common.sh
. "$source_dir/scripts/lib/common.sh"

title="Kavor SNMP Configuration Tool V1.0"
work=$(mktemp -d /tmp/kavtray-XXXXXX)
kavsim_pid="" xvfb_pid="" tray_pid=""
cleanup() {
  for pid in $tray_pid $kavsim_pid; do kill "$pid" 2>/dev/null || true; done
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$kavsim_pid" ]; then wait "$kavsim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
ini="$WINEPREFIX/drive_c/Program Files/KVADM/SNMP/KavSnmp.ini"

kavsim="$linux_build/bin/kavsim"
controllers=""
base=$(free_port tcp)
if [ -x "$kavsim" ] && "$kavsim" --help 2>&1 | grep -q -- --tcp-base; then
  mkdir -p "$work/devices"
  : >"$work/kavsim.log"
  "$kavsim" --device-dir "$work/devices" --scenario "$source_dir/sim/scenarios/two-controllers.json" \
    --tcp-base "$base" >"$work/kavsim.log" 2>&1 &
  kavsim_pid=$!
  for _ in $(seq 100); do
    grep -q '^kavsim: ready' "$work/kavsim.log" && break
    kill -0 "$kavsim_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^kavsim: ready' "$work/kavsim.log" || fail "kavsim did not start: $(cat "$work/kavsim.log")"
  controllers=2
else
  echo "SKIPPED (controller check): $kavsim cannot serve controllers over TCP (--tcp-base)"
fi

# Waits up to 20 s for a top-level window titled $1 and prints its controls.
controls() { wine "$window_text" "$1" 20 | tr -d '\r'; }
wait_until() {  # wait_until SECONDS COMMAND...: true once COMMAND succeeds
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

echo "== it starts, finds the controllers and shows the defaults"
KAV_DEVICE_TCP_BASE=$base WINEDEBUG=-all,+debugstr wine "$tray" 2>"$work/tray.err" &
tray_pid=$!
shown=$(controls "$title") || fail "no settings window: $(cat "$work/tray.err")"
printf '%s\n' "$shown"
grep -qx $'1012\tpublic' <<<"$shown" || fail "the community field does not show the default"
grep -qx $'1007\tDisable SNMP Trap\tchecked' <<<"$shown" || fail "level 0 is not the one checked"
if [ -n "$controllers" ]; then
  wait_until 10 grep -q "KavSnmpConf: $controllers controllers found" "$work/tray.err" ||
    fail "it did not report $controllers controllers: $(grep KavSnmpConf "$work/tray.err")"
  echo "found $controllers controllers"
fi
dialog=$(xdotool search --name "^$title\$" | head -1)
if [ -n "${KAV_TRAY_SCREENSHOT:-}" ]; then
  sleep 1  # the banner is drawn
  import -window "$dialog" "$KAV_TRAY_SCREENSHOT"
fi

echo "== a new community and level are saved"
# The community field has the focus with its text selected; Tab moves to the
# checked level, the arrow keys move the check; Return is Save.
xdotool type --delay 50 'wine-tray'
xdotool key --delay 100 Tab Down Down Down Return
controls KavSnmpConf | grep -q 'Save the changes?' || fail "Save did not ask"
xdotool key Return
wait_until 10 grep -qs '^NoLevel=3' "$ini" || fail "NoLevel=3 was not saved: $(cat "$ini" 2>&1)"
grep -q '^Community=wine-tray' "$ini" || fail "the community was not saved: $(cat "$ini")"
cat "$ini"

echo "== a second start finds the first one"
wine "$tray" 2>/dev/null &
second=$!
controls KavSnmpConf | grep -q 'Application has one instance in the system' ||
  fail "the second start did not report the running one"
xdotool key Return
wait_until 10 bash -c "! kill -0 $second 2>/dev/null" || fail "the second start did not end"
kill -0 "$tray_pid" 2>/dev/null || fail "the first one ended"

echo "== closing hides the window behind its icon, a double click brings it back"
xdotool key alt+F4
wait_until 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\thidden'" ||
  fail "closing did not hide the window"
tray_window=$(xdotool search --name '^Wine System Tray$' | head -1)
[ -n "$tray_window" ] || fail "no notification icon"
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
# The first icon sits at the tray window's left end.
icon_x=$((X + 9)) icon_y=$((Y + 10))
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_until 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\tvisible'" ||
  fail "a double click on the icon did not bring the window back"

echo "== message 32869 from another program hides it"
wine "$post_message" "$title" 32869
wait_until 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\thidden'" ||
  fail "message 32869 did not hide the window"
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_until 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\tvisible'" ||
  fail "a double click on the icon did not bring the window back"

echo "== Escape ends it"
# The click on the icon left the keyboard with Wine's tray window; a click on
# an empty spot of the dialog (its bottom-left corner) gives it back.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + 4)) $((Y + HEIGHT - 4)) click 1
xdotool key Escape
wait_until 10 bash -c "! kill -0 $tray_pid 2>/dev/null" || fail "the tool did not end on Escape"
tray_pid=""
echo "PASSED"
