#!/usr/bin/env bash
# The fleet behind `make fleet`: many servers, each kavsim and kavsnmpd on a
# loopback address of its own (127.0.1.K), watched by the monitoring an
# administrator runs at scale: two Prometheus servers (replicas a and b) that
# find the servers through file-based discovery, scrape each on two paths
# (kavsnmpd's metrics, and SNMP through one snmp_exporter with the shipped
# module) and evaluate the shipped alert rules; two Alertmanagers in a cluster
# that both get every alert; kav-alert-receiver counting the notifications.
# It measures what a server costs (scrape times, samples, Prometheus memory),
# then fails a disk on three servers in turn: with everything up, after one
# Alertmanager is killed, and after one Prometheus is killed too; each
# incident must bring one notification per alert group, no duplicate, and a
# resolved one after the rebuild and the replacement. Figures are printed as
# `fleet: ...` lines. Everything it starts is stopped and its work folder
# removed when it ends, however it ends (Ctrl-C too).
#
# Usage: scripts/fleet.sh [BUILD_DIR]     (default: build)
set -euo pipefail
export LC_ALL=C  # decimal points in figures, whatever the locale

usage() {
  cat <<'USAGE'
Usage: scripts/fleet.sh [BUILD_DIR]     (default: build; `make fleet` runs it)

Starts FLEET_SERVERS simulated servers (kavsim and kavsnmpd each, on
127.0.1.1, 127.0.1.2, ...), two Prometheus servers, a cluster of two
Alertmanagers, snmp_exporter and a webhook receiver; prints what each server
costs to monitor and what an administrator is notified of when a disk fails,
also after an Alertmanager and a Prometheus are killed. Exit status 0 when
every server was up and every incident brought its notifications once, 1
otherwise.

Environment (defaults are for `make fleet`; the test under ctest shortens them):
  FLEET_SERVERS          how many servers (20; 5 to 254)
  FLEET_SCRAPE_SECONDS   scrape and rule evaluation interval (5)
  FLEET_SNMP_SCRAPE_SECONDS  scrape interval and time-out of the SNMP path (as
                         FLEET_SCRAPE_SECONDS; a sanitizer build walks slower)
  FLEET_MEASURE_SECONDS  how long scrape times are gathered (60)
  FLEET_REBUILD_SECONDS  each incident's rebuild on the controller's clock (40)
  FLEET_FOR_DIVISOR      divide every `for:` of the rules by this, in a copy (6)
                         whose keep_firing_for: keeps as many scrapes as the
                         rules' keeps of 30 s ones
  FLEET_GROUP_WAIT       Alertmanager's group_wait in seconds (5; group_interval twice it)
  FLEET_PEER_TIMEOUT     Alertmanager's --cluster.peer-timeout in seconds (4; at most
                         half the group interval)
  FLEET_KEEP             when set, the work folder is kept and named
USAGE
}
case "${1:-}" in -h|--help) usage; exit 0 ;; esac
[ $# -le 1 ] || { usage >&2; exit 2; }

ROOT=$(cd "$(dirname "$0")/.." && pwd)
die() { echo "fleet: $*" >&2; exit 1; }
# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
BUILD=$(build_dir "${1:-build}")
# shellcheck source=scripts/monitoring.sh
source "$ROOT/scripts/monitoring.sh"
# shellcheck source=scripts/fleet/servers.sh
source "$ROOT/scripts/fleet/servers.sh"
# shellcheck source=scripts/fleet/monitoring.sh
source "$ROOT/scripts/fleet/monitoring.sh"
# shellcheck source=scripts/fleet/notifications.sh
source "$ROOT/scripts/fleet/notifications.sh"
BIN="$BUILD/bin"
AGENT="$BUILD/lib/libKavSnmpAgent.so"
RULES="$ROOT/monitoring/kavor-rules.yml"
SNMP_MODULE="$ROOT/monitoring/snmp-exporter/snmp.yml"

SERVERS=${FLEET_SERVERS:-20}
SCRAPE=${FLEET_SCRAPE_SECONDS:-5}
SNMP_SCRAPE=${FLEET_SNMP_SCRAPE_SECONDS:-$SCRAPE}
MEASURE=${FLEET_MEASURE_SECONDS:-60}
REBUILD=${FLEET_REBUILD_SECONDS:-40}
FOR_DIVISOR=${FLEET_FOR_DIVISOR:-6}
GROUP_WAIT=${FLEET_GROUP_WAIT:-5}
PEER_TIMEOUT=${FLEET_PEER_TIMEOUT:-4}

whole_numbers 4 SERVERS:FLEET_SERVERS SCRAPE:FLEET_SCRAPE_SECONDS SNMP_SCRAPE:FLEET_SNMP_SCRAPE_SECONDS \
  MEASURE:FLEET_MEASURE_SECONDS REBUILD:FLEET_REBUILD_SECONDS FOR_DIVISOR:FLEET_FOR_DIVISOR \
  GROUP_WAIT:FLEET_GROUP_WAIT PEER_TIMEOUT:FLEET_PEER_TIMEOUT
# Three incidents, each on a server of its own that runs two-controllers.json
# (every other server): five servers are the fewest; 127.0.1.254 the last address.
if [ "$SERVERS" -lt 5 ] || [ "$SERVERS" -gt 254 ]; then
  die "FLEET_SERVERS must be from 5 to 254, not $SERVERS"
fi
GROUP_INTERVAL=$((2 * GROUP_WAIT))
# The second Alertmanager holds each notification for the peer timeout before
# it looks whether the first sent it. Longer than the group interval, that
# wait puts its flushes out of step with the first's, and a flush that took
# its alerts before a resolution notifies them firing after the first has
# notified the resolution.
[ $((2 * PEER_TIMEOUT)) -le "$GROUP_INTERVAL" ] \
  || die "FLEET_PEER_TIMEOUT=$PEER_TIMEOUT is over half the group interval (${GROUP_INTERVAL}s, twice" \
         "FLEET_GROUP_WAIT); the second Alertmanager would notify resolved alerts as firing again"
# The raid set's and volume sets' alerts must fire, and be notified, while the
# rebuild runs: it lasts longer than their for: (a minute, divided), a few
# scrapes and the group wait.
NEED_REBUILD=$((60 / FOR_DIVISOR + 3 * SCRAPE + GROUP_WAIT + 10))
[ "$REBUILD" -ge "$NEED_REBUILD" ] \
  || die "FLEET_REBUILD_SECONDS=$REBUILD is too short for these intervals; it needs at least $NEED_REBUILD"
# The replicas send an alert when it changes, and again only after the
# resend delay; it is longer than any alert of the run lives. With Prometheus'
# one minute, a replica that resolves an alert an evaluation after the other
# sends it firing once more in between, and Alertmanager notifies it again.
RESEND=30m

require_built "build first (make build)" "$AGENT" \
  "$BIN/kavsim" "$BIN/kavsimctl" "$BIN/kavsnmpd" "$BIN/kav-alert-receiver"
ALERTMANAGER=$(installed prometheus-alertmanager /usr/bin)
EXPORTER=$(installed prometheus-snmp-exporter /usr/bin)
require_tools prometheus snmpget curl jq ss
# Each Prometheus holds a connection to every target of both paths, each
# kavsnmpd a few descriptors per controller: ask for room to spare.
NEED_FILES=$((8 * SERVERS + 256))
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$NEED_FILES" ]; then
  ulimit -n "$NEED_FILES" 2>/dev/null \
    || die "$SERVERS servers need $NEED_FILES open files per process, and the limit is $(ulimit -n)" \
           "(hard limit $(ulimit -Hn)); raise it (ulimit -n) or set FLEET_SERVERS lower"
fi

# Ports. Every server uses the same two on its own address, so they must be
# free on every address.
SNMP_PORT=$(free_port udp) || die "no free UDP port for the servers' SNMP"
METRICS_PORT=$(free_port tcp) || die "no free TCP port for the servers' metrics"
declare -A PROM_PORT=() AM_PORT=() AM_CLUSTER_PORT=() PROM_PID=() AM_PID=() PROM_BASE_RSS=()
TAKEN=("$METRICS_PORT")
take_port() {  # take_port: a free TCP port none of the others took; with UDP free too
  local port
  for _ in $(seq 20); do
    port=$(free_port tcp "${TAKEN[@]}") || break
    listening udp "$port" && continue
    TAKEN+=("$port")
    echo "$port"
    return 0
  done
  die "no free port for the monitoring side"
}
for replica in a b; do
  PROM_PORT[$replica]=$(take_port); TAKEN+=("${PROM_PORT[$replica]}")
  AM_PORT[$replica]=$(take_port); TAKEN+=("${AM_PORT[$replica]}")
  AM_CLUSTER_PORT[$replica]=$(take_port); TAKEN+=("${AM_CLUSTER_PORT[$replica]}")
done
EXPORTER_PORT=$(take_port); TAKEN+=("$EXPORTER_PORT")
RECEIVER_PORT=$(take_port); TAKEN+=("$RECEIVER_PORT")

WORK=$(mktemp -d /tmp/kavfleet-XXXXXX)
NOTIFICATIONS="$WORK/notifications"
PIDS=()
SLEEP_PID=""
# pause SECONDS: a sleep that a signal to this script ends at once (a plain
# sleep would hold the signal's trap until it ends).
pause() {
  sleep "$1" &
  SLEEP_PID=$!
  wait "$SLEEP_PID"
  SLEEP_PID=""
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [ -z "$SLEEP_PID" ] || kill "$SLEEP_PID" 2>/dev/null || true
  [ ${#PIDS[@]} -eq 0 ] || echo "fleet: stopping ${#PIDS[@]} processes" >&2
  stop_started "${PIDS[@]}"
  remove_work fleet "${FLEET_KEEP:-}"
  exit "$status"
}
trap cleanup EXIT
trap 'echo; echo "fleet: interrupted" >&2; exit 130' INT TERM

# fail MESSAGE LOG...: the reason and the last lines of the named logs (files
# of the work folder).
fail() {
  local message=$1 log
  shift
  echo "fleet: FAILED: $message" >&2
  for log in "$@"; do
    echo "--- last lines of $log" >&2
    tail -15 "$WORK/$log" >&2 2>/dev/null || true
  done
  exit 1
}

now() { echo "$EPOCHREALTIME"; }
since() { awk -v t="$2" -v t0="$1" 'BEGIN { printf "%.1f", t - t0 }'; }  # since T0 T
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The replica that queries go to: a until it is killed.
QUERY_REPLICA=a
query() {  # query PROMQL: the result vector from the replica queried
  curl -fsS --max-time 10 -G "http://127.0.0.1:${PROM_PORT[$QUERY_REPLICA]}/api/v1/query" \
    --data-urlencode "query=$1" | jq -c '.data.result'
}
query_on() {  # query_on REPLICA PROMQL
  curl -fsS --max-time 10 -G "http://127.0.0.1:${PROM_PORT[$1]}/api/v1/query" \
    --data-urlencode "query=$2" | jq -c '.data.result'
}
prometheus_figure() {  # prometheus_figure REPLICA METRIC: a figure from its own /metrics
  curl -fsS --max-time 10 "http://127.0.0.1:${PROM_PORT[$1]}/metrics" \
    | awk -v m="$2" '$1 == m { v = $2 } END { printf "%.0f\n", v }'
}

# --- The monitoring side first, with no targets: its memory before the fleet.
"$BIN/kav-alert-receiver" --output "$NOTIFICATIONS" --listen "127.0.0.1:$RECEIVER_PORT" \
  > "$WORK/receiver.log" 2>&1 &
PIDS+=($!)
wait_for 20 grep -qs "listening on" "$WORK/receiver.log" || fail "kav-alert-receiver did not come up" receiver.log
RECEIVER_URL="http://127.0.0.1:$RECEIVER_PORT/alerts"

start_alertmanager a b
start_alertmanager b a
cluster_of_two() {
  local replica
  for replica in a b; do
    curl -fsS --max-time 5 "http://127.0.0.1:${AM_PORT[$replica]}/api/v2/status" 2>/dev/null \
      | jq -e '.cluster.status == "ready" and (.cluster.peers | length) == 2' > /dev/null || return 1
  done
}
wait_for 60 cluster_of_two || fail "the two Alertmanagers did not form a cluster" alertmanager-a.log alertmanager-b.log

"$EXPORTER" --config.file="$SNMP_MODULE" --web.listen-address="127.0.0.1:$EXPORTER_PORT" \
  > "$WORK/snmp-exporter.log" 2>&1 &
PIDS+=($!)
EXPORTER_PID=$!
wait_for 20 curl -fs -o /dev/null "http://127.0.0.1:$EXPORTER_PORT/" || fail "snmp_exporter did not come up" snmp-exporter.log

RULES_USED=$RULES
RULES_SAID="as they are"
if [ "$FOR_DIVISOR" -gt 1 ]; then
  RULES_USED="$WORK/rules.yml"
  shorten_rules "$RULES" "$FOR_DIVISOR" "$SCRAPE" "$RULES_USED"
fi
# An alert may take this much longer to resolve once its condition ends.
MAX_KEEP=$(longest keep_firing_for "$RULES_USED")
[ "$FOR_DIVISOR" -le 1 ] || RULES_SAID="every for: divided by $FOR_DIVISOR, keep_firing_for: $MAX_KEEP s"
write_targets 0
for replica in a b; do start_prometheus "$replica"; done
sees_both_alertmanagers() {
  curl -fsS --max-time 5 "http://127.0.0.1:${PROM_PORT[$1]}/api/v1/alertmanagers" 2>/dev/null \
    | jq -e '.data.activeAlertmanagers | length == 2' > /dev/null
}
for replica in a b; do
  wait_for 60 curl -fs -o /dev/null "http://127.0.0.1:${PROM_PORT[$replica]}/-/ready" \
    || fail "Prometheus $replica did not come up" "prometheus-$replica.log"
  wait_for 30 sees_both_alertmanagers "$replica" \
    || fail "Prometheus $replica does not find both Alertmanagers" "prometheus-$replica.log"
done
sleep 2
for replica in a b; do PROM_BASE_RSS[$replica]=$(rss_kb "${PROM_PID[$replica]}"); done
echo "fleet: two Prometheus servers (replicas a and b), two Alertmanagers in a cluster," \
     "snmp_exporter and kav-alert-receiver are up; starting $SERVERS servers"

# --- The fleet.
STARTED=$(now)
start_servers "$SERVERS"
echo "fleet: $SERVERS servers started in $(since "$STARTED" "$(now)") s (kavsim and kavsnmpd each," \
     "on 127.0.1.1 to $(server_address "$SERVERS"), SNMP port $SNMP_PORT, metrics port $METRICS_PORT)"
write_targets "$SERVERS"

# A server is up when both replicas scrape it on both paths.
servers_up() {
  local replica
  for replica in a b; do
    query_on "$replica" 'up == 1' 2>/dev/null | jq -r --arg r "$replica" '.[] | "\(.metric.server) \(.metric.job) \($r)"'
  done | sort -u | awk '{ n[$1]++ } END { for (s in n) if (n[s] == 4) print s }' | sort -V
}
all_up() { [ "$(servers_up | wc -l)" -eq "$SERVERS" ]; }
echo "fleet: waiting for both Prometheus servers to scrape every server on both paths"
wait_for $((6 * (SCRAPE > SNMP_SCRAPE ? SCRAPE : SNMP_SCRAPE) + 60)) all_up || true
UP=$(servers_up | wc -l)
echo "fleet: $UP of $SERVERS servers up"
if [ "$UP" -ne "$SERVERS" ]; then
  down=$(comm -13 <(servers_up | sort) <(for ((k = 1; k <= SERVERS; k++)); do echo "server-$k"; done | sort) \
           | sort -V | tr '\n' ' ')
  fail "not every server is up on both paths in both Prometheus servers: $down" \
       prometheus-a.log snmp-exporter.log server-1/kavsnmpd.log
fi

# --- What a server costs.
echo "fleet: gathering scrape times for ${MEASURE} s (scrapes every ${SCRAPE} s, SNMP path every ${SNMP_SCRAPE} s)"
pause "$MEASURE"
# percentiles: "median p99 max count" of the numbers on stdin (nearest rank).
percentiles() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "- - - 0"; exit }
    m = int(0.5 * NR); if (m < 0.5 * NR) m++; p = int(0.99 * NR); if (p < 0.99 * NR) p++
    printf "%.3f %.3f %.3f %d\n", v[m], v[p], v[NR], NR }'
}
scrape_durations() {  # scrape_durations JOB: every scrape's duration in the window, both replicas
  local replica
  for replica in a b; do
    query_on "$replica" "scrape_duration_seconds{job=\"$1\"}[${MEASURE}s]" | jq -r '.[].values[][1]'
  done
}
samples_per_server() {  # samples_per_server JOB: "mean min max" of the samples a scrape brings
  query "scrape_samples_scraped{job=\"$1\"}" \
    | jq -r '[.[].value[1] | tonumber] | "\(add / length | round) \(min) \(max)"'
}
for path in "kavsnmpd:metrics path (kavsnmpd --metrics)" "kavor-snmp:SNMP path (snmp_exporter, module kavor_raid)"; do
  job=${path%%:*}
  read -r median p99 max count < <(scrape_durations "$job" | percentiles)
  read -r mean least most < <(samples_per_server "$job")
  echo "fleet: scrape duration per server, ${path#*:}: median $median s, p99 $p99 s, max $max s" \
       "($count scrapes by both Prometheus servers); $mean samples per scrape on average ($least to $most)"
done
for replica in a b; do
  rss=$(rss_kb "${PROM_PID[$replica]}")
  series=$(prometheus_figure "$replica" prometheus_tsdb_head_series)
  echo "fleet: Prometheus $replica: $series head series ($((series / SERVERS)) per server, both paths);" \
       "resident memory $(mb "${PROM_BASE_RSS[$replica]}") MB without targets, $(mb "$rss") MB after" \
       "${MEASURE} s with $SERVERS servers: $(mb $(((rss - PROM_BASE_RSS[$replica]) / SERVERS))) MB per server"
done
KAVSNMPD_RSS=$(for pid in "${KAVSNMPD_PIDS[@]}"; do rss_kb "$pid"; done | percentiles)
echo "fleet: on each server, kavsnmpd's resident memory: median $(mb "$(awk '{ print $1 }' <<< "$KAVSNMPD_RSS")") MB," \
     "max $(mb "$(awk '{ print $3 }' <<< "$KAVSNMPD_RSS")") MB; snmp_exporter for the whole fleet:" \
     "$(mb "$(rss_kb "$EXPORTER_PID")") MB"

# --- Incidents: disk 2 of controller 1 (port 2: a RAID 5 raid set of disks 1
# to 4 with volume sets 1 and 2, hot spare disk 5) fails; the spare is rebuilt;
# the failed disk is replaced.
MIB_DIRS="$ROOT/mibs:$ROOT/mibs/base"
VOLUME_STATE=.1.3.6.1.4.1.47319.1.1.4.1.1.7  # kavVolumeSetState, controller 1
FOUND=""
# wait_notification SECONDS SINCE SERVER ALERTNAME STATUS: sets FOUND to its arrival.
wait_notification() {
  local deadline=$((SECONDS + $1))
  until FOUND=$(first_notification "$2" "$3" "$4" "$5"); [ -n "$FOUND" ]; do
    [ "$SECONDS" -lt "$deadline" ] \
      || fail "no $5 notification of $4 on $3 within $1 s" alertmanager-a.log alertmanager-b.log receiver.log
    sleep 0.2
  done
}
volume_sets_normal() {  # volume_sets_normal K: both volume sets of controller 1 read normal over SNMP
  [ "$(snmpget -v2c -c public -t 3 -r 0 -Oqv -M "$MIB_DIRS" -m KAVOR-RAID-MIB \
        "udp:$(server_address "$1"):$SNMP_PORT" "$VOLUME_STATE.1" "$VOLUME_STATE.2" 2>/dev/null \
        | tr '\n' ' ')" = "normal normal " ]
}
# Long enough for any late copy of a notification to arrive: the other
# Alertmanager's peer timeout, a group interval, an evaluation.
SETTLE=$((PEER_TIMEOUT + GROUP_INTERVAL + 2 * SCRAPE))
FIRE_BOUND=$((4 * SCRAPE + GROUP_WAIT + 2 * PEER_TIMEOUT + 30))

incident() {  # incident NUMBER K SETTING
  local n=$1 k=$2 setting=$3 server="server-$2" t0 rebuilt replaced last name line groups=0 total=0 history problem
  local degraded_notified=()
  t0=$(now)
  server_sim "$k" disk --port 2 --disk 2 fail --rebuild-seconds "$REBUILD" > "$WORK/kavsimctl.out" 2>&1 \
    || fail "kavsimctl could not fail disk 2 on $server: $(cat "$WORK/kavsimctl.out")" "server-$k/kavsim.log"
  wait_notification "$FIRE_BOUND" "$t0" "$server" KavorDiskFailed firing
  echo "fleet: incident $n ($setting): disk failed on $server -> notification after $(since "$t0" "$FOUND") s"
  # The raid set and volume sets are degraded, then rebuilding, for longer
  # than the rules' for: (checked at the start): their alerts fire too.
  for name in KavorVolumeSetDegraded KavorRaidSetDegraded; do
    wait_notification "$((REBUILD + FIRE_BOUND))" "$t0" "$server" "$name" firing
    degraded_notified+=("$name")
  done
  wait_for $((REBUILD + 60)) volume_sets_normal "$k" \
    || fail "the rebuild on $server did not end within $((REBUILD + 60)) s" "server-$k/kavsim.log"
  rebuilt=$(now)
  last=$rebuilt
  for name in "${degraded_notified[@]}"; do
    wait_notification "$((4 * SCRAPE + MAX_KEEP + GROUP_INTERVAL + PEER_TIMEOUT + 30))" "$t0" "$server" "$name" resolved
    last=$(awk -v a="$last" -v b="$FOUND" 'BEGIN { print (b > a ? b : a) }')
  done
  echo "fleet: incident $n: rebuild done $(since "$t0" "$rebuilt") s after the failure -> resolved" \
       "notification after $(since "$rebuilt" "$last") s (${degraded_notified[*]})"
  replaced=$(now)
  server_sim "$k" disk --port 2 --disk 2 replace > "$WORK/kavsimctl.out" 2>&1 \
    || fail "kavsimctl could not replace disk 2 on $server: $(cat "$WORK/kavsimctl.out")" "server-$k/kavsim.log"
  wait_notification "$((4 * SCRAPE + MAX_KEEP + GROUP_INTERVAL + PEER_TIMEOUT + 30))" "$replaced" "$server" KavorDiskFailed resolved
  echo "fleet: incident $n: disk replaced -> resolved notification after $(since "$replaced" "$FOUND") s"
  # Any copy a second Prometheus or Alertmanager would add arrives by now.
  pause "$SETTLE"
  history=$(group_history "$t0" "$server")
  while read -r name line dup; do
    [ -n "$name" ] || continue
    groups=$((groups + 1))
    total=$((total + $(tr ',' '\n' <<< "$line" | wc -l)))
    problem=$(group_verdict "$name" "$line" "$dup")
    [ -z "$problem" ] || fail "incident $n on $server: $problem" alertmanager-a.log alertmanager-b.log
  done <<< "$history"
  echo "fleet: incident $n: $total notifications for the incident, $groups alert groups" \
       "($(awk '{ printf "%s%s %s", (NR > 1 ? "; " : ""), $1, $2 }' <<< "$history")), 0 duplicates"
}

mapfile -t INCIDENT_SERVERS < <(incident_servers "$SERVERS")
echo "fleet: incidents on servers ${INCIDENT_SERVERS[0]}, ${INCIDENT_SERVERS[1]} and ${INCIDENT_SERVERS[2]}" \
     "(two-controllers.json); rules $RULES_SAID; scrape and evaluation every" \
     "${SCRAPE} s; group_wait ${GROUP_WAIT} s, group_interval ${GROUP_INTERVAL} s, peer timeout ${PEER_TIMEOUT} s"
incident 1 "${INCIDENT_SERVERS[0]}" "2 Prometheus, 2 Alertmanagers"

# Kill the Alertmanager that notifies first (the first in the cluster's order
# of member names); the other must take over, and not notify twice.
peer_name() {
  curl -fsS --max-time 5 "http://127.0.0.1:${AM_PORT[$1]}/api/v2/status" | jq -r '.cluster.name'
}
FIRST_AM=$( { echo "$(peer_name a) a"; echo "$(peer_name b) b"; } | sort | head -1 | cut -d' ' -f2)
OTHER_AM=$([ "$FIRST_AM" = a ] && echo b || echo a)
KILLED=$(now)
kill -KILL "${AM_PID[$FIRST_AM]}"
wait "${AM_PID[$FIRST_AM]}" 2>/dev/null || true
alone() {
  curl -fsS --max-time 5 "http://127.0.0.1:${AM_PORT[$OTHER_AM]}/api/v2/status" 2>/dev/null \
    | jq -e '(.cluster.peers | length) == 1' > /dev/null
}
if wait_for 60 alone; then
  echo "fleet: Alertmanager $FIRST_AM (the first to notify) killed; $OTHER_AM counted it gone after" \
       "$(since "$KILLED" "$(now)") s"
else
  echo "fleet: Alertmanager $FIRST_AM (the first to notify) killed; $OTHER_AM still counts it a peer after 60 s"
fi
incident 2 "${INCIDENT_SERVERS[1]}" "1 Alertmanager killed"

kill -KILL "${PROM_PID[a]}"
wait "${PROM_PID[a]}" 2>/dev/null || true
QUERY_REPLICA=b
echo "fleet: Prometheus a killed"
incident 3 "${INCIDENT_SERVERS[2]}" "1 Alertmanager and 1 Prometheus killed"

# --- The whole run: no group was ever notified the same twice in a row.
DUPLICATES=$(duplicates)
echo "fleet: $(notification_table | wc -l) notifications in the whole run (the scenarios' own degraded" \
     "raid sets too), $(grep -c . <<< "$DUPLICATES" || true) duplicates"
[ -z "$DUPLICATES" ] || fail "notifications sent twice: $DUPLICATES" alertmanager-a.log alertmanager-b.log
echo "fleet: passed"
