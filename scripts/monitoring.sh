# shellcheck shell=bash
# Shell helpers of the scripts that run a private Prometheus and Alertmanager
# (the drill, the fleet) with the shipped alert rules; sourced, not run.

# divide_for RULES DIVISOR OUT: a copy of the alert rules whose `for:`
# durations are divided by DIVISOR (at least 1 s each), so that a run on
# short intervals sees the alerts it would see in hours of real time.
divide_for() {
  awk -v d="$2" '
    match($0, /^[[:space:]]*for:[[:space:]]*[0-9]+[smh][[:space:]]*$/) {
      n = $0; sub(/^[[:space:]]*for:[[:space:]]*/, "", n); sub(/[[:space:]]*$/, "", n)
      unit = substr(n, length(n)); n = substr(n, 1, length(n) - 1)
      s = n * (unit == "h" ? 3600 : unit == "m" ? 60 : 1) / d
      indent = $0; sub(/for:.*/, "", indent)
      printf "%sfor: %ds\n", indent, (s < 1 ? 1 : s); next
    }
    { print }' "$1" > "$3"
}

# longest_for RULES: the longest `for:` of the rules, in seconds: an alert may
# take that long to fire once its condition holds.
longest_for() {
  awk '/^[[:space:]]*for:/ { n = $2; u = substr(n, length(n)); n = substr(n, 1, length(n) - 1);
    s = n * (u == "h" ? 3600 : u == "m" ? 60 : 1); if (s > m) m = s } END { print m + 0 }' "$1"
}
