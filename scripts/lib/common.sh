# shellcheck shell=bash
# What the runners (the demo, the soak, the drill, the fleet) share: finding
# the build, checking what they need, free ports, their work folder, and
# stopping what they started. Sourced, not run, after the runner has set ROOT
# (the source tree) and defined die MESSAGE (which prints with its own name).

# build_dir DIR: DIR (a build folder) as an absolute path, relative ones taken
# from the source tree.
build_dir() {
  case "$1" in /*) echo "$1" ;; *) echo "$ROOT/$1" ;; esac
}

# require_built HINT AGENT PROGRAM...: dies unless every program can be run
# and the agent library is there, saying HINT ("build first") with what is
# missing.
require_built() {
  local hint=$1 agent=$2 program
  shift 2
  for program in "$@"; do
    [ -x "$program" ] || die "$program is missing; $hint"
  done
  [ -f "$agent" ] || die "$agent is missing; $hint"
}

# require_tools TOOL...: dies unless every tool is on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is not installed (make deps)"
  done
}

# installed NAME DIR: the program NAME from the PATH, or DIR/NAME; fails
# (saying it is not installed) when neither can be run.
installed() {
  local path
  path=$(command -v "$1" || echo "$2/$1")
  [ -x "$path" ] || die "$1 is not installed (make deps)"
  echo "$path"
}

# whole_numbers DIGITS VARIABLE:NAME...: dies unless each VARIABLE holds a
# whole number of at most DIGITS digits; NAME is the setting that gave it.
whole_numbers() {
  local digits=$1 knob var value most
  shift
  most=$(printf "%0${digits}d" 0 | tr 0 9)
  for knob in "$@"; do
    var=${knob%%:*}
    value=${!var}
    [[ "$value" =~ ^[1-9][0-9]{0,$((digits - 1))}$ ]] \
      || die "${knob#*:} must be a whole number from 1 to $most, not '$value'"
  done
}

# listening udp|tcp PORT: something listens on PORT, on any address.
listening() {
  ss -H -ln "--$1" "sport = :$2" | grep -q .
}

# free_port udp|tcp [TAKEN...]: a port from 20000 up to the kernel's range of
# ephemeral ports that nothing listens on, on any address, and that is none of
# TAKEN (ports already handed out to programs that have not started yet).
# Below the ephemeral range, because a port in it can be taken between the
# check and the program's bind by the local end of any outgoing connection,
# including one to that very port (a TCP connection to itself). Fails after
# 100 tries.
free_port() {
  local proto=$1 port taken low=32768
  shift
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 21000 ] 2>/dev/null || low=32768
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % (low - 20000)))
    for taken in "$@"; do [ "$taken" != "$port" ] || continue 2; done
    listening "$proto" "$port" || { echo "$port"; return 0; }
  done
  echo "no free $proto port found" >&2
  return 1
}

# make_work NAME: a new work folder /tmp/kavNAME-XXXXXX in WORK, with the
# folders the simulated machine uses (DEVICES, PROGRAM_FILES with the settings
# file's folder, ipc) and private ones for the Net-SNMP tools, which read and
# write nothing else.
make_work() {
  WORK=$(mktemp -d "/tmp/kav$1-XXXXXX")
  DEVICES="$WORK/devices"
  PROGRAM_FILES="$WORK/program-files"
  mkdir -p "$DEVICES" "$WORK/ipc" "$PROGRAM_FILES/KVADM/SNMP" "$WORK/snmp-conf" "$WORK/snmp-persist"
  export SNMPCONFPATH="$WORK/snmp-conf" SNMP_PERSISTENT_DIR="$WORK/snmp-persist"
}

# remove_work NAME KEEP: removes the work folder, or, when KEEP is not empty,
# keeps it and says where it is.
remove_work() {
  if [ -n "$2" ]; then echo "$1: files kept in $WORK" >&2; else rm -rf "$WORK"; fi
}

# stop_started PID...: asks each process to stop (SIGTERM, the last started
# first, so that a program stops before what it depends on), gives each five
# seconds, then kills what is left, and reaps them all.
stop_started() {
  local i pid
  local pids=("$@")
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds;
# fails when SECONDS have passed first.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
