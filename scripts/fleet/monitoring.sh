# shellcheck shell=bash disable=SC2034  # AM_PID and PROM_PID are fleet.sh's
# The fleet's monitoring side, for scripts/fleet.sh; sourced, not run: the
# configuration of the two Prometheus servers (replicas a and b) and of the
# Alertmanager cluster, and the file-based service discovery of the servers.
# Uses WORK, the ports and intervals that fleet.sh sets, and RULES_USED.

# write_targets N: the two discovery files, written whole and renamed into
# place so that Prometheus never reads half of one. N 0 empties them.
write_targets() {
  local n=$1 k metrics="" snmp="" labels
  for ((k = 1; k <= n; k++)); do
    labels="\"labels\": {\"server\": \"server-$k\", \"scenario\": \"$(server_scenario "$k")\"}"
    metrics+="${metrics:+,}{\"targets\": [\"$(server_address "$k"):$METRICS_PORT\"], $labels}"
    snmp+="${snmp:+,}{\"targets\": [\"$(server_address "$k"):$SNMP_PORT\"], $labels}"
  done
  mkdir -p "$WORK/sd"
  echo "[$metrics]" > "$WORK/sd/.kavsnmpd.json" && mv "$WORK/sd/.kavsnmpd.json" "$WORK/sd/kavsnmpd.json"
  echo "[$snmp]" > "$WORK/sd/.snmp.json" && mv "$WORK/sd/.snmp.json" "$WORK/sd/snmp.json"
}

# prometheus_config REPLICA: both replicas scrape every server on both paths
# and send to both Alertmanagers. The replica label tells their series apart
# where both are stored together; it is dropped from alerts, so that the two
# replicas' copies of an alert are one alert to Alertmanager.
prometheus_config() {
  cat <<YAML
global:
  scrape_interval: ${SCRAPE}s
  scrape_timeout: ${SCRAPE}s
  evaluation_interval: ${SCRAPE}s
  external_labels:
    replica: $1
rule_files:
  - $RULES_USED
alerting:
  alert_relabel_configs:
    - action: labeldrop
      regex: replica
  alertmanagers:
    - static_configs:
        - targets: ['127.0.0.1:${AM_PORT[a]}', '127.0.0.1:${AM_PORT[b]}']
scrape_configs:
  - job_name: kavsnmpd
    file_sd_configs:
      - files: ['$WORK/sd/kavsnmpd.json']
  - job_name: kavor-snmp
    scrape_interval: ${SNMP_SCRAPE}s
    scrape_timeout: ${SNMP_SCRAPE}s
    metrics_path: /snmp
    params: {module: [kavor_raid]}
    file_sd_configs:
      - files: ['$WORK/sd/snmp.json']
    relabel_configs:
      - {source_labels: [__address__], target_label: __param_target}
      - {source_labels: [__param_target], target_label: instance}
      - {target_label: __address__, replacement: '127.0.0.1:$EXPORTER_PORT'}
YAML
}

# One route for every alert: a group per alert name, server and controller.
# Repeats are put off beyond the run, so that any second notification of an
# unchanged group is a duplicate.
alertmanager_config() {
  cat <<YAML
route:
  receiver: fleet
  group_by: [alertname, instance, controller]
  group_wait: ${GROUP_WAIT}s
  group_interval: ${GROUP_INTERVAL}s
  repeat_interval: 12h
receivers:
  - name: fleet
    webhook_configs:
      - url: $RECEIVER_URL
        send_resolved: true
YAML
}

# start_alertmanager NAME OTHER: one member of the cluster, peered with the other.
start_alertmanager() {
  alertmanager_config > "$WORK/alertmanager.yml"
  "$ALERTMANAGER" --config.file="$WORK/alertmanager.yml" --storage.path="$WORK/alertmanager-$1" \
    --web.listen-address="127.0.0.1:${AM_PORT[$1]}" \
    --cluster.listen-address="127.0.0.1:${AM_CLUSTER_PORT[$1]}" \
    --cluster.peer="127.0.0.1:${AM_CLUSTER_PORT[$2]}" --cluster.peer-timeout="${PEER_TIMEOUT}s" \
    > "$WORK/alertmanager-$1.log" 2>&1 &
  PIDS+=($!)
  AM_PID[$1]=$!
}

# start_prometheus REPLICA
start_prometheus() {
  prometheus_config "$1" > "$WORK/prometheus-$1.yml"
  prometheus --config.file="$WORK/prometheus-$1.yml" --storage.tsdb.path="$WORK/prometheus-$1-data" \
    --web.listen-address="127.0.0.1:${PROM_PORT[$1]}" --rules.alert.resend-delay="$RESEND" \
    > "$WORK/prometheus-$1.log" 2>&1 &
  PIDS+=($!)
  PROM_PID[$1]=$!
}
