#!/usr/bin/env bash
# End to end under Wine: kavsim serves two simulated controllers
# (sim/scenarios/two-controllers.json) on its unix endpoints and, with
# --tcp-base, on loopback TCP. kavsnmpd walks them on Linux first; then
# kav-snmp-service-host runs under Wine with the test-link KavSnmpAgent.dll,
# whose device calls reach kavsim over TCP, and its SNMPv1 walk of
# 1.3.6.1.4.1.47319 must equal kavsnmpd's object for object. Last, a disk of
# controller 1 fails (kavsimctl) and snmptrapd must receive the Device Failed
# trap through the Windows DLL.
#
# Wine's own mgmtapi.dll lacks SnmpMgrStrToOid, which the agent calls for
# every answer, so the host runs from a folder of its own with the test
# stand-in mgmtapi.dll beside it, chosen over Wine's (mgmtapi=n).
#
# Usage: wine_walk_test.sh HOST_EXE TEST_LINK_AGENT_DLL LINUX_BUILD_DIR MGMTAPI_STAND_IN_DLL
# Exit status 0 passed, 1 failed, 77 skipped (no wine, no test-link DLL, no
# kavsim with --tcp-base, no Net-SNMP tools).
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
die() { echo "wine_walk_test: FAILED: $*" >&2; exit 1; }
skip() { echo "wine_walk_test: SKIPPED: $*" >&2; exit 77; }
# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
# shellcheck source=tests/windows/service_host/wine_host.sh
source "$ROOT/tests/windows/service_host/wine_host.sh"

[ $# -eq 4 ] || {
  echo "usage: wine_walk_test.sh HOST_EXE TEST_LINK_AGENT_DLL LINUX_BUILD_DIR MGMTAPI_STAND_IN_DLL" >&2
  exit 2
}
HOST_EXE=$1
AGENT_DLL=$2
LINUX_BUILD=$3
BIN=$LINUX_BUILD/bin
LINUX_AGENT=$3/lib/libKavSnmpAgent.so
MGMTAPI_DLL=$4
SCENARIO=$ROOT/sim/scenarios/two-controllers.json
PORT=2  # controller 1, a RAID 5 raid set of disks 1 to 4 with a hot spare
DISK=2

wine_ready
[ -f "$HOST_EXE" ] || skip "$HOST_EXE is not built"
[ -f "$MGMTAPI_DLL" ] || skip "$MGMTAPI_DLL is not built"
[ -f "$AGENT_DLL" ] || skip "no test-link agent at $AGENT_DLL (the Windows build with KAV_WINDOWS_TEST_LINK)"
for program in "$BIN/kavsim" "$BIN/kavsimctl" "$BIN/kavsnmpd"; do
  [ -x "$program" ] || skip "$program is not built"
done
[ -f "$LINUX_AGENT" ] || skip "$LINUX_AGENT is not built"
"$BIN/kavsim" --help 2>&1 | grep -q -- --tcp-base || skip "this kavsim has no --tcp-base"
for tool in snmpwalk snmptrapd ss; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed"
done
SNMPTRAPD=$(command -v snmptrapd || echo /usr/sbin/snmptrapd)

make_work winwalk
PIDS=()
HOST_PID=""
cleanup() {
  local status=$?
  [ -z "$HOST_PID" ] || stop_host 10
  stop_started "${PIDS[@]}"
  end_prefix
  if [ "$status" -ne 0 ]; then
    for log in host.log kavsim.log kavsnmpd.log traps.log; do
      echo "--- last lines of $log" >&2
      tail -15 "$WORK/$log" >&2 2>/dev/null || true
    done
  fi
  remove_work wine_walk_test "${WINE_WALK_KEEP:-}"
  exit "$status"
}
trap cleanup EXIT

LINUX_PORT=$(free_port udp) || die "no free UDP port"
WINDOWS_PORT=$(free_port udp "$LINUX_PORT") || die "no free UDP port"
TRAP_PORT=$(free_port udp "$LINUX_PORT" "$WINDOWS_PORT") || die "no free UDP port"

start_kavsim_tcp "$LINUX_BUILD" "$SCENARIO"
PIDS+=("$KAVSIM_PID")

# walk PORT FILE: the SNMPv1 walk of the enterprise subtree, objects only.
walk() {
  snmpwalk -v1 -c public -m "" -On -t 5 -r 1 "127.0.0.1:$1" .1.3.6.1.4.1.47319 \
    > "$WORK/$2.raw" 2> "$WORK/$2.err" || true
  grep ' = ' "$WORK/$2.raw" > "$WORK/$2" || true
}

# --- The walk on Linux, through kavsnmpd and the agent's unix-socket link.
cat > "$PROGRAM_FILES/KVADM/SNMP/KavSnmp.ini" <<'INI'
[SNMP]
NoLevel=3
Community=public
INI
KAV_DEVICE_DIR="$DEVICES" KAV_IPC_DIR="$WORK/ipc" KAV_PROGRAM_FILES="$PROGRAM_FILES" \
  KAV_STATE_DIR="$WORK/state" \
  "$BIN/kavsnmpd" --agent "$LINUX_AGENT" --listen "udp:127.0.0.1:$LINUX_PORT" \
  > "$WORK/kavsnmpd.log" 2>&1 &
KAVSNMPD_PID=$!
PIDS+=($!)
wait_for 60 grep -qs "kavsnmpd: serving" "$WORK/kavsnmpd.log" || die "kavsnmpd did not come up"
walk "$LINUX_PORT" linux.walk
[ -s "$WORK/linux.walk" ] || die "kavsnmpd's walk is empty: $(cat "$WORK/linux.walk.err")"
# Only one host drives the controllers from here on.
stop_started "$KAVSNMPD_PID"
unset 'PIDS[-1]'

# --- The same under Wine, through the test-link DLL.
make_prefix "$WORK/prefix"
SETTINGS_DIR="$WINEPREFIX/drive_c/Program Files/KVADM/SNMP"
mkdir -p "$SETTINGS_DIR"
printf '[SNMP]\r\nNoLevel=3\r\nCommunity=public\r\n' > "$SETTINGS_DIR/KavSnmp.ini"

echo "disableAuthorization yes" > "$WORK/snmptrapd.conf"
"$SNMPTRAPD" -f -C -m "" -c "$WORK/snmptrapd.conf" -Lf "$WORK/traps.log" -n -On \
  -F 'TRAP %a %N %w %q %v\n' "udp:127.0.0.1:$TRAP_PORT" > "$WORK/snmptrapd.out" 2>&1 &
PIDS+=($!)
wait_for 20 listening udp "$TRAP_PORT" || die "snmptrapd did not come up"

mkdir "$WORK/run"
cp "$HOST_EXE" "$WORK/run/kav-snmp-service-host.exe"
cp "$MGMTAPI_DLL" "$WORK/run/mgmtapi.dll"
KAV_DEVICE_TCP_BASE=$TCP_BASE WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mgmtapi=n" \
  start_host "$WORK/host.log" "$(windows_path "$WORK/run/kav-snmp-service-host.exe")" \
  --agent "$(windows_path "$AGENT_DLL")" --listen "127.0.0.1:$WINDOWS_PORT" \
  --trap-sink "127.0.0.1:$TRAP_PORT" --community public
serving() { grep -qs "kav-snmp-service-host: serving" "$WORK/host.log"; }
wait_for 90 serving || die "the service host did not come up under Wine"

walk "$WINDOWS_PORT" windows.walk
diff -u "$WORK/linux.walk" "$WORK/windows.walk" > "$WORK/walk.diff" \
  || die "the walks differ (- kavsnmpd, + Wine):
$(head -40 "$WORK/walk.diff")"
echo "wine_walk_test: the walks agree ($(wc -l < "$WORK/windows.walk") objects)"

# --- A failed disk becomes a trap through the Windows DLL.
"$BIN/kavsimctl" --device-dir "$DEVICES" disk --port "$PORT" --disk "$DISK" fail \
  > "$WORK/kavsimctl.out" 2>&1 || die "kavsimctl could not fail disk $DISK: $(cat "$WORK/kavsimctl.out")"
failed_trap() {
  grep -qs "^TRAP 127.0.0.1 .1.3.6.1.4.1.47319.1.1 6 .*STRING: .*Device Failed" "$WORK/traps.log"
}
wait_for 30 failed_trap || die "snmptrapd received no Device Failed trap: $(cat "$WORK/traps.log" 2>/dev/null)"
echo "wine_walk_test: trap received: $(grep -m1 "Device Failed" "$WORK/traps.log")"

# The agent's unload stops its event thread; it waits for the thread's
# acknowledgement, not its end, which the loader lock would hold back for the
# whole 65 s bound. 10 s leaves room for a busy machine.
STOP_START=$SECONDS
stop_host 10
[ "$HOST_STATUS" -ne 124 ] || die "the service host did not stop and unload the agent within 10 s"
[ "$HOST_STATUS" -eq 0 ] || die "the service host ended with status $HOST_STATUS"
echo "wine_walk_test: the host stopped and unloaded the agent in $((SECONDS - STOP_START)) s"
grep -q "kav-snmp-service-host: stopped" "$WORK/host.log" || die "the service host did not say it stopped"
echo "wine_walk_test: passed"
