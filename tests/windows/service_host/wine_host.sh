# shellcheck shell=bash disable=SC2034  # HOST_STATUS is read by the tests
# What the service host's Wine tests share: a private Wine prefix, starting
# kav-snmp-service-host under Wine and stopping it through the end of its
# standard input. Sourced after the test has set ROOT and defined die and
# skip (exit 77), and after scripts/lib/common.sh.

# wine_ready: skips the test unless wine can be run.
wine_ready() {
  command -v wine >/dev/null || skip "wine is not installed"
  command -v winepath >/dev/null || skip "winepath (part of wine) is not installed"
}

# make_prefix DIR: a new Wine prefix in DIR for this test alone; no Mono or
# Gecko installation is tried (there is no network).
make_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 180 wineboot -i > "$WORK/wineboot.log" 2>&1 || die "no Wine prefix in $1 (wineboot failed)"
}

# windows_path PATH: PATH as Windows programs under Wine name it (Z:\...).
windows_path() {
  winepath -w "$1" 2>/dev/null
}

# start_host LOG EXE ARG...: the host under Wine with --stop-on-eof, its
# standard input a pipe this shell keeps open (descriptor 8), its log in LOG.
# HOST_PID is wine's process.
start_host() {
  local log=$1
  shift
  rm -f "$WORK/host-stdin"
  mkfifo "$WORK/host-stdin"
  wine "$@" --stop-on-eof < "$WORK/host-stdin" > "$log" 2>&1 &
  HOST_PID=$!
  exec 8> "$WORK/host-stdin"
}

# stop_host SECONDS: closes the host's input and waits for it to end; its
# exit status in HOST_STATUS (124 when it did not end in time and was killed).
stop_host() {
  exec 8>&-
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
