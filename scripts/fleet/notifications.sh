# shellcheck shell=bash
# Reading kav-alert-receiver's file of notifications, for scripts/fleet.sh;
# sourced, not run. Uses NOTIFICATIONS.

# notification_table: one line per notification, in arrival order:
# arrival, group key, status, server, alert name, controller, and what it
# said: each alert's labels and status, sorted. Two notifications of one group
# that say the same are one notification sent twice.
notification_table() {
  [ -s "$NOTIFICATIONS" ] || return 0
  jq -R -r 'capture("^(?<t>[0-9.]+) (?<body>.*)$") | .t as $t | (.body | fromjson)
    | [$t, .groupKey, .status, (.commonLabels.server // "-"), (.groupLabels.alertname // "-"),
       (.groupLabels.controller // "-"),
       ([.alerts[] | (.labels | tojson) + "=" + .status] | sort | join(";"))] | @tsv' "$NOTIFICATIONS"
}

# first_notification SINCE SERVER ALERTNAME STATUS: the arrival of the first
# notification after SINCE of the group of ALERTNAME on controller 1 of
# SERVER (server-K) with STATUS; nothing when there is none yet.
first_notification() {
  notification_table | awk -F '\t' -v since="$1" -v server="$2" -v name="$3" -v status="$4" \
    '$1 >= since && $4 == server && $5 == name && $6 == "1" && $3 == status { print $1; exit }'
}

# group_history SINCE SERVER: per alert group of controller 1 of SERVER, the
# statuses of its notifications after SINCE in order, and how many of them
# repeated the notification before them: "ALERTNAME firing,resolved 0".
group_history() {
  notification_table | awk -F '\t' -v since="$1" -v server="$2" '
    $1 >= since && $4 == server && $6 == "1" {
      if (!($2 in seq)) order[++n] = $2
      seq[$2] = seq[$2] (seq[$2] == "" ? "" : ",") $3
      name[$2] = $5
      if (last[$2] == $3 "\t" $7) dup[$2]++
      last[$2] = $3 "\t" $7
    }
    END { for (i = 1; i <= n; i++) print name[order[i]], seq[order[i]], dup[order[i]] + 0 }'
}

# duplicates: the notifications of the whole run that repeated the one
# before them in the same group, as "arrival group-key status".
duplicates() {
  notification_table | awk -F '\t' '{ if (last[$2] == $3 "\t" $7) print $1, $2, $3; last[$2] = $3 "\t" $7 }'
}

# group_verdict ALERTNAME STATUSES DUPLICATES: what is wrong with one alert
# group's notifications over an incident, nothing when they are right. The
# failed disk's group is notified once firing and once resolved; the others
# may be notified again when their alerts change (another volume set joins),
# but never the same twice, and end with one resolved notification.
group_verdict() {
  local name=$1 statuses=$2 dup=$3
  if [ "$dup" -ne 0 ]; then
    echo "$name was notified $statuses: $dup duplicate(s)"
  elif [ "$name" = KavorDiskFailed ] && [ "$statuses" != firing,resolved ]; then
    echo "$name was notified $statuses, not once firing and once resolved"
  elif [[ "$statuses" != *resolved ]] || [ "$(grep -o resolved <<< "$statuses" | wc -l)" -ne 1 ]; then
    echo "$name was notified $statuses, not resolved once at the end"
  fi
}
