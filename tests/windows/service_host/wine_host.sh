# shellcheck shell=bash disable=SC2034  # HOST_STATUS is read by the tests
# What the Windows build's Wine tests share: a private Wine prefix, kavsim
# serving its controllers over TCP, starting kav-snmp-service-host under Wine
# and stopping it through the end of its standard input. Sourced after the
# test has set WORK and defined die and skip (exit 77), and after
# scripts/lib/common.sh.

# wine_ready: skips the test unless wine can be run.
wine_ready() {
  command -v wine >/dev/null || skip "wine is not installed"
  command -v winepath >/dev/null || skip "winepath (part of wine) is not installed"
}

# make_prefix DIR: a new Wine prefix in DIR for this test alone; no Mono or
# Gecko installation is tried (there is no network).
make_prefix() {
  TEST_PREFIX=$1
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 180 wineboot -i > "$WORK/wineboot.log" 2>&1 || die "no Wine prefix in $1 (wineboot failed)"
}

# end_prefix: ends the wineserver of make_prefix's prefix, and with it
# whatever the test still runs there. Before make_prefix it does nothing, so a
# prefix of the caller's own (a WINEPREFIX set before the test) is left alone.
end_prefix() {
  [ -z "${TEST_PREFIX:-}" ] || WINEPREFIX=$TEST_PREFIX wineserver -k 2>/dev/null || true
}

# windows_path PATH: PATH as Windows programs under Wine name it (Z:\...).
windows_path() {
  winepath -w "$1" 2>/dev/null
}

# tcp_base: a base port whose next 16 ports (SCSI ports 0 to 15) are free.
tcp_base() {
  local base n
  for _ in $(seq 20); do
    base=$(free_port tcp) || return 1
    for n in $(seq 0 15); do listening tcp $((base + n)) && continue 2; done
    echo "$base"
    return 0
  done
  return 1
}

# start_kavsim_tcp LINUX_BUILD SCENARIO: kavsim with the scenario's
# controllers in WORK/devices and also at 127.0.0.1:(TCP_BASE + N), where the
# test-link programs find them (KAV_DEVICE_TCP_BASE); waits until it is ready.
# KAVSIM_PID is its process.
start_kavsim_tcp() {
  TCP_BASE=$(tcp_base) || die "no 16 free TCP ports in a row for kavsim"
  mkdir -p "$WORK/devices"
  "$1/bin/kavsim" --device-dir "$WORK/devices" --scenario "$2" --tcp-base "$TCP_BASE" \
    > "$WORK/kavsim.log" 2>&1 &
  KAVSIM_PID=$!
  wait_for 20 grep -qs "^kavsim: ready" "$WORK/kavsim.log" \
    || die "kavsim did not come up: $(cat "$WORK/kavsim.log")"
}

# start_host LOG EXE ARG...: the host under Wine with --stop-on-eof, its log
# in LOG. Its standard input is a pipe held open by a process of its own
# (HOLDER_PID), not by a descriptor of this shell, which every program the
# test starts afterwards would inherit, keeping the pipe open past stop_host.
# HOST_PID is wine's process.
start_host() {
  local log=$1
  shift
  rm -f "$WORK/host-stdin"
  mkfifo "$WORK/host-stdin"
  wine "$@" --stop-on-eof < "$WORK/host-stdin" > "$log" 2>&1 &
  HOST_PID=$!
  sleep 100000 > "$WORK/host-stdin" &
  HOLDER_PID=$!
}

# stop_host SECONDS: closes the host's input and waits for it to end; its
# exit status in HOST_STATUS (124 when it did not end in time and was killed).
stop_host() {
  kill "$HOLDER_PID" 2>/dev/null || true
  wait "$HOLDER_PID" 2>/dev/null || true
  HOLDER_PID=""
  local deadline=$((SECONDS + $1))
  while kill -0 "$HOST_PID" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if kill -0 "$HOST_PID" 2>/dev/null; then
    kill -KILL "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
    HOST_STATUS=124
  else
    HOST_STATUS=0
    wait "$HOST_PID" || HOST_STATUS=$?
  fi
  HOST_PID=""
}
