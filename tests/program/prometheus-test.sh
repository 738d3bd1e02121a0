#!/usr/bin/env bash
# A real Prometheus (Debian's) scrapes a running server's /metrics on its
# own listener while ballots arrive: a PromQL query through its HTTP API
# gives the rate of accepted ballots, every query of the Grafana dashboard
# runs, promtool finds the exposition sound, and the site's own port does
# not serve it. Usage: prometheus-test.sh QUORIND DASHBOARD_JSON
set -euo pipefail
quorind=$1
dashboard=$2
command -v prometheus >/dev/null || { echo "prometheus test: no prometheus (apt-get install prometheus)"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "prometheus test: $*" >&2; tail -20 "$work/prometheus.txt" "$work/quorind.txt" >&2 2>/dev/null; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export QUORIN_DB_PASSPHRASE="prometheus test"

home=$work/home
mkdir -p "$home"
port=$(free_port)
metrics=$(free_port)
printf '[Global]\r\nBallotWork=off\r\nAdminListen=\r\nMetricsListen=127.0.0.1:%s\r\n' "$metrics" >"$home/Config.ini"
"$quorind" --home "$home" --port "$port" --demo >"$work/quorind.txt" 2>&1 &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$metrics/metrics" && break; sleep 0.1; done
grep -q "Metrics: http://127.0.0.1:$metrics/metrics" "$work/quorind.txt" || fail "the server does not say where its metrics are"

# Never on the public site's port (its answer is the site's "not found").
if curl -s "http://127.0.0.1:$port/metrics" | grep -q '^# TYPE'; then fail "the site's port serves /metrics"; fi

prom=$(free_port)
cat >"$work/prometheus.yml" <<CONF
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: quorin
    static_configs:
      - targets: ['127.0.0.1:$metrics']
CONF
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool finds the configuration bad"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prom" >"$work/prometheus.txt" 2>&1 &
pids+=($!)
for _ in $(seq 300); do curl -s -o /dev/null "http://127.0.0.1:$prom/-/ready" && break; sleep 0.1; done

# Ballots for 12 s, 20 a second, from guests (each one counts).
target=$(curl -s "http://127.0.0.1:$port/Live.htm?PollID=1" | grep -o '"targets":\[{"id":[0-9]*' | grep -o '[0-9]*$')
[[ -n "$target" ]] || fail "no target of poll 1"
end=$((SECONDS + 12))
while ((SECONDS < end)); do
  for _ in $(seq 10); do
    curl -s -o /dev/null -d "PollID=1&PollID-1=$target" "http://127.0.0.1:$port/PostPoll" &
  done
  wait "${!}" 2>/dev/null || true
  sleep 0.5
done
wait_jobs() { for j in $(jobs -p); do [[ " ${pids[*]} " == *" $j "* ]] || wait "$j" 2>/dev/null || true; done; }
wait_jobs

query='sum(rate(quorin_ballots_total{outcome="accepted"}[10s]))'
rate=""
for _ in $(seq 100); do
  answer=$(curl -s --data-urlencode "query=$query" "http://127.0.0.1:$prom/api/v1/query")
  rate=$(jq -r '.data.result[0].value[1] // empty' <<<"$answer")
  [[ -n "$rate" ]] && awk -v r="$rate" 'BEGIN { exit !(r > 0) }' && break
  rate=""
  sleep 0.2
done
[[ -n "$rate" ]] || fail "Prometheus has no ballot rate: $answer"
echo "ballot rate through Prometheus: $rate/s"
# Every series was scraped: the target is up.
up=$(curl -s --data-urlencode 'query=up{job="quorin"}' "http://127.0.0.1:$prom/api/v1/query" | jq -r '.data.result[0].value[1]')
[[ "$up" == 1 ]] || fail "the scrape target is not up"

# The dashboard's queries run, and those of series the run made have data.
while IFS= read -r expr; do
  answer=$(curl -s --data-urlencode "query=$expr" "http://127.0.0.1:$prom/api/v1/query")
  [[ $(jq -r .status <<<"$answer") == success ]] || fail "the dashboard's query fails: $expr: $answer"
done < <(jq -r '.panels[].targets[].expr' "$dashboard")
for expr in 'process_open_fds' 'quorin_http_connections{server="site"}'; do
  [[ $(curl -s --data-urlencode "query=$expr" "http://127.0.0.1:$prom/api/v1/query" | jq '.data.result | length') -gt 0 ]] ||
    fail "no data for $expr"
done

curl -s "http://127.0.0.1:$metrics/metrics" >"$work/metrics.txt"
promtool check metrics <"$work/metrics.txt" || fail "promtool check metrics: $(promtool check metrics <"$work/metrics.txt" 2>&1)"
grep -q '^quorin_http_requests_total{server="site",route="ballot",code="200"} [1-9]' "$work/metrics.txt" ||
  fail "no ballot requests counted"
echo "prometheus test: ok"
