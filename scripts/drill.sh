#!/usr/bin/env bash
# The drill behind `make drill`: what an administrator sees when a disk fails.
# kavsim serves two simulated controllers (sim/scenarios/two-controllers.json);
# kavsnmpd sends their traps to snmptrapd and serves metrics to a Prometheus
# that evaluates the shipped alert rules and sends its alerts to an
# Alertmanager, whose webhook goes to kav-alert-receiver. The drill fails disk
# 2 of controller 1 (port 2: a RAID 5 raid set of disks 1 to 4, volume sets 1
# and 2, hot spare disk 5), so the spare takes over and the raid set rebuilds;
# in the middle of the rebuild the controller stops answering for a while
# (no alert may resolve then); after the rebuild kavsnmpd restarts (nor then)
# and the failed disk is replaced.
# It prints a timeline in seconds since the disk failed: traps, alert states,
# notifications, rebuild progress (kavVolumeSetProgress by snmpget). Every
# wait has a bound; a step that does not happen in time fails the drill with
# the tails of the logs concerned. Everything it starts is stopped and its
# work folder removed when it ends, however it ends.
#
# Usage: scripts/drill.sh [BUILD_DIR]     (default: build)
set -euo pipefail
export LC_ALL=C  # decimal points in times, whatever the locale

usage() {
  cat <<'USAGE'
Usage: scripts/drill.sh [BUILD_DIR]     (default: build; `make drill` runs it)

Fails a disk of a simulated controller and prints what an administrator sees:
traps, Prometheus alerts, Alertmanager notifications, the rebuild, a stalled
controller in the middle of it and a restart of kavsnmpd after it (no alert
may resolve meanwhile), the disk's replacement. Exit status 0 when every step happened in time, 1 otherwise.

Environment (the defaults are realistic; the test under ctest shortens them):
  DRILL_SCRAPE_SECONDS   Prometheus' scrape and rule evaluation interval (5);
                         scrape_timeout is the same, kavsnmpd's --max-wait half
  DRILL_REBUILD_SECONDS  the rebuild's length on the controller's clock (90)
  DRILL_STALL_SECONDS    how long the controller stops answering (30)
  DRILL_FOR_DIVISOR      divide every `for:` of the rules by this, in a copy
                         whose keep_firing_for: keeps as many scrapes as the
                         rules' keeps of 30 s ones (1: the rules as they are)
  DRILL_RULES            the alert rules (monitoring/kavor-rules.yml)
  DRILL_KEEP             when set, the work folder is kept and named
USAGE
}
case "${1:-}" in -h|--help) usage; exit 0 ;; esac
[ $# -le 1 ] || { usage >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "drill: $*" >&2; exit 1; }
# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
BUILD=$(build_dir "${1:-build}")
# shellcheck source=scripts/monitoring.sh
source "$ROOT/scripts/monitoring.sh"
BIN="$BUILD/bin"
AGENT="$BUILD/lib/libKavSnmpAgent.so"
SCENARIO="$ROOT/sim/scenarios/two-controllers.json"
MIB_DIRS="$ROOT/mibs:$ROOT/mibs/base"

SCRAPE=${DRILL_SCRAPE_SECONDS:-5}
REBUILD=${DRILL_REBUILD_SECONDS:-90}
STALL=${DRILL_STALL_SECONDS:-30}
FOR_DIVISOR=${DRILL_FOR_DIVISOR:-1}
RULES=${DRILL_RULES:-$ROOT/monitoring/kavor-rules.yml}

# The drill's subject: controller 1 is the one on port 2.
PORT=2
CONTROLLER=1
DISK=2
VOLUME_STATE=.1.3.6.1.4.1.47319.1.1.4.1.1.7     # kavVolumeSetState
VOLUME_PROGRESS=.1.3.6.1.4.1.47319.1.1.4.1.1.8  # kavVolumeSetProgress

whole_numbers 5 SCRAPE:DRILL_SCRAPE_SECONDS REBUILD:DRILL_REBUILD_SECONDS STALL:DRILL_STALL_SECONDS \
  FOR_DIVISOR:DRILL_FOR_DIVISOR
# Alertmanager's grouping waits follow the scrape interval.
GROUP_WAIT=$SCRAPE
GROUP_INTERVAL=$((2 * SCRAPE))
# A resolution caused by the stall shows up to a scrape and an evaluation
# after it in ALERTS, and up to a group interval later at the receiver.
GRACE=$((GROUP_INTERVAL + SCRAPE))
# The stall starts a third into the rebuild and, with its grace, must end
# before the rebuild does, so that nothing resolves rightly inside it.
[ $((REBUILD / 3 + STALL + GRACE + SCRAPE)) -lt "$REBUILD" ] \
  || die "DRILL_REBUILD_SECONDS=$REBUILD is too short for a stall of ${STALL}s in its middle" \
         "(it needs more than $(((REBUILD / 3 + STALL + GRACE + SCRAPE) * 3 / 2))s)"
MAX_WAIT=$(awk -v s="$SCRAPE" 'BEGIN { printf "%.1f", s / 2 }')

require_built "build first" "$AGENT" \
  "$BIN/kavsim" "$BIN/kavsimctl" "$BIN/kavsnmpd" "$BIN/kav-alert-receiver"
[ -f "$RULES" ] || die "no alert rules at $RULES"
SNMPTRAPD=$(installed snmptrapd /usr/sbin)
ALERTMANAGER=$(installed prometheus-alertmanager /usr/bin)
require_tools prometheus snmpget curl jq ss
"$BIN/kavsimctl" --help 2>&1 | grep -q -- "disk --port" \
  || die "this kavsimctl cannot fail a disk (no 'disk' command); build a newer one"

SNMP_PORT=$(free_port udp) || die "no free UDP port for kavsnmpd"
TRAP_PORT=$(free_port udp "$SNMP_PORT") || die "no free UDP port for snmptrapd"
PROMETHEUS_PORT=$(free_port tcp) || die "no free TCP port for Prometheus"
ALERTMANAGER_PORT=$(free_port tcp "$PROMETHEUS_PORT") || die "no free TCP port for Alertmanager"
# A port of its own, so that kavsnmpd started again is scraped where it was.
METRICS_PORT=$(free_port tcp "$PROMETHEUS_PORT" "$ALERTMANAGER_PORT") \
  || die "no free TCP port for kavsnmpd's metrics"

make_work drill
NOTIFICATIONS="$WORK/notifications"
TRAPS="$WORK/traps.log"

PIDS=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop_started "${PIDS[@]}"
  remove_work drill "${DRILL_KEEP:-}"
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "drill: interrupted" >&2; exit 130' INT TERM

# fail MESSAGE LOG...: the reason, what went wrong at the stall if anything
# did, and the last lines of the named logs (files of the work folder).
fail() {
  local message=$1 log key
  shift
  flush_events
  echo "drill: FAILED: $message" >&2
  for key in "${!HOLD_PROBLEMS[@]}"; do
    echo "drill: resolved during $key (${HOLD_PROBLEMS[$key]})" >&2
  done
  for log in "$@"; do
    echo "--- last lines of $log" >&2
    tail -15 "$WORK/$log" >&2 2>/dev/null || true
  done
  exit 1
}

# --- The timeline. Events carry the time they happened (or were seen); each
# round of observation prints its events in time order.
T0=""
EVENTS=()
event() { EVENTS+=("$1"$'\t'"$2"); }  # event TIME TEXT
flush_events() {
  # Before the failure nothing is part of the timeline.
  [ -n "$T0" ] || EVENTS=()
  [ ${#EVENTS[@]} -gt 0 ] || return 0
  printf '%s\n' "${EVENTS[@]}" | sort -t $'\t' -k1,1g \
    | awk -F '\t' -v t0="$T0" '{ printf "%8.1f s  %s\n", $1 - t0, $2 }'
  EVENTS=()
}
elapsed() { awk -v t="$1" -v t0="$T0" 'BEGIN { printf "%.1f", t - t0 }'; }

# An alert's name by its alert name and the labels that say which object it
# is about; jq reads it from Prometheus' alerts and Alertmanager's.
# shellcheck disable=SC2016  # jq's own variables
JQ_KEY='def key: .labels.alertname + "{" + ([("controller", "raid_set_index", "volume_set_index",
  "disk_index") as $l | select(.labels[$l] != null) | "\($l)=\(.labels[$l])"] | join(",")) + "}";'
SUBJECT="select(.labels.controller == \"$CONTROLLER\")"

# --- What has been seen so far.
declare -A ALERT_STATE=()     # active alert -> pending | firing
declare -A NOTIFIED=()        # alert -> firing | resolved, from the last notification
TRAP_LINES=0
NOTIFICATION_LINES=0
TRAP_TEXTS=""
STALL_START=""
STALL_END=""
# A window in which no alert may resolve: the stall, later kavsnmpd's restart.
HOLD_NAME=""                  # what it is, for the messages
HOLD_START=""
HOLD_END=""
declare -A HOLD_ACTIVE=()     # the alerts active when it began
declare -A HOLD_PROBLEMS=()   # "the window: alert" -> what showed the alert resolving in it
REBUILD_DONE=""
LAST_PROGRESS=-100
LAST_STATES=""
NEXT_READING=0

observe_traps() {
  local total line text
  total=$(wc -l < "$TRAPS" 2>/dev/null || echo 0)
  [ "$total" -gt "$TRAP_LINES" ] || return 0
  while IFS= read -r line; do
    [[ "$line" == *'STRING: '* ]] || continue
    text=${line#*STRING: }
    # Quoted or not, depending on the MIB the tools found for the binding.
    [[ "$text" != \"*\" ]] || { text=${text#\"}; text=${text%\"}; }
    TRAP_TEXTS+="$text"$'\n'
    event "$EPOCHREALTIME" "trap received: $text"
  done < <(tail -n "+$((TRAP_LINES + 1))" "$TRAPS" | head -n "$((total - TRAP_LINES))")
  TRAP_LINES=$total
}

observe_alerts() {
  local now=$EPOCHREALTIME answer alerts key state summary
  # A look that fails, or an answer that cannot be read, is no change.
  answer=$(curl -fsS --max-time 5 "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/alerts" 2>/dev/null) \
    || return 0
  alerts=$(jq -r "$JQ_KEY"' if .status == "success" then .data.alerts[] | '"$SUBJECT"'
                 | [key, .state, .annotations.summary] | @tsv else error("failed") end' \
             <<< "$answer" 2>/dev/null) || return 0
  declare -A seen=()
  while IFS=$'\t' read -r key state summary; do
    [ -n "$key" ] || continue
    seen[$key]=1
    [ "${ALERT_STATE[$key]:-}" != "$state" ] || continue
    ALERT_STATE[$key]=$state
    if [ "$state" = firing ]; then
      event "$now" "alert firing: $key: $summary"
    else
      event "$now" "alert $state: $key"
    fi
  done <<< "$alerts"
  for key in "${!ALERT_STATE[@]}"; do
    [ -z "${seen[$key]:-}" ] || continue
    event "$now" "alert resolved: $key"
    if [ -n "${HOLD_ACTIVE[$key]:-}" ] && in_hold_window "$now"; then
      hold_problem "$key" "Prometheus' alerts lost it at $(elapsed "$now") s"
    fi
    unset "ALERT_STATE[$key]"
  done
}

observe_notifications() {
  local total line arrival key status
  total=$(wc -l < "$NOTIFICATIONS" 2>/dev/null || echo 0)
  [ "$total" -gt "$NOTIFICATION_LINES" ] || return 0
  while IFS= read -r line; do
    arrival=${line%% *}
    while IFS=$'\t' read -r key status; do
      [ -n "$key" ] || continue
      [ "${NOTIFIED[$key]:-}" != "$status" ] || continue
      NOTIFIED[$key]=$status
      event "$arrival" "notification received: $status $key"
      if [ "$status" = resolved ] && [ -n "${HOLD_ACTIVE[$key]:-}" ] && in_hold_window "$arrival"; then
        hold_problem "$key" "a resolved notification reached the receiver at $(elapsed "$arrival") s"
      fi
    done < <(jq -r "$JQ_KEY .alerts[] | $SUBJECT | [key, .status] | @tsv" <<< "${line#* }" 2>/dev/null)
  done < <(tail -n "+$((NOTIFICATION_LINES + 1))" "$NOTIFICATIONS" | head -n "$((total - NOTIFICATION_LINES))")
  NOTIFICATION_LINES=$total
}

hold_problem() {  # hold_problem ALERT WHAT
  local key="$HOLD_NAME: $1"
  HOLD_PROBLEMS[$key]="${HOLD_PROBLEMS[$key]:+${HOLD_PROBLEMS[$key]}; }$2"
}
# From the start of the window until its effects would have shown.
in_hold_window() {
  [ -n "$HOLD_START" ] || return 1
  awk -v t="$1" -v s="$HOLD_START" -v e="${HOLD_END:-0}" -v g="$GRACE" \
    'BEGIN { exit !(t >= s && (e == 0 || t <= e + g)) }'
}
# hold_begin NAME: no alert active now may resolve until hold_end and a grace.
hold_begin() {
  local key
  HOLD_NAME=$1
  HOLD_START=$EPOCHREALTIME
  HOLD_END=""
  HOLD_ACTIVE=()
  for key in "${!ALERT_STATE[@]}"; do HOLD_ACTIVE[$key]=1; done
}
hold_end() { HOLD_END=$EPOCHREALTIME; }
# hold_check: waits out the window's grace, then checks ALERTS in Prometheus
# over the whole window: every alert active when it began has a sample
# (pending or firing) at every evaluation.
hold_check() {
  local step=$SCRAPE window_end range key gaps
  wait_until $((GRACE + 10)) "the end of the aftermath of $HOLD_NAME" "" hold_over
  window_end=$(awk -v e="$HOLD_END" -v g="$GRACE" 'BEGIN { printf "%.3f", e + g }')
  range=$(curl -fsS --max-time 10 -G "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/query_range" \
    --data-urlencode "query=ALERTS{controller=\"$CONTROLLER\"}" --data-urlencode "start=$HOLD_START" \
    --data-urlencode "end=$window_end" \
    --data-urlencode "step=$step") || fail "Prometheus did not answer a range query of ALERTS" prometheus.log
  for key in "${!HOLD_ACTIVE[@]}"; do
    gaps=$(jq -r --arg key "$key" --argjson step "$step" --argjson from "$HOLD_START" \
      --argjson to "$window_end" "$JQ_KEY"'
      [.data.result[] | select({labels: .metric} | key == $key) | .values[][0]] | unique as $have
      | [range(0; (($to - $from) / $step | floor) + 1) | $from + . * $step]
      | map(select(. as $t | $have | map(. - $t | fabs < 0.01) | any | not))
      | map(. - $from | floor | tostring) | join(", ")' <<< "$range") \
      || fail "the range query of ALERTS could not be read" prometheus.log
    [ -z "$gaps" ] || hold_problem "$key" "ALERTS has no sample at $gaps s after it began"
  done
}

# The volume sets' state and progress, read through kavsnmpd as a manager
# would, about once a second while the rebuild runs and the controller
# answers. A line when a volume set's state changes or the progress has moved
# on by a quarter.
observe_rebuild() {
  local now=$EPOCHREALTIME values states progress line
  [ -z "$REBUILD_DONE" ] && [ -n "$T0" ] || return 0
  { [ -z "$STALL_START" ] || [ -n "$STALL_END" ]; } || return 0
  [ "$SECONDS" -ge "$NEXT_READING" ] || return 0
  NEXT_READING=$((SECONDS + 1))
  values=$(snmpget -v2c -c public -t 3 -r 0 -Oqv -OU -M "$MIB_DIRS" -m KAVOR-RAID-MIB \
             "udp:127.0.0.1:$SNMP_PORT" "$VOLUME_STATE.1" "$VOLUME_PROGRESS.1" \
             "$VOLUME_STATE.2" "$VOLUME_PROGRESS.2" 2> "$WORK/snmpget.err") || return 0
  mapfile -t v <<< "$values"
  [ ${#v[@]} -eq 4 ] && [[ "${v[1]}" =~ ^[0-9]+$ ]] && [[ "${v[3]}" =~ ^[0-9]+$ ]] || return 0
  states="${v[0]} ${v[2]}"
  progress=$(( v[1] < v[3] ? v[1] : v[3] ))
  line="volume set 1 ${v[0]} ${v[1]} %, volume set 2 ${v[2]} ${v[3]} %"
  if [ "$states" = "normal normal" ]; then
    REBUILD_DONE=$now
    event "$now" "rebuild complete: volume sets 1 and 2 normal"
  elif [ "$states" != "$LAST_STATES" ] || [ "$progress" -ge $((LAST_PROGRESS + 25)) ]; then
    event "$now" "rebuild progress (snmpget kavVolumeSetProgress): $line"
    LAST_PROGRESS=$progress
  fi
  LAST_STATES=$states
}

observe() {
  observe_traps
  observe_alerts
  observe_notifications
  observe_rebuild
  flush_events
}

# wait_until SECONDS WHAT "LOG..." CONDITION...: observes until the condition
# holds; fails naming WHAT and the logs when SECONDS pass first.
wait_until() {
  local deadline=$((SECONDS + $1)) bound=$1 what=$2 logs=$3
  shift 3
  until observe; "$@"; do
    # shellcheck disable=SC2086  # the log names are words
    [ "$SECONDS" -lt "$deadline" ] || fail "$what did not happen within ${bound}s" $logs
    sleep 0.5
  done
}
# Watches for SECONDS without a condition.
watch_for() {
  local until=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$until" ]; do observe; sleep 0.5; done
}

alert_in() {  # alert_in PATTERN STATE: an alert named like PATTERN is in STATE
  local key
  for key in "${!ALERT_STATE[@]}"; do
    # shellcheck disable=SC2053  # PATTERN is a glob
    [[ "$key" == $1 ]] && [ "${ALERT_STATE[$key]}" = "$2" ] && return 0
  done
  return 1
}
alert_gone() {  # alert_gone PATTERN: no active alert is named like PATTERN
  local key
  for key in "${!ALERT_STATE[@]}"; do
    # shellcheck disable=SC2053
    [[ "$key" == $1 ]] && return 1
  done
  return 0
}
notified() {  # notified PATTERN STATUS: the last notification of each such alert says STATUS
  local key found=1
  for key in "${!NOTIFIED[@]}"; do
    # shellcheck disable=SC2053
    [[ "$key" == $1 ]] || continue
    [ "${NOTIFIED[$key]}" = "$2" ] || return 1
    found=0
  done
  return $found
}
trap_seen() { [[ "$TRAP_TEXTS" == *"$1"* ]]; }
rebuild_done() { [ -n "$REBUILD_DONE" ]; }
hold_over() { in_hold_window "$EPOCHREALTIME" && return 1 || return 0; }
no_active_alert() { [ ${#ALERT_STATE[@]} -eq 0 ]; }
all_resolved_notified() {
  local key
  for key in "${!NOTIFIED[@]}"; do [ "${NOTIFIED[$key]}" = resolved ] || return 1; done
}

sim() { "$BIN/kavsimctl" --device-dir "$DEVICES" "$@"; }
prometheus_query() {  # the result vector of an instant query
  curl -fsS --max-time 5 -G "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/query" \
    --data-urlencode "query=$1" | jq -c '.data.result'
}

# --- Set-up.
cat > "$PROGRAM_FILES/KVADM/SNMP/KavSnmp.ini" <<INI
[SNMP]
NoLevel=3
Community=public
INI

"$BIN/kavsim" --device-dir "$DEVICES" --scenario "$SCENARIO" > "$WORK/kavsim.log" 2>&1 &
PIDS+=($!)
wait_for 20 grep -qs "kavsim: ready" "$WORK/kavsim.log" || fail "kavsim did not come up" kavsim.log

echo "disableAuthorization yes" > "$WORK/snmptrapd.conf"
"$SNMPTRAPD" -f -C -c "$WORK/snmptrapd.conf" -Lf "$TRAPS" -n -On -F '%t %v\n' \
  -M "$MIB_DIRS" -m KAVOR-RAID-TRAP-MIB "udp:127.0.0.1:$TRAP_PORT" > "$WORK/snmptrapd.out" 2>&1 &
PIDS+=($!)
wait_for 20 listening udp "$TRAP_PORT" || fail "snmptrapd did not come up" snmptrapd.out

# start_kavsnmpd: kavsnmpd in the background, its log appended to, and waits
# until it serves; KAVSNMPD_PID is its process.
start_kavsnmpd() {
  local serving
  serving=$(grep -cs "kavsnmpd: serving" "$WORK/kavsnmpd.log") || serving=0
  KAV_DEVICE_DIR="$DEVICES" KAV_IPC_DIR="$WORK/ipc" KAV_PROGRAM_FILES="$PROGRAM_FILES" \
    KAV_STATE_DIR="$WORK/state" \
    "$BIN/kavsnmpd" --agent "$AGENT" --listen "udp:127.0.0.1:$SNMP_PORT" \
    --trap-sink "127.0.0.1:$TRAP_PORT" --metrics "127.0.0.1:$METRICS_PORT" --max-wait "$MAX_WAIT" \
    >> "$WORK/kavsnmpd.log" 2>&1 &
  KAVSNMPD_PID=$!
  PIDS+=($!)
  serves_again() { [ "$(grep -cs "kavsnmpd: serving" "$WORK/kavsnmpd.log")" -gt "$serving" ]; }
  wait_for 60 serves_again || fail "kavsnmpd did not come up" kavsnmpd.log
}
start_kavsnmpd
"$BIN/kav-alert-receiver" --output "$NOTIFICATIONS" > "$WORK/receiver.log" 2>&1 &
PIDS+=($!)
wait_for 20 grep -qs "listening on" "$WORK/receiver.log" \
  || fail "kav-alert-receiver did not come up" receiver.log
RECEIVER_URL=$(sed -n 's/.*listening on \(http:[^,]*\),.*/\1/p' "$WORK/receiver.log")alerts

cat > "$WORK/alertmanager.yml" <<YAML
route:
  receiver: drill
  group_by: [alertname, instance, controller]
  group_wait: ${GROUP_WAIT}s
  group_interval: ${GROUP_INTERVAL}s
  repeat_interval: 4h
receivers:
  - name: drill
    webhook_configs:
      - url: $RECEIVER_URL
        send_resolved: true
YAML
"$ALERTMANAGER" --config.file="$WORK/alertmanager.yml" --storage.path="$WORK/alertmanager-data" \
  --web.listen-address="127.0.0.1:$ALERTMANAGER_PORT" --cluster.listen-address= \
  > "$WORK/alertmanager.log" 2>&1 &
PIDS+=($!)
wait_for 30 curl -fs -o /dev/null "http://127.0.0.1:$ALERTMANAGER_PORT/-/ready" \
  || fail "Alertmanager did not come up" alertmanager.log

# The rules as they are, or a copy whose `for:` durations are divided and
# whose `keep_firing_for:` keeps as many of our scrapes as the rules' keeps of
# theirs.
RULES_USED=$RULES
RULES_SAID="$(basename "$RULES") as it is"
if [ "$FOR_DIVISOR" -gt 1 ]; then
  RULES_USED="$WORK/rules.yml"
  shorten_rules "$RULES" "$FOR_DIVISOR" "$SCRAPE" "$RULES_USED"
fi
# The longest `for:` of the rules in use, in seconds: an alert may take that
# long to fire once its condition holds; and the longest `keep_firing_for:`,
# which it may take longer to resolve once it ends.
MAX_FOR=$(longest for "$RULES_USED")
MAX_KEEP=$(longest keep_firing_for "$RULES_USED")
[ "$FOR_DIVISOR" -le 1 ] \
  || RULES_SAID="$(basename "$RULES") with every for: divided by $FOR_DIVISOR, keep_firing_for: ${MAX_KEEP}s"
cat > "$WORK/prometheus.yml" <<YAML
global:
  scrape_interval: ${SCRAPE}s
  scrape_timeout: ${SCRAPE}s
  evaluation_interval: ${SCRAPE}s
rule_files:
  - $RULES_USED
alerting:
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:$ALERTMANAGER_PORT']
scrape_configs:
  - job_name: kavsnmpd
    static_configs:
      - targets: ['127.0.0.1:$METRICS_PORT']
YAML
prometheus --config.file="$WORK/prometheus.yml" --storage.tsdb.path="$WORK/prometheus-data" \
  --web.listen-address="127.0.0.1:$PROMETHEUS_PORT" > "$WORK/prometheus.log" 2>&1 &
PIDS+=($!)
wait_for 60 curl -fs -o /dev/null "http://127.0.0.1:$PROMETHEUS_PORT/-/ready" \
  || fail "Prometheus did not come up" prometheus.log
prometheus_sees_alertmanager() {
  curl -fsS "http://127.0.0.1:$PROMETHEUS_PORT/api/v1/alertmanagers" 2>/dev/null \
    | jq -e '.data.activeAlertmanagers | length > 0' > /dev/null
}
wait_for 30 prometheus_sees_alertmanager || fail "Prometheus does not find Alertmanager" prometheus.log
# Controller 1 scraped, and the rules evaluated since.
controller_scraped() {
  prometheus_query "kav_controller_up{controller=\"$CONTROLLER\"} == 1" 2>/dev/null \
    | jq -e 'length > 0' > /dev/null
}
wait_for $((6 * SCRAPE + 30)) controller_scraped \
  || fail "Prometheus has not scraped controller $CONTROLLER from kavsnmpd" prometheus.log kavsnmpd.log
sleep $((2 * SCRAPE))
observe
no_active_alert || fail "alerts about controller $CONTROLLER before any disk failed: ${!ALERT_STATE[*]}" \
  prometheus.log
# Every trap so far (the scenario's own events) is before the drill.
observe_traps
EVENTS=()

echo "drill: kavsim (two controllers), kavsnmpd (udp:127.0.0.1:$SNMP_PORT, metrics on port" \
     "$METRICS_PORT, --max-wait ${MAX_WAIT}s), snmptrapd, Prometheus, Alertmanager and" \
     "kav-alert-receiver are up"
echo "drill: Prometheus scrapes and evaluates every ${SCRAPE}s ($RULES_SAID); Alertmanager" \
     "group_wait ${GROUP_WAIT}s, group_interval ${GROUP_INTERVAL}s, resolved notifications on"
echo "drill: controller $CONTROLLER (port $PORT): raid set 1 of disks 1 to 4 (RAID 5), volume sets" \
     "1 and 2, hot spare disk 5, all normal; rebuild ${REBUILD}s, stall ${STALL}s"
echo "drill: times are seconds since the disk failed"
echo

# --- The failure.
T0=$EPOCHREALTIME
sim disk --port "$PORT" --disk "$DISK" fail --rebuild-seconds "$REBUILD" > "$WORK/kavsimctl.out" 2>&1 \
  || fail "kavsimctl could not fail disk $DISK: $(cat "$WORK/kavsimctl.out")" kavsim.log
event "$T0" "disk $DISK of controller $CONTROLLER fails (kavsimctl disk --port $PORT --disk $DISK fail)"
NEXT_READING=0

wait_until 30 "the Device Failed trap" "kavsnmpd.log snmptrapd.out" trap_seen "Device Failed"
DISK_ALERT="KavorDiskFailed{controller=$CONTROLLER,disk_index=$DISK}"
VOLUME_ALERTS="KavorVolumeSetDegraded{controller=$CONTROLLER,*}"
wait_until $((4 * SCRAPE + 30)) "$DISK_ALERT firing" "prometheus.log kavsnmpd.log" \
  alert_in "$DISK_ALERT" firing
wait_until $((GROUP_WAIT + GROUP_INTERVAL + 30)) "Alertmanager's notification of $DISK_ALERT" \
  "alertmanager.log receiver.log" notified "$DISK_ALERT" firing

# --- The stall, a third into the rebuild.
stall_time() { awk -v t="$EPOCHREALTIME" -v t0="$T0" -v r="$REBUILD" 'BEGIN { exit !(t - t0 >= r / 3) }'; }
wait_until $((REBUILD / 3 + 10)) "a third of the rebuild" "" stall_time
[ $(( $(elapsed "$EPOCHREALTIME" | cut -d. -f1) + STALL + GRACE + SCRAPE )) -lt "$REBUILD" ] \
  || fail "the rebuild is too far on for a stall of ${STALL}s in it; raise DRILL_REBUILD_SECONDS"
hold_begin "the stall"
sim fault --port "$PORT" no-answer on > /dev/null || fail "kavsimctl could not stall the controller" kavsim.log
STALL_START=$EPOCHREALTIME
event "$STALL_START" "controller $CONTROLLER stops answering for ${STALL}s (kavsimctl fault --port $PORT no-answer on)"
watch_for "$STALL"
sim fault --port "$PORT" no-answer off > /dev/null \
  || fail "kavsimctl could not end the stall" kavsim.log
STALL_END=$EPOCHREALTIME
hold_end
event "$STALL_END" "controller $CONTROLLER answers again (no-answer off)"
hold_check

# --- The rest of the rebuild and the alerts it ends.
wait_until $((4 * SCRAPE + MAX_FOR + 30)) "an alert KavorVolumeSetDegraded firing" \
  "prometheus.log kavsnmpd.log" alert_in "$VOLUME_ALERTS" firing
wait_until $((GROUP_WAIT + GROUP_INTERVAL + 30)) "Alertmanager's notification of $VOLUME_ALERTS" \
  "alertmanager.log receiver.log" notified "$VOLUME_ALERTS" firing
wait_until $((REBUILD + 60)) "the end of the rebuild" "kavsim.log kavsnmpd.log snmpget.err" rebuild_done
wait_until $((4 * SCRAPE + MAX_KEEP + 30)) "the volume sets' alerts resolving" "prometheus.log kavsnmpd.log" \
  alert_gone "$VOLUME_ALERTS"
wait_until $((GROUP_INTERVAL + 30)) "the resolved notification of $VOLUME_ALERTS" \
  "alertmanager.log receiver.log" notified "$VOLUME_ALERTS" resolved
alert_in "$DISK_ALERT" firing || fail "$DISK_ALERT is not firing before the disk is replaced" prometheus.log

# --- kavsnmpd restarts, as on an upgrade, while the disk's alert fires: the
# scrapes that fail meanwhile mark its series stale, and no alert may
# resolve for it.
scrape_failed() {
  prometheus_query 'up{job="kavsnmpd"} == 0' 2>/dev/null | jq -e 'length > 0' > /dev/null
}
scraped_again() {
  prometheus_query 'up{job="kavsnmpd"} == 1' 2>/dev/null | jq -e 'length > 0' > /dev/null
}
hold_begin "kavsnmpd's restart"
event "$EPOCHREALTIME" "kavsnmpd stops (SIGTERM), as for an upgrade"
kill -TERM "$KAVSNMPD_PID"
wait "$KAVSNMPD_PID" 2>/dev/null || true
wait_until $((2 * SCRAPE + 30)) "a failed scrape of the stopped kavsnmpd" "prometheus.log" scrape_failed
event "$EPOCHREALTIME" "Prometheus' scrape of kavsnmpd failed (up 0); kavsnmpd starts again"
start_kavsnmpd
wait_until $((2 * SCRAPE + 30)) "a scrape of kavsnmpd started again" "prometheus.log kavsnmpd.log" \
  scraped_again
hold_end
event "$HOLD_END" "Prometheus scrapes kavsnmpd again (up 1)"
hold_check
alert_in "$DISK_ALERT" firing || fail "$DISK_ALERT is not firing after kavsnmpd's restart" prometheus.log

# --- The replacement.
REPLACED=$EPOCHREALTIME
sim disk --port "$PORT" --disk "$DISK" replace > "$WORK/kavsimctl.out" 2>&1 \
  || fail "kavsimctl could not replace disk $DISK: $(cat "$WORK/kavsimctl.out")" kavsim.log
event "$REPLACED" "disk $DISK is replaced (kavsimctl disk --port $PORT --disk $DISK replace)"
wait_until $((4 * SCRAPE + MAX_KEEP + 30)) "$DISK_ALERT resolving" "prometheus.log kavsnmpd.log" alert_gone "$DISK_ALERT"
wait_until $((GROUP_INTERVAL + 30)) "the resolved notification of $DISK_ALERT" \
  "alertmanager.log receiver.log" notified "$DISK_ALERT" resolved
wait_until $((4 * SCRAPE + MAX_KEEP + 30)) "every alert about controller $CONTROLLER resolving" "prometheus.log" \
  no_active_alert
wait_until $((GROUP_INTERVAL + 30)) "a resolved notification for every alert notified" \
  "alertmanager.log receiver.log" all_resolved_notified
echo

[ ${#HOLD_PROBLEMS[@]} -eq 0 ] \
  || fail "alerts resolved while controller $CONTROLLER did not answer or kavsnmpd restarted" \
       prometheus.log kavsnmpd.log
echo "drill: passed"
