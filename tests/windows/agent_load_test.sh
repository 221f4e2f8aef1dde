#!/usr/bin/env bash
# agent_load_test.sh LOADER RELEASE_DLL TEST_LINK_DLL LINUX_BUILD: the agent
# loaded under Wine by kav-agent-load, as the SNMP service and other programs
# load it.
#   1. The release DLL with no controller: SnmpExtensionInit fails and hands
#      out no trap event; the factory's objects are made and freed.
#   2. The test-link DLL with kavsim serving two controllers over TCP:
#      SnmpExtensionInit succeeds; an object of the DLL attached through its
#      operation table answers the controller's records.
# Skipped (77) without Wine; step 2 is skipped with a message when
# LINUX_BUILD's kavsim cannot serve TCP (--tcp-base).
set -euo pipefail
loader=$1 release_dll=$2 link_dll=$3 linux_build=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if ! command -v wine >/dev/null; then
  echo "SKIPPED: Wine is not installed (apt install wine)"
  exit 77
fi
# shellcheck source=../../scripts/lib/common.sh
. "$source_dir/scripts/lib/common.sh"
die() { echo "FAILED: $*"; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
# shellcheck source=service_host/wine_host.sh
. "$here/service_host/wine_host.sh"

work=$(mktemp -d /tmp/kavwine-XXXXXX)
# shellcheck disable=SC2034  # wine_host.sh works in it
WORK=$work
KAVSIM_PID=""
cleanup() {
  if [ -n "$KAVSIM_PID" ]; then kill "$KAVSIM_PID" 2>/dev/null || true; wait "$KAVSIM_PID" 2>/dev/null || true; fi
  end_prefix
  rm -rf "$work"
}
trap cleanup EXIT
make_prefix "$work/prefix"

echo "== the release DLL without a controller"
# No port answers: the base points at ports nothing listens on.
KAV_DEVICE_TCP_BASE=$(tcp_base) wine "$loader" "$(winepath -w "$release_dll")" no-controller

kavsim="$linux_build/bin/kavsim"
if [ ! -x "$kavsim" ] || ! "$kavsim" --help 2>&1 | grep -q -- --tcp-base; then
  echo "SKIPPED (step 2): $kavsim cannot serve controllers over TCP (--tcp-base)"
  exit 0
fi

echo "== the test-link DLL with kavsim's controllers over TCP"
# The scenario's controllers are on SCSI ports 2 and 9.
start_kavsim_tcp "$linux_build" "$source_dir/sim/scenarios/two-controllers.json"
KAV_DEVICE_TCP_BASE=$TCP_BASE wine "$loader" "$(winepath -w "$link_dll")" controller 2
