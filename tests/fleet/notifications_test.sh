#!/usr/bin/env bash
# The fleet's reading of kav-alert-receiver's file (scripts/fleet/notifications.sh)
# on a fixture in the receiver's format: a notification sent twice is found as
# a duplicate and only it (a group notified again because its alerts changed
# is not one), a resolved notification that never came is not found, and each
# incident's groups get their verdict.
#
# Usage: tests/fleet/notifications_test.sh SOURCE_DIR
set -euo pipefail
export LC_ALL=C
ROOT=${1:?usage: notifications_test.sh SOURCE_DIR}
# shellcheck source=scripts/fleet/notifications.sh
source "$ROOT/scripts/fleet/notifications.sh"

NOTIFICATIONS=$(mktemp /tmp/kavfleet-notifications-XXXXXX)
trap 'rm -f "$NOTIFICATIONS"' EXIT
FAILURES=0
expect() {  # expect WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    FAILURES=$((FAILURES + 1))
  fi
}

# note ARRIVAL STATUS SERVER ALERTNAME ALERT=STATUS...: one notification as
# Alertmanager's webhook sends it (controller 1), written as the receiver does.
note() {
  local arrival=$1 status=$2 server=$3 name=$4 alerts="" pair
  shift 4
  for pair in "$@"; do
    alerts+="${alerts:+,}{\"status\":\"${pair#*=}\",\"labels\":{\"alertname\":\"$name\",\"server\":\"$server\",\"controller\":\"1\",\"index\":\"${pair%%=*}\"}}"
  done
  echo "$arrival {\"receiver\":\"fleet\",\"status\":\"$status\",\"alerts\":[$alerts],
    \"groupLabels\":{\"alertname\":\"$name\",\"controller\":\"1\",\"instance\":\"$server:1\"},
    \"commonLabels\":{\"server\":\"$server\",\"controller\":\"1\"},
    \"groupKey\":\"{}:{alertname=\\\"$name\\\", instance=\\\"$server:1\\\"}\"}" | tr '\n' ' ' >> "$NOTIFICATIONS"
  echo >> "$NOTIFICATIONS"
}

note 100.000 firing server-1 KavorDiskFailed 2=firing
note 101.000 firing server-2 KavorDiskFailed 2=firing
note 102.000 firing server-1 KavorDiskFailed 2=firing          # sent twice
note 103.000 resolved server-1 KavorDiskFailed 2=resolved
note 104.000 firing server-1 KavorVolumeSetDegraded 1=firing
note 105.000 firing server-1 KavorVolumeSetDegraded 1=firing 2=firing  # grew: not a duplicate
note 106.000 resolved server-1 KavorVolumeSetDegraded 1=resolved 2=resolved
note 107.000 firing server-3 KavorDiskFailed 2=firing
note 108.000 resolved server-3 KavorDiskFailed 2=resolved

expect "notifications read" 9 "$(notification_table | wc -l)"
expect "the one duplicate" "102.000 {}:{alertname=\"KavorDiskFailed\", instance=\"server-1:1\"} firing" "$(duplicates)"
expect "first firing of server-1's failed disk" 100.000 "$(first_notification 0 server-1 KavorDiskFailed firing)"
expect "first firing after a time" 102.000 "$(first_notification 101.5 server-1 KavorDiskFailed firing)"
expect "resolved of server-1's failed disk" 103.000 "$(first_notification 0 server-1 KavorDiskFailed resolved)"
expect "server-2's resolved that never came" "" "$(first_notification 0 server-2 KavorDiskFailed resolved)"
expect "server-1's groups" "KavorDiskFailed firing,firing,resolved 1
KavorVolumeSetDegraded firing,firing,resolved 0" "$(group_history 0 server-1)"
expect "server-3's groups" "KavorDiskFailed firing,resolved 0" "$(group_history 0 server-3)"

expect "verdict: right" "" "$(group_verdict KavorDiskFailed firing,resolved 0)"
expect "verdict: a duplicate" "KavorDiskFailed was notified firing,firing,resolved: 1 duplicate(s)" \
  "$(group_verdict KavorDiskFailed firing,firing,resolved 1)"
expect "verdict: no resolved" "KavorDiskFailed was notified firing, not once firing and once resolved" \
  "$(group_verdict KavorDiskFailed firing 0)"
expect "verdict: a grown group" "" "$(group_verdict KavorVolumeSetDegraded firing,firing,resolved 0)"
expect "verdict: a group never resolved" \
  "KavorRaidSetDegraded was notified firing, not resolved once at the end" \
  "$(group_verdict KavorRaidSetDegraded firing 0)"
expect "verdict: resolved twice" \
  "KavorRaidSetDegraded was notified firing,resolved,firing,resolved, not resolved once at the end" \
  "$(group_verdict KavorRaidSetDegraded firing,resolved,firing,resolved 0)"

[ "$FAILURES" -eq 0 ] || { echo "$FAILURES check(s) failed"; exit 1; }
echo "all checks passed"
