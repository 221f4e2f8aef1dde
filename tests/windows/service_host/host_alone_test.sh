#!/usr/bin/env bash
# The service host alone under Wine, with the small test agent DLL: a start
# whose SnmpExtensionInit fails, SNMPv1 and v2c walks and GETs of one object
# of every value type, requests it must drop (undecodable datagrams, another
# community) without harm, traps taken until the agent has no more, and a
# clean stop.
#
# Usage: host_alone_test.sh HOST_EXE TEST_AGENT_DLL
# Exit status 0 passed, 1 failed, 77 skipped (no wine, no Net-SNMP tools).
set -euo pipefail
export LC_ALL=C

ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
die() { echo "host_alone_test: FAILED: $*" >&2; exit 1; }
skip() { echo "host_alone_test: SKIPPED: $*" >&2; exit 77; }
# shellcheck source=scripts/lib/common.sh
source "$ROOT/scripts/lib/common.sh"
# shellcheck source=tests/windows/service_host/wine_host.sh
source "$ROOT/tests/windows/service_host/wine_host.sh"

[ $# -eq 2 ] || { echo "usage: host_alone_test.sh HOST_EXE TEST_AGENT_DLL" >&2; exit 2; }
HOST_EXE=$1
AGENT_DLL=$2
wine_ready
[ -f "$HOST_EXE" ] || skip "$HOST_EXE is not built"
[ -f "$AGENT_DLL" ] || skip "$AGENT_DLL is not built"
for tool in snmpget snmpwalk snmptrapd ss; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || skip "$tool is not installed"
done
SNMPTRAPD=$(command -v snmptrapd || echo /usr/sbin/snmptrapd)

WORK=$(mktemp -d /tmp/kavsvchost-XXXXXX)
export SNMPCONFPATH="$WORK/snmp-conf" SNMP_PERSISTENT_DIR="$WORK/snmp-persist"
mkdir -p "$SNMPCONFPATH" "$SNMP_PERSISTENT_DIR"
PIDS=()
HOST_PID=""
cleanup() {
  local status=$?
  [ -z "$HOST_PID" ] || stop_host 10
  stop_started "${PIDS[@]}"
  end_prefix
  if [ "$status" -ne 0 ]; then
    echo "--- host log" >&2
    tail -20 "$WORK/host.log" >&2 2>/dev/null || true
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT

make_prefix "$WORK/prefix"
HOST=$(windows_path "$HOST_EXE")
AGENT=$(windows_path "$AGENT_DLL")
SNMP_PORT=$(free_port udp) || die "no free UDP port"
TRAP_PORT=$(free_port udp "$SNMP_PORT") || die "no second free UDP port"
TARGET="127.0.0.1:$SNMP_PORT"

# --- An agent whose SnmpExtensionInit returns FALSE: the host says so and fails.
status=0
KAV_TEST_AGENT_FAIL_INIT=1 timeout 60 wine "$HOST" --agent "$AGENT" --listen "$TARGET" \
  --trap-sink "127.0.0.1:$TRAP_PORT" < /dev/null > "$WORK/init.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || die "the host exited 0 although SnmpExtensionInit returned FALSE"
grep -q "SnmpExtensionInit of .* returned FALSE" "$WORK/init.log" \
  || die "no clear message for the failed start: $(cat "$WORK/init.log")"

# --- Serving.
echo "disableAuthorization yes" > "$WORK/snmptrapd.conf"
"$SNMPTRAPD" -f -C -m "" -c "$WORK/snmptrapd.conf" -Lf "$WORK/traps.log" -n -On \
  -F 'TRAP %a %N %w %q %v\n' "udp:127.0.0.1:$TRAP_PORT" > "$WORK/snmptrapd.out" 2>&1 &
PIDS+=($!)
wait_for 20 listening udp "$TRAP_PORT" || die "snmptrapd did not come up"

start_host "$WORK/host.log" "$HOST" --agent "$AGENT" --listen "$TARGET" \
  --trap-sink "127.0.0.1:$TRAP_PORT" --community public
wait_for 60 grep -qs "serving .* view 1.3.6.1.4.1.47319" "$WORK/host.log" \
  || die "the host did not come up"

# No MIBs: names and values stay numeric, and nothing is said about modules.
SNMP=(-m "" -c public -On -t 3 -r 1)
E=.1.3.6.1.4.1.47319.99
OBJECTS="$E.1.0 = INTEGER: -129
$E.2.0 = STRING: \"test agent\"
$E.3.0 = OID: $E.200.4294967295
$E.4.0 = IpAddress: 192.0.2.10
$E.5.0 = Counter32: 4000000000
$E.6.0 = Gauge32: 128
$E.7.0 = Timeticks: (360000) 1:00:00.00
$E.8.0 = Opaque: Float: 1.000000
$E.9.0 = Counter64: 81985529216486895"

# check NAME EXPECTED COMMAND...: the command's output is EXPECTED.
check() {
  local name=$1 expected=$2 got
  shift 2
  got=$("$@" 2>&1) || true
  [ "$got" = "$expected" ] || die "$name: expected
$expected
got
$got"
}

# snmpwalk -v1 ends at the noSuchName of the GETNEXT past the view.
check "v1 walk" "$OBJECTS
End of MIB" snmpwalk -v1 "${SNMP[@]}" "$TARGET" .1.3.6.1.4.1.47319
# snmpwalk -v2c prints the endOfMibView it stops at.
check "v2c walk" "$OBJECTS
$E.9.0 = No more variables left in this MIB View (It is past the end of the MIB tree)" snmpwalk -v2c "${SNMP[@]}" "$TARGET" .1.3.6.1.4.1.47319
check "v2c GET of a missing and a present object" \
  "$E.50.0 = No Such Object available on this agent at this OID
$E.2.0 = STRING: \"test agent\"" snmpget -v2c "${SNMP[@]}" "$TARGET" "$E.50.0" "$E.2.0"
check "v1 GET of a present and a missing object" "Error in packet
Reason: (noSuchName) There is no such variable name in this MIB.
Failed object: $E.50.0" snmpget -v1 -Cf "${SNMP[@]}" "$TARGET" "$E.2.0" "$E.50.0"
check "v2c GET of the object the agent leaves as it came" \
  "$E.60.0 = No Such Object available on this agent at this OID" \
  snmpget -v2c "${SNMP[@]}" "$TARGET" "$E.60.0"
check "v1 GET of the object the agent leaves as it came" "Error in packet
Reason: (noSuchName) There is no such variable name in this MIB.
Failed object: $E.60.0" snmpget -v1 -Cf "${SNMP[@]}" "$TARGET" "$E.60.0"
check "v2c GETNEXT past the view" \
  "$E.9.0 = No more variables left in this MIB View (It is past the end of the MIB tree)" \
  snmpgetnext -v2c "${SNMP[@]}" "$TARGET" "$E.9.0"

# --- Datagrams the host cannot read are dropped and counted; it goes on.
send() { printf '%b' "$1" > "/dev/udp/127.0.0.1/$SNMP_PORT"; }
send '\x30'                                             # cut short
send '\x30\x84\xff\xff\xff\xff\x02\x01\x00'             # a length past the end
send '\x30\x0b\x02\x01\x03\x04\x06public'               # version 3, no PDU
send '\x30\x13\x02\x01\x00\x04\x06public\xa3\x06\x02\x01\x01\x02\x01\x00'  # a SET
send '\x30\x0e\x02\x01\x00\x04\x06public\xa0\x01\x30'   # a PDU cut inside
send 'not SNMP at all'
wait_for 10 grep -qs "dropped a message .* (6 so far)" "$WORK/host.log" \
  || die "the host did not count six undecodable datagrams"
check "GET after the dropped datagrams" "$E.1.0 = INTEGER: -129" \
  snmpget -v1 "${SNMP[@]}" "$TARGET" "$E.1.0"
check "another community" "Timeout: No Response from $TARGET." \
  snmpget -v1 -m "" -c private -On -t 1 -r 0 "$TARGET" "$E.1.0"
grep -q "dropped a request with another community (1 so far)" "$WORK/host.log" \
  || die "the request with another community was not counted"

# --- Traps: one signal, two traps, both sent before SnmpExtensionTrap says FALSE.
check "trap trigger" "$E.100.0 = INTEGER: 2" snmpget -v1 "${SNMP[@]}" "$TARGET" "$E.100.0"
traps_seen() { [ "$(grep -c '^TRAP ' "$WORK/traps.log" 2>/dev/null)" -ge 2 ]; }
wait_for 20 traps_seen || die "snmptrapd did not receive two traps: $(cat "$WORK/traps.log" 2>/dev/null)"
for specific in 1 2; do
  grep -q "^TRAP 127.0.0.1 $E 6 \\.\?$specific .*$E.2.0 = STRING: \"test agent\"" "$WORK/traps.log" \
    || die "trap $specific is not as sent: $(cat "$WORK/traps.log")"
done

# --- The end of standard input stops the host, which unloads the agent.
stop_host 30
[ "$HOST_STATUS" -eq 0 ] || die "the host ended with status $HOST_STATUS"
grep -q "stopped" "$WORK/host.log" || die "the host did not say it stopped"
echo "host_alone_test: passed"
