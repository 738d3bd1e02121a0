#!/usr/bin/env bash
# Quorin benchmarks, each with its comparison in the same run (see README.md).
# Usage: bench/run.sh [--quick]     (--quick: shorter rounds, for a smoke run)
# Loopback only. Needs wrk and nginx-light (installed when missing, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DUR=5; ROUNDS=3
[[ "${1:-}" == --quick ]] && { DUR=2; ROUNDS=1; }
export QUORIN_DB_PASSPHRASE="bench pass phrase"

for p in wrk nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || {
    [[ $(id -u) -eq 0 ]] || { echo "needs: sudo apt-get install -y wrk nginx-light" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" >/dev/null; }
done
scripts/deps.sh build
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null 2>&1
BIN=$ROOT/build-bench/bin
WORK=$(mktemp -d /tmp/quorin-bench.XXXXXX)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return; sleep 0.1; done; }

# start_server HOME -> sets QPORT and QPID
start_server() {
  QPORT=$(free_port)
  "$BIN/quorind" --home "$1" --port "$QPORT" >/dev/null 2>&1 &
  QPID=$!; PIDS+=("$QPID"); wait_port "$QPORT"
}
stop_server() { kill "$QPID"; wait "$QPID" 2>/dev/null || true; }

# wrk_run URL CONNS [extra wrk args] -> "rps p50ms p99ms errors"
wrk_run() {
  local out
  out=$(wrk -t2 -c"$2" -d"${DUR}s" --latency -H "Connection: close" "${@:3}" "$1")
  awk -v out="$out" 'BEGIN {
    n = split(out, L, "\n"); rps = 0; p50 = 0; p99 = 0; err = 0
    for (i = 1; i <= n; i++) {
      if (L[i] ~ /Requests\/sec/) { split(L[i], a, " "); rps = a[2] }
      if (L[i] ~ /^ +50%/) { split(L[i], a, " "); p50 = a[2] }
      if (L[i] ~ /^ +99%/) { split(L[i], a, " "); p99 = a[2] }
      if (L[i] ~ /Socket errors/) { gsub(/[^0-9 ]/, " ", L[i]); split(L[i], a, " "); err = a[1] + a[2] + a[3] + a[4] }
      if (L[i] ~ /Non-2xx/) { split(L[i], a, " "); err += a[5] }
    }
    printf "%s %s %s %d\n", rps, ms(p50), ms(p99), err }
    function ms(t) { if (t ~ /us$/) return t / 1000; if (t ~ /ms$/) return t + 0; if (t ~ /s$/) return t * 1000; return t }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== 1. Page throughput against nginx (keep-alive off, 2 threads, ${ROUNDS} rounds of ${DUR}s, median)"
HOME1=$WORK/home1
"$BIN/bench_fixture" --home "$HOME1" --polls 30 --targets 20 --votes 100000 >/dev/null
start_server "$HOME1"
NGX=$WORK/nginx; mkdir -p "$NGX/root"; chmod 755 "$WORK" "$NGX" "$NGX/root"
declare -A TARGET=(
  [Get_Polls_PageIndex]="/Get_Polls_PageIndex?PageIndex=1"
  [LoadPoll]="/LoadPoll?PollID=1&TargetSortType=0"
  [LoadPollStats]="/LoadPollStats?PollID=2")
for name in "${!TARGET[@]}"; do curl -s "http://127.0.0.1:$QPORT${TARGET[$name]}" -o "$NGX/root/$name"; done
chmod 644 "$NGX"/root/*
# The statistics poll gets 1,000 votes of its own.
NPORT=$(free_port)
cat > "$NGX/nginx.conf" <<CONF
worker_processes 2; daemon off; pid $NGX/nginx.pid; error_log $NGX/error.log;
events { worker_connections 1024; }
http { access_log off; keepalive_timeout 0;
  server { listen 127.0.0.1:$NPORT backlog=256; root $NGX/root; default_type "text/html;charset=GB2312";
           location / { try_files \$uri =404; } } }
CONF
nginx -c "$NGX/nginx.conf" -p "$NGX" & PIDS+=($!); wait_port "$NPORT"
printf "%-22s %5s %10s %8s %8s %7s %10s %8s %8s %7s %7s\n" request conns ours_rps p50ms p99ms errors nginx_rps p50ms p99ms errors ratio
PEAK_RSS=0
for name in Get_Polls_PageIndex LoadPoll LoadPollStats; do
  for conns in 20 200; do
    ours=(); theirs=()
    for r in $(seq "$ROUNDS"); do
      ours+=("$(wrk_run "http://127.0.0.1:$QPORT${TARGET[$name]}" "$conns")")
      theirs+=("$(wrk_run "http://127.0.0.1:$NPORT/$name" "$conns")")
    done
    o=$(printf "%s\n" "${ours[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
    t=$(printf "%s\n" "${theirs[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
    read -r orps op50 op99 oerr <<<"$o"; read -r trps tp50 tp99 terr <<<"$t"
    printf "%-22s %5d %10.0f %8.2f %8.2f %7d %10.0f %8.2f %8.2f %7d %7.2f\n" "$name" "$conns" \
      "$orps" "$op50" "$op99" "$oerr" "$trps" "$tp50" "$tp99" "$terr" "$(echo "$orps / $trps" | bc -l)"
  done
done
PEAK_RSS=$(awk '/VmHWM/ { print $2 }' "/proc/$QPID/status")
stop_server

echo
echo "== 2. Votes per second: PostPoll over HTTP against the raw storage loop"
HOME2=$WORK/home2
"$BIN/bench_fixture" --home "$HOME2" --polls 1 --targets 20 --votes 0 >/dev/null
start_server "$HOME2"
for conns in 20 200; do
  res=$(wrk_run "http://127.0.0.1:$QPORT/PostPoll" "$conns" -s bench/vote.lua)
  read -r vrps vp50 vp99 verr <<<"$res"
  printf "PostPoll, %3d clients: %8.0f votes/s  p50 %.2f ms  p99 %.2f ms  errors %d\n" "$conns" "$vrps" "$vp50" "$vp99" "$verr"
  [[ $conns == 200 ]] && VOTES=$vrps
done
stop_server
# The guest-vote guard on (every wrk request comes without a cookie, so each
# ballot is a new browser and gets a new claim cookie, the guard's worst case)
# against off, interleaved, 200 clients, median.
set_guard() {
  grep -v '^GuestVoteInterval' "$HOME2/Config.ini" >"$WORK/config" || true
  printf 'GuestVoteInterval=%s\r\n' "$1" >>"$WORK/config"
  mv "$WORK/config" "$HOME2/Config.ini"
}
: >"$WORK/guard_off"; : >"$WORK/guard_on"
for _ in $(seq "$ROUNDS"); do
  for interval in 0 10; do
    set_guard "$interval"; start_server "$HOME2"
    res=$(wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua)
    stop_server
    echo "${res%% *}" >>"$WORK/guard_$([[ $interval == 0 ]] && echo off || echo on)"
  done
done
set_guard 0
g_off=$(median <"$WORK/guard_off"); g_on=$(median <"$WORK/guard_on")
printf "PostPoll, 200 clients, guest-vote guard off %.0f votes/s, on %.0f votes/s (on / off %.2f)\n" \
  "$g_off" "$g_on" "$(echo "$g_on / $g_off" | bc -l)"
raw_delete=$("$BIN/bench_raw_votes" "$WORK/raw.db" delete normal "$DUR")
raw_wal_full=$("$BIN/bench_raw_votes" "$WORK/raw.db" wal full "$DUR")
raw_wal_normal=$("$BIN/bench_raw_votes" "$WORK/raw.db" wal normal "$DUR")
printf "raw loop: rollback journal + NORMAL %s/s; WAL + FULL (durable) %s/s; WAL + NORMAL (not durable) %s/s\n" \
  "$raw_delete" "$raw_wal_full" "$raw_wal_normal"
printf "ratio PostPoll (200 clients) / raw WAL+FULL: %.2f\n" "$(echo "$VOTES / $raw_wal_full" | bc -l)"

echo
echo "== 3. Cost growth: one request at a time (p50 of ${DUR}s), 20 targets"
BASE_LOAD=""; BASE_LIST=""
for votes in 1000 10000 100000 1000000; do
  H=$WORK/grow$votes
  "$BIN/bench_fixture" --home "$H" --polls 30 --targets 20 --votes "$votes" >/dev/null
  start_server "$H"
  load=$(wrk_run "http://127.0.0.1:$QPORT/LoadPoll?PollID=1&TargetSortType=0" 1 -t1 | awk '{ print $2 }')
  list=$(wrk_run "http://127.0.0.1:$QPORT/Get_Polls_PageIndex?PageIndex=1" 1 -t1 | awk '{ print $2 }')
  stop_server
  BASE_LOAD=${BASE_LOAD:-$load}; BASE_LIST=${BASE_LIST:-$list}
  printf "%8d votes: LoadPoll %6.3f ms (x%.2f)  Get_Polls_PageIndex %6.3f ms (x%.2f)\n" "$votes" "$load" \
    "$(echo "$load / $BASE_LOAD" | bc -l)" "$list" "$(echo "$list / $BASE_LIST" | bc -l)"
done

echo
echo "== 4. Peak resident memory of the server during benchmark 1: $((PEAK_RSS / 1024)) MiB"
