# shellcheck shell=bash
# Shell helpers of the scripts that run a private Prometheus and Alertmanager
# (the drill, the fleet) with the shipped alert rules; sourced, not run.

# The rules' durations are written for the scrape interval the README
# recommends; keep_firing_for counts scrapes of it.
RULES_SCRAPE_SECONDS=30

# shorten_rules RULES DIVISOR SCRAPE OUT: a copy of the alert rules for a run
# on short intervals. Each `for:` is divided by DIVISOR (at least 1 s), so
# that the run sees the alerts it would see in hours of real time; each
# `keep_firing_for:` keeps as many scrapes of SCRAPE seconds as the rules
# keep of theirs.
shorten_rules() {
  awk -v d="$2" -v scrape="$3" -v rules_scrape="$RULES_SCRAPE_SECONDS" '
    match($0, /^[[:space:]]*(for|keep_firing_for):[[:space:]]*[0-9]+[smh][[:space:]]*$/) {
      key = $1; n = $2; unit = substr(n, length(n)); n = substr(n, 1, length(n) - 1)
      s = n * (unit == "h" ? 3600 : unit == "m" ? 60 : 1) / (key == "for:" ? d : rules_scrape / scrape)
      indent = $0; sub(/[^[:space:]].*/, "", indent)
      printf "%s%s %ds\n", indent, key, (s < 1 ? 1 : s); next
    }
    { print }' "$1" > "$4"
}

# longest KEY RULES: the longest `for:` or `keep_firing_for:` of the rules,
# in seconds. An alert may take the longest `for:` to fire once its
# condition holds, and the longest `keep_firing_for:` more to resolve once it
# ends.
longest() {
  awk -v key="$1:" '$1 == key { n = $2; u = substr(n, length(n)); n = substr(n, 1, length(n) - 1);
    s = n * (u == "h" ? 3600 : u == "m" ? 60 : 1); if (s > m) m = s } END { print m + 0 }' "$2"
}
