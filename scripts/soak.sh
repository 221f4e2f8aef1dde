#!/usr/bin/env bash
# The soak behind `make soak`: kavsim with four different controllers
# (sim/scenarios/four-controllers.json), kavsnmpd hosting
# the agent, and snmptrapd, for SOAK_SECONDS (default 3600). Meanwhile a walk
# every second, an event every two seconds (each with its own name, so every
# trap can be told apart), a configuration change every ten seconds (through
# kavctl where it is built), and harmless faults switched on and off. At the
# end it prints the RSS and open descriptors of each process at start, middle
# and end, the traps expected, received and duplicated, and the failed walks,
# and fails on growth, a lost or duplicated trap, or a failed walk.
#
# Every 30 seconds one controller (moving over all four)
# also stops answering for 8 seconds, and every second a GET of each
# controller and a GETNEXT from the last object of each of the first three
# (crossing every boundary) are counted per controller: the controllers that
# answer must answer every one, and the walks must go on past the one that
# does not.
#
# Usage: scripts/soak.sh [BUILD_DIR]     (default: build)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "soak: $*" >&2; exit 1; }
# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
BUILD=$(build_dir "${1:-build}")
BIN="$BUILD/bin"
AGENT="$BUILD/lib/libKavSnmpAgent.so"
SECONDS_TO_RUN=${SOAK_SECONDS:-3600}
MIB_DIRS="$ROOT/mibs:$ROOT/mibs/base"
VIEW=1.3.6.1.4.1.47319

require_built "build first" "$AGENT" "$BIN/kavsim" "$BIN/kavsimctl" "$BIN/kavsnmpd"
SNMPTRAPD=$(installed snmptrapd /usr/sbin)
require_tools snmpwalk
[ "$SECONDS_TO_RUN" -ge 30 ] || die "SOAK_SECONDS must be at least 30"
KAVCTL=""
[ -x "$BIN/kavctl" ] && KAVCTL="$BIN/kavctl"

SNMP_PORT=$(free_port udp 2>/dev/null) || die "no free UDP port"
TRAP_PORT=$(free_port udp "$SNMP_PORT" 2>/dev/null) || die "no free UDP port"

make_work soak
# In a sanitizer build the freed-memory quarantine would grow RSS for the
# first minutes of any run; a small one lets memory settle early.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16"
export KAV_DEVICE_DIR="$DEVICES" KAV_IPC_DIR="$WORK/ipc" KAV_PROGRAM_FILES="$PROGRAM_FILES" \
  KAV_STATE_DIR="$WORK/state"

PIDS=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_started "${PIDS[@]}"
  if [ "$status" -ne 0 ] && [ -z "${SOAK_KEEP:-}" ]; then
    for log in kavsim.log kavsnmpd.log; do echo "--- last lines of $log" >&2; tail -20 "$WORK/$log" >&2 || true; done
  fi
  remove_work soak "${SOAK_KEEP:-}"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Four different controllers (kinds 1, 2 and 3, rings of 16 to 256 events, a
# degraded mirror), each with free disks in rows 3 and 4 of its disk table for
# the configuration changes.
SCENARIO="$ROOT/sim/scenarios/four-controllers.json"
[ -f "$SCENARIO" ] || die "$SCENARIO is missing"
command -v jq >/dev/null || die "jq is not installed (make deps)"
# The raid set and the volume set each configuration cycle adds come after the
# controller's own.
declare -A NEW_RAID_SET NEW_VOLUME
for port in 0 1 2 3; do
  NEW_RAID_SET[$port]=$(jq ".controllers[] | select(.port == $port) | .raid_sets | length + 1" "$SCENARIO")
  NEW_VOLUME[$port]=$(jq ".controllers[] | select(.port == $port) | .volumes | length + 1" "$SCENARIO")
done

cat > "$PROGRAM_FILES/KVADM/SNMP/KavSnmp.ini" <<INI
[SNMP]
NoLevel=4
Community=public
INI

"$BIN/kavsim" --device-dir "$DEVICES" --scenario "$SCENARIO" > "$WORK/kavsim.log" 2>&1 &
SIM_PID=$!
PIDS+=($SIM_PID)
wait_for 20 grep -qs "kavsim: ready" "$WORK/kavsim.log" || die "kavsim did not come up"

echo "disableAuthorization yes" > "$WORK/snmptrapd.conf"
"$SNMPTRAPD" -f -C -c "$WORK/snmptrapd.conf" -Lf "$WORK/traps.log" -n -On \
  "udp:127.0.0.1:$TRAP_PORT" > "$WORK/snmptrapd.out" 2>&1 &
TRAPD_PID=$!
PIDS+=($TRAPD_PID)
wait_for 20 listening udp "$TRAP_PORT" || die "snmptrapd did not come up"

"$BIN/kavsnmpd" --agent "$AGENT" --listen "udp:127.0.0.1:$SNMP_PORT" \
  --trap-sink "127.0.0.1:$TRAP_PORT" > "$WORK/kavsnmpd.log" 2>&1 &
HOST_PID=$!
PIDS+=($HOST_PID)
wait_for 60 grep -qs "kavsnmpd: serving" "$WORK/kavsnmpd.log" || die "kavsnmpd did not come up"

# The objects on standard output; complaints (a time-out, or MIB files the
# tools cannot read, which do not matter here) in walk.err.
walk() {
  snmpwalk -v2c -c public -t 5 -r 1 -On "udp:127.0.0.1:$SNMP_PORT" "$VIEW" 2> "$WORK/walk.err"
}
BASELINE=$(walk | grep -c "^\.$VIEW" || true)
[ "$BASELINE" -gt 10 ] || die "the first walk gave $BASELINE objects"
# Each controller's first and last objects, for the GETs and the GETNEXTs
# across the boundaries.
declare -A FIRST LAST ASKED ANSWERED CROSSED CROSSINGS
for n in 1 2 3 4; do
  objects=$(snmpwalk -v2c -c public -t 5 -r 1 -On "udp:127.0.0.1:$SNMP_PORT" "$VIEW.1.$n" 2>/dev/null \
            | grep "^\.$VIEW\.1\.$n\." | cut -d' ' -f1)
  FIRST[$n]=$(head -1 <<< "$objects")
  LAST[$n]=$(tail -1 <<< "$objects")
  [ -n "${FIRST[$n]}" ] || die "controller $n shows no objects"
  ASKED[$n]=0; ANSWERED[$n]=0; CROSSED[$n]=0; CROSSINGS[$n]=0
done

# Whether controller N is to answer now: not stalled, and not in the few
# seconds a stalled controller takes to be asked again after its stall.
answering() {  # answering N
  [ "$(( $1 - 1 ))" != "$STALL_PORT" ] && { [ $((SECONDS - START - STALL_ENDED_AT)) -ge 6 ] \
    || [ "$(( $1 - 1 ))" != "$LAST_STALLED" ]; }
}
LAST_STALLED=""
# A GET of every controller and a GETNEXT from the last object of each of the
# first three, counted for the controllers expected to answer.
ask_each_controller() {
  local n m next out
  [ -z "$STALL_PORT" ] || LAST_STALLED=$STALL_PORT
  for n in 1 2 3 4; do
    answering "$n" || continue
    ASKED[$n]=$((ASKED[$n] + 1))
    out=$(snmpget -v2c -c public -t 5 -r 1 -On "udp:127.0.0.1:$SNMP_PORT" "${FIRST[$n]}" \
          2> "$WORK/ask.err" || true)
    if [[ "$out" == "${FIRST[$n]} = "* ]] && [[ "$out" != *"No Such"* ]]; then
      ANSWERED[$n]=$((ANSWERED[$n] + 1))
    else
      echo "soak: GET of controller $n: $out$(tail -1 "$WORK/ask.err")" >&2
    fi
  done
  for n in 1 2 3; do
    # The answer is the first object of the next controller that answers.
    next=""
    for m in $(seq $((n + 1)) 4); do
      if answering "$m"; then next=${FIRST[$m]}; break; fi
      [ "$(( m - 1 ))" = "$STALL_PORT" ] || { next="?"; break; }  # recovering: either
    done
    [ "$next" != "?" ] || continue
    CROSSINGS[$n]=$((CROSSINGS[$n] + 1))
    out=$(snmpgetnext -v2c -c public -t 5 -r 1 -On "udp:127.0.0.1:$SNMP_PORT" "${LAST[$n]}" \
          2> "$WORK/ask.err" || true)
    if { [ -n "$next" ] && [[ "$out" == "$next = "* ]]; } \
       || { [ -z "$next" ] && [[ "$out" == *"No more variables"* ]]; }; then
      CROSSED[$n]=$((CROSSED[$n] + 1))
    else
      echo "soak: GETNEXT across the end of controller $n: $out$(tail -1 "$WORK/ask.err")" \
           "(expected ${next:-the end of the view})" >&2
    fi
  done
}

# RSS in kB and open descriptors of a process.
measure() {  # measure LABEL
  local name pid rss fds
  for name in kavsim kavsnmpd snmptrapd; do
    case $name in kavsim) pid=$SIM_PID ;; kavsnmpd) pid=$HOST_PID ;; snmptrapd) pid=$TRAPD_PID ;; esac
    kill -0 "$pid" 2>/dev/null || die "$name (pid $pid) has stopped"
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    fds=$(ls "/proc/$pid/fd" | wc -l)
    echo "$1 $name $rss $fds" >> "$WORK/measures"
  done
}

kavctl() { "$KAVCTL" --port "$1" --yes "${@:2}" >> "$WORK/kavctl.log" 2>&1; }
CONFIG_STEP=0
CONFIG_FAILED=0
# One step of a cycle that leaves every controller as it was after four steps.
configure() {
  local port=$(( (CONFIG_STEP / 4) % 4 ))
  # A controller that does not answer is configured once it answers again.
  [ "$port" != "$STALL_PORT" ] || return 0
  if [ -n "$KAVCTL" ]; then
    case $((CONFIG_STEP % 4)) in
      # Disks 3 and 4 become a raid set beside the controller's own, with a
      # volume set on it, and both go again.
      0) kavctl "$port" raidset create --disks 3,4 --name Soak ;;
      1) kavctl "$port" volume create --raidset "${NEW_RAID_SET[$port]}" --name SoakVol --capacity 1GB ;;
      2) kavctl "$port" volume delete "${NEW_VOLUME[$port]}" ;;
      3) kavctl "$port" raidset delete "${NEW_RAID_SET[$port]}" ;;
    esac || CONFIG_FAILED=$((CONFIG_FAILED + 1))
  else
    # Without kavctl: the controller's clock and state are read back instead.
    "$BIN/kavsimctl" --device-dir "$DEVICES" show --port "$port" > /dev/null \
      || CONFIG_FAILED=$((CONFIG_FAILED + 1))
  fi
  CONFIG_STEP=$((CONFIG_STEP + 1))
}

FAULTS=(delay-reply split-reply)
STALL_PORT=""        # the port whose controller does not answer now
STALL_ENDED_AT=-100  # when the last stall ended (seconds into the run)
fault() {  # fault PORT NAME on|off
  "$BIN/kavsimctl" --device-dir "$DEVICES" fault --port "$1" "$2" "$3" > /dev/null
}

echo "soak: ${SECONDS_TO_RUN}s, kavsnmpd on udp:127.0.0.1:$SNMP_PORT, traps to $TRAP_PORT," \
     "$BASELINE objects per walk, configuration through ${KAVCTL:-kavsimctl show (no kavctl built)}"
EVENTS=0
WALKS=0
FAILED_WALKS=0
START=$SECONDS
START_TAKEN=""
MIDDLE_TAKEN=""
NEXT_EVENT=0
NEXT_CONFIG=5
NEXT_FAULT=3
FAULT_ON=""
# Everything is scheduled by the clock, so a slow walk (a sanitizer build, a
# busy machine) delays the next walk but not the events and changes.
while [ $((SECONDS - START)) -lt "$SECONDS_TO_RUN" ]; do
  second_started=$SECONDS
  now=$((SECONDS - START))
  while [ "$now" -ge "$NEXT_EVENT" ]; do
    EVENTS=$((EVENTS + 1))
    name=$(printf 'soak-%05d' "$EVENTS")
    "$BIN/kavsimctl" --device-dir "$DEVICES" event --port $((EVENTS % 4)) --type 2 --code 11 \
      --name "$name" > /dev/null || die "kavsimctl event failed"
    NEXT_EVENT=$((NEXT_EVENT + 2))
  done
  if [ "$now" -ge "$NEXT_CONFIG" ]; then
    configure
    NEXT_CONFIG=$((now + 10))
  fi
  if [ "$now" -ge "$NEXT_FAULT" ]; then
    # A fault on for three seconds, then off for three, moving over the ports.
    if [ -z "$FAULT_ON" ]; then
      FAULT_ON="$(( (now / 6) % 4 )) ${FAULTS[$(( (now / 6) % 2 ))]}"
      fault $FAULT_ON on
    else
      fault $FAULT_ON off
      FAULT_ON=""
    fi
    NEXT_FAULT=$((now + 3))
  fi
  # A stall of 8 s every 30 s, moving over the four controllers.
  if [ -z "$STALL_PORT" ] && [ $((now % 30)) -ge 20 ] && [ $((now % 30)) -lt 28 ] \
     && [ $((now - STALL_ENDED_AT)) -ge 10 ]; then
    STALL_PORT=$(( (now / 30) % 4 ))
    fault "$STALL_PORT" no-answer on
  elif [ -n "$STALL_PORT" ] && [ $((now % 30)) -ge 28 ]; then
    fault "$STALL_PORT" no-answer off
    STALL_PORT=""
    STALL_ENDED_AT=$now
  fi
  ask_each_controller
  WALKS=$((WALKS + 1))
  if out=$(walk); then
    got=$(grep -c "^\.$VIEW" <<< "$out" || true)
    if [ "$got" -lt $((BASELINE / 2)) ] || grep -q "No Response" "$WORK/walk.err"; then
      FAILED_WALKS=$((FAILED_WALKS + 1))
      echo "soak: walk $WALKS gave $got objects: $(tail -1 "$WORK/walk.err")" >&2
    fi
  else
    FAILED_WALKS=$((FAILED_WALKS + 1))
    echo "soak: walk $WALKS failed: $(tail -1 "$WORK/walk.err")" >&2
  fi
  # "start" is taken once everything has run for a while (connections open,
  # caches filled): a tenth of the run, at most a minute.
  if [ -z "$START_TAKEN" ] && [ $((SECONDS - START)) -ge $(( SECONDS_TO_RUN / 10 < 60 ? SECONDS_TO_RUN / 10 : 60 )) ]; then
    measure start
    START_TAKEN=1
  fi
  if [ -z "$MIDDLE_TAKEN" ] && [ $((SECONDS - START)) -ge $((SECONDS_TO_RUN / 2)) ]; then
    measure middle
    MIDDLE_TAKEN=1
  fi
  [ $SECONDS -gt "$second_started" ] || sleep 1
done
for port in 0 1 2 3; do for f in "${FAULTS[@]}" no-answer; do fault $port "$f" off; done; done
# The last events' traps get time to arrive.
wait_for 30 sh -c "[ \$(grep -o 'soak-[0-9][0-9][0-9][0-9][0-9]' '$WORK/traps.log' | sort -u | wc -l) -ge $EVENTS ]" || true
measure end

RECEIVED=$(grep -o 'soak-[0-9][0-9][0-9][0-9][0-9]' "$WORK/traps.log" | sort -u | wc -l)
DUPLICATED=$(grep -o 'soak-[0-9][0-9][0-9][0-9][0-9]' "$WORK/traps.log" | sort | uniq -d | wc -l)

echo
printf '%-10s %-6s %10s %6s\n' process when "RSS kB" fds
sort -k2,2 -s "$WORK/measures" | awk '{printf "%-10s %-6s %10s %6s\n", $2, $1, $3, $4}'
echo "traps: expected $EVENTS, received $RECEIVED, duplicated $DUPLICATED"
echo "walks: $WALKS, failed $FAILED_WALKS; configuration steps: $CONFIG_STEP, failed $CONFIG_FAILED"
for n in 1 2 3 4; do
  line="controller $n: GETs answered ${ANSWERED[$n]} of ${ASKED[$n]} asked while it answered"
  [ "$n" -lt 4 ] && line="$line; GETNEXTs across its end answered ${CROSSED[$n]} of ${CROSSINGS[$n]}"
  echo "$line"
done

FAILED=0
# Growth: from the middle to the end more than a tenth (and 8 MB, for
# allocator and sanitizer slack) of RSS, or more than two descriptors beyond
# the start (a connection of kavsimctl or kavctl may be open at either moment).
while read -r name; do
  read -r _ _ rss_start fds_start < <(grep "^start $name " "$WORK/measures")
  read -r _ _ rss_middle _ < <(grep "^middle $name " "$WORK/measures")
  read -r _ _ rss_end fds_end < <(grep "^end $name " "$WORK/measures")
  allowed=$(( rss_middle / 10 > 8192 ? rss_middle / 10 : 8192 ))
  if [ $((rss_end - rss_middle)) -gt "$allowed" ]; then
    echo "soak: $name grew from $rss_middle kB (middle) to $rss_end kB (end)" >&2; FAILED=1
  fi
  if [ "$fds_end" -gt $((fds_start + 2)) ]; then
    echo "soak: $name holds $fds_end descriptors at the end, $fds_start at the start" >&2; FAILED=1
  fi
done <<< "kavsim
kavsnmpd
snmptrapd"
[ "$RECEIVED" -eq "$EVENTS" ] || { echo "soak: $((EVENTS - RECEIVED)) traps lost" >&2; FAILED=1; }
[ "$DUPLICATED" -eq 0 ] || { echo "soak: $DUPLICATED traps duplicated" >&2; FAILED=1; }
[ "$FAILED_WALKS" -eq 0 ] || FAILED=1
for n in 1 2 3 4; do
  [ "${ANSWERED[$n]}" -eq "${ASKED[$n]}" ] || { echo "soak: controller $n left GETs unanswered" >&2; FAILED=1; }
  [ "${CROSSED[$n]}" -eq "${CROSSINGS[$n]}" ] || { echo "soak: GETNEXTs across controller $n's end failed" >&2; FAILED=1; }
done
[ "$CONFIG_FAILED" -eq 0 ] || { echo "soak: $CONFIG_FAILED configuration steps failed (see kavctl.log)" >&2; FAILED=1; }
[ "$FAILED" -eq 0 ] && echo "soak: passed" || { echo "soak: FAILED" >&2; exit 1; }
