# shellcheck shell=bash
# The fleet's simulated servers, for scripts/fleet.sh; sourced, not run.
# Server K is kavsim and kavsnmpd with device, lock, settings and state folders
# of their own under $WORK/server-K, answering SNMP on udp:127.0.1.K:$SNMP_PORT
# and serving metrics on 127.0.1.K:$METRICS_PORT, so that Prometheus sees each
# as a host of its own. Uses BIN, AGENT, ROOT, WORK, PIDS, fail and wait_for.

# The scenarios, in the order servers take them. Every other server runs
# two-controllers.json, whose controller on port 2 has a RAID 5 raid set with a
# hot spare: the incidents fail a disk there, one server each. none.json is
# left out: kavsnmpd does not start without a controller.
FLEET_SCENARIOS=(two-controllers four-controllers two-controllers five-controllers
                 two-controllers kind3 two-controllers jbod two-controllers parameters)

server_address() { echo "127.0.1.$1"; }
server_scenario() { echo "${FLEET_SCENARIOS[$((($1 - 1) % ${#FLEET_SCENARIOS[@]}))]}"; }
server_dir() { echo "$WORK/server-$1"; }

# The servers (1 to N) that run two-controllers.json, in order.
incident_servers() {
  local k
  for ((k = 1; k <= $1; k++)); do
    [ "$(server_scenario "$k")" != two-controllers ] || echo "$k"
  done
}

# start_servers N: every server's kavsim, then every kavsnmpd, each waited for.
KAVSNMPD_PIDS=()
start_servers() {
  local n=$1 k dir
  for ((k = 1; k <= n; k++)); do
    dir=$(server_dir "$k")
    mkdir -p "$dir/devices" "$dir/ipc" "$dir/state" "$dir/program-files/KVADM/SNMP"
    printf '[SNMP]\nNoLevel=3\nCommunity=public\n' > "$dir/program-files/KVADM/SNMP/KavSnmp.ini"
    "$BIN/kavsim" --device-dir "$dir/devices" --scenario "$ROOT/sim/scenarios/$(server_scenario "$k").json" \
      > "$dir/kavsim.log" 2>&1 &
    PIDS+=($!)
  done
  for ((k = 1; k <= n; k++)); do
    wait_for 30 grep -qs "kavsim: ready" "$(server_dir "$k")/kavsim.log" \
      || fail "kavsim of server $k did not come up" "server-$k/kavsim.log"
  done
  for ((k = 1; k <= n; k++)); do
    dir=$(server_dir "$k")
    KAV_DEVICE_DIR="$dir/devices" KAV_IPC_DIR="$dir/ipc" KAV_PROGRAM_FILES="$dir/program-files" \
      KAV_STATE_DIR="$dir/state" \
      "$BIN/kavsnmpd" --agent "$AGENT" --listen "udp:$(server_address "$k"):$SNMP_PORT" \
      --metrics "$(server_address "$k"):$METRICS_PORT" > "$dir/kavsnmpd.log" 2>&1 &
    PIDS+=($!)
    KAVSNMPD_PIDS+=($!)
  done
  for ((k = 1; k <= n; k++)); do
    wait_for 60 grep -qs "metrics on http" "$(server_dir "$k")/kavsnmpd.log" \
      || fail "kavsnmpd of server $k did not come up" "server-$k/kavsnmpd.log"
    [ $((k % 10)) -ne 0 ] || echo "fleet: $k of $n servers started"
  done
}

# server_sim K ARGS...: kavsimctl against server K's kavsim.
server_sim() {
  local k=$1
  shift
  "$BIN/kavsimctl" --device-dir "$(server_dir "$k")/devices" "$@"
}
