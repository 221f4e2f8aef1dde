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
# With HOST_EXE, AGENT_DLL and MGMTAPI_DLL (the service host, the test-link
# agent and the host's mgmtapi stand-in, as the service host's Wine walk runs
# them), the agent runs under Wine beside the tool, sending traps to
# snmptrapd: before the save, at the missing file's level 0, a failed disk's
# events are read and none is sent; after the save, at level 3, the next
# failed disk's are sent.
# With KAV_TRAY_SCREENSHOT=FILE, the dialog as first shown goes to FILE.
# Skipped (77) without Wine, Xvfb, xdotool or ImageMagick's import; the
# controller check is skipped with a message when LINUX_BUILD's kavsim cannot
# serve TCP (--tcp-base).
set -euo pipefail
tray=$1 window_text=$2 post_message=$3 linux_build=$4
host_exe=${5:-} agent_dll=${6:-} mgmtapi_dll=${7:-}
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
# shellcheck source=service_host/wine_host.sh
. "$here/service_host/wine_host.sh"

title="Kavor SNMP Configuration Tool V1.0"
work=$(mktemp -d /tmp/kavtray-XXXXXX)
# shellcheck disable=SC2034  # wine_host.sh works in it
WORK=$work
KAVSIM_PID="" xvfb_pid="" tray_pid="" HOST_PID="" HOLDER_PID="" trapd_pid=""
cleanup() {
  for pid in $tray_pid $HOLDER_PID $HOST_PID $trapd_pid $KAVSIM_PID; do kill "$pid" 2>/dev/null || true; done
  end_prefix
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$KAVSIM_PID" ]; then wait "$KAVSIM_PID" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
die() { fail "$@"; }

# A display of its own: Xvfb picks a free number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
make_prefix "$work/prefix"
ini="$WINEPREFIX/drive_c/Program Files/KVADM/SNMP/KavSnmp.ini"

kavsim="$linux_build/bin/kavsim"
controllers=""
base=""
if [ -x "$kavsim" ] && "$kavsim" --help 2>&1 | grep -q -- --tcp-base; then
  start_kavsim_tcp "$linux_build" "$source_dir/sim/scenarios/two-controllers.json"
  base=$TCP_BASE
  controllers=2
else
  echo "SKIPPED (controller check): $kavsim cannot serve controllers over TCP (--tcp-base)"
fi

# Waits up to 20 s for a top-level window titled $1 and prints its controls.
controls() { wine "$window_text" "$1" 20 | tr -d '\r'; }

# The agent beside the tool, when the service host is given and kavsim runs.
agent_beside=""
if [ -n "$host_exe" ] && [ -n "$controllers" ]; then
  snmptrapd=$(command -v snmptrapd || echo /usr/sbin/snmptrapd)
  [ -x "$snmptrapd" ] || fail "snmptrapd is not installed"
  agent_beside=1
fi
traps="$work/traps.log" trace="$work/agent-trace.log"
# The number of events the agent has read at notification level $1 (each
# reads the settings and traces the level in force).
read_at_level() { grep -c "Notification Level = \[$1\]" "$trace" 2>/dev/null || true; }
read_at_least() { [ "$(read_at_level "$1")" -ge "$2" ]; }  # read_at_least LEVEL COUNT
fail_disk() {  # fail_disk DISK: fails disk DISK of controller 1 (port 2)
  "$linux_build/bin/kavsimctl" --device-dir "$work/devices" disk --port 2 --disk "$1" fail \
    >"$work/kavsimctl.out" 2>&1 || fail "kavsimctl could not fail disk $1: $(cat "$work/kavsimctl.out")"
}
if [ -n "$agent_beside" ]; then
  echo "== the agent runs beside it, at the missing settings file's level 0"
  snmp_port=$(free_port udp) trap_port=$(free_port udp "$snmp_port")
  echo "disableAuthorization yes" >"$work/snmptrapd.conf"
  "$snmptrapd" -f -C -m "" -c "$work/snmptrapd.conf" -Lf "$traps" -n -On \
    -F 'TRAP %a %N %w %q %v\n' "udp:127.0.0.1:$trap_port" >"$work/snmptrapd.out" 2>&1 &
  trapd_pid=$!
  wait_for 20 listening udp "$trap_port" || fail "snmptrapd did not come up"
  # The host from a folder of its own, with the mgmtapi stand-in beside it.
  mkdir "$work/run"
  cp "$host_exe" "$work/run/kav-snmp-service-host.exe"
  cp "$mgmtapi_dll" "$work/run/mgmtapi.dll"
  KAV_DEVICE_TCP_BASE=$base KAV_AGENT_TRACE="$(windows_path "$trace")" \
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mgmtapi=n" \
    start_host "$work/host.log" "$(windows_path "$work/run/kav-snmp-service-host.exe")" \
    --agent "$(windows_path "$agent_dll")" --listen "127.0.0.1:$snmp_port" \
    --trap-sink "127.0.0.1:$trap_port" --community public
  wait_for 90 grep -qs "kav-snmp-service-host: serving" "$work/host.log" ||
    fail "the service host did not come up: $(cat "$work/host.log")"
  before=$(read_at_level 0)
  fail_disk 2
  # Seven events: the disk, its raid set, two volume sets, the rebuild's start.
  wait_for 30 read_at_least 0 $((before + 7)) ||
    fail "the agent did not read the failed disk's events: $(tail -20 "$trace")"
  ! grep -qs '^TRAP' "$traps" || fail "traps were sent at level 0: $(cat "$traps")"
  echo "disk 2 failed: its events read at level 0, no trap sent"
fi

echo "== it starts, finds the controllers and shows the defaults"
KAV_DEVICE_TCP_BASE=$base WINEDEBUG=-all,+debugstr wine "$tray" 2>"$work/tray.err" &
tray_pid=$!
# The window exists, hidden, while the dialog initialises (it looks for the
# controllers then); it is read once shown.
shown_visible() { shown=$(controls "$title") && grep -q $'^window\tvisible' <<<"$shown"; }
wait_for 30 shown_visible || fail "no settings window shown: $(cat "$work/tray.err")"
printf '%s\n' "$shown"
grep -qx $'1012\tpublic' <<<"$shown" || fail "the community field does not show the default"
grep -qx $'1007\tDisable SNMP Trap\tchecked' <<<"$shown" || fail "level 0 is not the one checked"
if [ -n "$controllers" ]; then
  wait_for 10 grep -q "KavSnmpConf: $controllers controllers found" "$work/tray.err" ||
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
wait_for 10 grep -qs '^NoLevel=3' "$ini" || fail "NoLevel=3 was not saved: $(cat "$ini" 2>&1)"
grep -q '^Community=wine-tray' "$ini" || fail "the community was not saved: $(cat "$ini")"
cat "$ini"

if [ -n "$agent_beside" ]; then
  echo "== the agent uses the saved level"
  fail_disk 3
  wait_for 30 grep -qs 'Controller#1 IDE Channel # 3 Device Failed' "$traps" ||
    fail "no trap of disk 3's failure at level 3: $(cat "$traps" 2>&1)"
  ! grep -qs 'IDE Channel # 2 Device Failed' "$traps" || fail "disk 2's failure was sent at level 0"
  echo "disk 3 failed: $(grep -c '^TRAP' "$traps") traps at level 3, the first: $(grep -m1 '^TRAP' "$traps")"
  stop_host 20
  [ "$HOST_STATUS" -eq 0 ] || fail "the service host did not stop cleanly (status $HOST_STATUS)"
fi

echo "== a second start finds the first one"
wine "$tray" 2>/dev/null &
second=$!
controls KavSnmpConf | grep -q 'Application has one instance in the system' ||
  fail "the second start did not report the running one"
xdotool key Return
wait_for 10 bash -c "! kill -0 $second 2>/dev/null" || fail "the second start did not end"
kill -0 "$tray_pid" 2>/dev/null || fail "the first one ended"

echo "== closing hides the window behind its icon, a double click brings it back"
xdotool key alt+F4
wait_for 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\thidden'" ||
  fail "closing did not hide the window"
tray_window=$(xdotool search --name '^Wine System Tray$' | head -1)
[ -n "$tray_window" ] || fail "no notification icon"
eval "$(xdotool getwindowgeometry --shell "$tray_window")"
# The first icon sits at the tray window's left end.
icon_x=$((X + 9)) icon_y=$((Y + 10))
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_for 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\tvisible'" ||
  fail "a double click on the icon did not bring the window back"

echo "== message 32869 from another program hides it"
wine "$post_message" "$title" 32869
wait_for 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\thidden'" ||
  fail "message 32869 did not hide the window"
xdotool mousemove "$icon_x" "$icon_y" click --repeat 2 --delay 80 1
wait_for 10 bash -c "wine '$window_text' '$title' | grep -q \$'^window\tvisible'" ||
  fail "a double click on the icon did not bring the window back"

echo "== Escape ends it"
# The click on the icon left the keyboard with Wine's tray window; a click on
# an empty spot of the dialog (its bottom-left corner) gives it back.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove $((X + 4)) $((Y + HEIGHT - 4)) click 1
xdotool key Escape
wait_for 10 bash -c "! kill -0 $tray_pid 2>/dev/null" || fail "the tool did not end on Escape"
tray_pid=""
echo "PASSED"
