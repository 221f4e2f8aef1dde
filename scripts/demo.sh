#!/usr/bin/env bash
# The demo behind `make demo`: two simulated controllers (kavsim), the agent
# hosted by kavsnmpd, and snmptrapd receiving its traps. Shows the
# controllers' states (from kavsnmpd's metrics), injects one event per
# severity and shows the traps that arrived, then a short walk of the volume
# set tables, and keeps serving until Ctrl-C, which ends it with status 0.
# Without a terminal (CI=true or stdin not a tty) it stops by itself after the
# walk. Everything it starts it stops again; it installs nothing (make has
# built what it needs).
#
# Ports: DEMO_SNMP_PORT (UDP, default 1161), DEMO_TRAP_PORT (UDP, default
# 1162), DEMO_METRICS_PORT (TCP, default 9464). A default that is taken is
# replaced by a free port, and the demo says so; a port given that is taken
# is refused.
#
# Usage: scripts/demo.sh [BUILD_DIR]     (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)

# On a terminal Ctrl-C goes to the whole foreground process group: make,
# which would report the recipe as interrupted, included. So the demo runs as
# a job of its own (job control gives it its own process group and the
# terminal), and make sees only its exit status.
if [ -t 0 ] && [ "${CI:-}" != "true" ] && [ -z "${KAV_DEMO_JOB:-}" ]; then
  set -m
  status=0
  KAV_DEMO_JOB=1 "$0" "$@" || status=$?
  exit "$status"
fi

# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
BUILD=$(build_dir "${1:-build}")
BIN="$BUILD/bin"
AGENT="$BUILD/lib/libKavSnmpAgent.so"
SCENARIO="$ROOT/sim/scenarios/two-controllers.json"
MIB_DIRS="$ROOT/mibs:$ROOT/mibs/base"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
die() { echo "demo: $*" >&2; exit 1; }

require_built "run 'make demo' (it builds what the demo runs)" "$AGENT" \
  "$BIN/kavsim" "$BIN/kavsimctl" "$BIN/kavsnmpd"
[ -f "$SCENARIO" ] || die "$SCENARIO is missing"
for tool in snmpwalk snmptrapd ss; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || die "$tool is not installed (make deps)"
done
SNMPTRAPD=$(command -v snmptrapd || echo /usr/sbin/snmptrapd)

TAKEN=()
# demo_port udp|tcp: a port in the dynamic range that nothing listens on and
# that the demo has not given to another of its services.
demo_port() {
  local port
  for _ in $(seq 200); do
    port=$((49152 + RANDOM % 16384))
    [[ " ${TAKEN[*]:-} " == *" $port "* ]] && continue
    listening "$1" "$port" || { echo "$port"; return 0; }
  done
  return 1
}
# choose_port VARIABLE DEFAULT udp|tcp WHAT: sets VARIABLE to the port given
# in it, or to DEFAULT, or, when DEFAULT is taken, to a free port.
choose_port() {
  local name=$1 default=$2 proto=$3 what=$4 port=${!1:-}
  local upper=${proto^^}
  if [ -n "$port" ]; then
    [[ "$port" =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] \
      || die "$name=$port is not a port number (1 to 65535)"
    listening "$proto" "$port" && die "$upper port $port ($name, $what) is already in use; choose another"
  else
    port=$default
    if listening "$proto" "$port"; then
      port=$(demo_port "$proto") || die "no free $upper port found for $what"
      echo "demo: $upper port $default ($what) is taken; using $port instead (set $name to choose)"
    fi
  fi
  TAKEN+=("$port")
  printf -v "$name" '%s' "$port"
}
choose_port DEMO_SNMP_PORT 1161 udp "SNMP"
choose_port DEMO_TRAP_PORT 1162 udp "traps"
choose_port DEMO_METRICS_PORT 9464 tcp "metrics"

make_work demo

PIDS=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_started "${PIDS[@]}"
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
# Ctrl-C is how the demo is meant to end.
trap 'echo; echo "demo: stopping"; exit 0' INT TERM

cat > "$PROGRAM_FILES/KVADM/SNMP/KavSnmp.ini" <<INI
[SNMP]
NoLevel=4
Community=public
INI

"$BIN/kavsim" --device-dir "$DEVICES" --scenario "$SCENARIO" > "$WORK/kavsim.log" 2>&1 &
PIDS+=($!)
wait_for 10 grep -q "kavsim: ready" "$WORK/kavsim.log" \
  || { cat "$WORK/kavsim.log"; die "kavsim did not come up"; }

cat > "$WORK/snmptrapd.conf" <<CONF
disableAuthorization yes
CONF
# One line a trap: its specific number and its bindings (the event's text).
"$SNMPTRAPD" -f -C -c "$WORK/snmptrapd.conf" -Lf "$WORK/traps.log" -n \
  -M "$MIB_DIRS" -m ALL -F 'trap %q: %v\n' "udp:127.0.0.1:$DEMO_TRAP_PORT" \
  > "$WORK/snmptrapd.out" 2>&1 &
PIDS+=($!)
wait_for 10 listening udp "$DEMO_TRAP_PORT" \
  || { cat "$WORK/snmptrapd.out"; die "snmptrapd did not come up"; }

# Private port locks: the demo's controllers are its own, and the machine's
# lock folder is for root and the group kavor.
KAV_DEVICE_DIR="$DEVICES" KAV_IPC_DIR="$WORK/ipc" KAV_PROGRAM_FILES="$PROGRAM_FILES" \
  KAV_STATE_DIR="$WORK/state" "$BIN/kavsnmpd" --agent "$AGENT" --listen "udp:127.0.0.1:$DEMO_SNMP_PORT" \
  --trap-sink "127.0.0.1:$DEMO_TRAP_PORT" --metrics "127.0.0.1:$DEMO_METRICS_PORT" \
  > "$WORK/kavsnmpd.log" 2>&1 &
HOST_PID=$!
PIDS+=($HOST_PID)
wait_for 20 grep -q "kavsnmpd: serving" "$WORK/kavsnmpd.log" \
  || { cat "$WORK/kavsnmpd.log"; die "kavsnmpd did not come up"; }

say "kavsnmpd serves two simulated controllers on udp:127.0.0.1:$DEMO_SNMP_PORT"
echo "kavsim: $(basename "$SCENARIO"), controllers on SCSI ports 2 and 9"
echo "traps (all levels) to snmptrapd on udp:127.0.0.1:$DEMO_TRAP_PORT, metrics on http://127.0.0.1:$DEMO_METRICS_PORT/metrics"

metrics() {  # one plain HTTP GET with bash's own /dev/tcp, no client needed
  exec 3<>"/dev/tcp/127.0.0.1/$DEMO_METRICS_PORT" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
say "The controllers' states (from the metrics)"
# A few lines a controller: its model, its raid sets and volume sets by name
# and state, and its disks' states.
metrics | awk '
  function label(name,   m) { return match($0, name "=\"[^\"]*\"") ? substr($0, RSTART + length(name) + 2, RLENGTH - length(name) - 3) : "" }
  /^kav_controller_up\{/          { c = label("controller"); up[c] = ($NF == 1 ? "answering" : "not answering"); ids[c] = 1 }
  /^kav_ctl_model_info\{/         { model[label("controller")] = label("ctl_model") }
  /^kav_raid_set_name_info\{/     { rname[label("controller"), label("raid_set_index")] = label("raid_set_name") }
  /^kav_raid_set_state\{/         { c = label("controller"); i = label("raid_set_index"); rs[c] = rs[c] sprintf("  raid set %s \"%s\": %s\n", i, rname[c, i], label("state")) }
  /^kav_volume_set_name_info\{/   { vname[label("controller"), label("volume_set_index")] = label("volume_set_name") }
  /^kav_volume_set_state\{/       { c = label("controller"); i = label("volume_set_index"); vs[c] = vs[c] sprintf("  volume set %s \"%s\": %s\n", i, vname[c, i], label("state")) }
  /^kav_disk_state\{/             { c = label("controller"); sep = (c in disks) ? ", " : " "; disks[c] = disks[c] sep label("disk_index") " " label("state") }
  END {
    for (c = 1; c <= 4; c++) if (c in ids) {
      printf "controller %d, %s: %s\n%s%s  disks:%s\n", c, model[c], up[c], rs[c], vs[c], disks[c]
    }
  }' || echo "demo: the metrics could not be read" >&2

say "Injecting one event per severity with kavsimctl (the settings send every level)"
inject() {  # inject PORT TYPE CODE BYTE2 NAME DESCRIPTION
  echo "port $1: $6"
  "$BIN/kavsimctl" --device-dir "$DEVICES" event --port "$1" --type "$2" --code "$3" \
    --byte2 "$4" ${5:+--name "$5"}
}
inject 9 2 11 0 "Archive"  "serious: volume set degraded (specific 267)"
inject 2 3 8  1 ""         "error: PCI parity error on a device (specific 392)"
inject 2 1 0  0 "Raid Set # 01" "warning: raid set created (specific 128)"
inject 9 4 0  0 ""         "information: host bus reset (specific 512)"

say "Traps received by snmptrapd"
count_traps() { grep -c '^trap ' "$WORK/traps.log" 2>/dev/null || true; }
wait_for 20 sh -c "[ \"\$(grep -c '^trap ' '$WORK/traps.log' 2>/dev/null)\" -ge 4 ]" \
  || echo "demo: only $(count_traps) of 4 traps arrived within 20 s" >&2
grep '^trap ' "$WORK/traps.log" || true

say "A short walk: the volume set tables of both controllers"
for table in KAVOR-RAID-MIB::kavVolumeSetTable KAVOR-RAID-C2-MIB::kavC2VolumeSetTable; do
  snmpwalk -v2c -c public -t 5 -r 1 -M "$MIB_DIRS" -m ALL "udp:127.0.0.1:$DEMO_SNMP_PORT" \
    "$table" 2>&1 | grep -v '^No more variables' || true
done
echo "(everything: snmpwalk -v2c -c public -M $MIB_DIRS -m ALL 127.0.0.1:$DEMO_SNMP_PORT 1.3.6.1.4.1.47319)"

if [ "${CI:-}" = "true" ] || [ ! -t 0 ]; then
  say "No terminal: stopping"
  exit 0
fi
say "Serving on udp:127.0.0.1:$DEMO_SNMP_PORT until Ctrl-C"
while kill -0 "$HOST_PID" 2>/dev/null; do sleep 1; done
echo "demo: kavsnmpd has stopped:" >&2
tail -5 "$WORK/kavsnmpd.log" >&2
exit 1
