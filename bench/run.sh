#!/usr/bin/env bash
# Quorin benchmarks, each with its comparison in the same run (see README.md).
# Usage: bench/run.sh [--quick] [--only N]   (--quick: shorter rounds, for a
# smoke run; --only N: benchmark N alone)
# Loopback only. Needs wrk and nginx-light (installed when missing, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DUR=5; ROUNDS=3
ONLY=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --quick) DUR=2; ROUNDS=1 ;;
    --only) ONLY=$2; shift ;;
    *) echo "usage: bench/run.sh [--quick] [--only N]" >&2; exit 2 ;;
  esac
  shift
done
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

# start_server HOME -> sets QPORT and QPID. Scheduled backups are off (a
# first backup at start-up would run beside the first round).
start_server() {
  [[ -e "$1/Config.ini" ]] || printf '[Global]\r\n' >"$1/Config.ini"
  grep -q '^BackupEveryHours=' "$1/Config.ini" || printf 'BackupEveryHours=0\r\n' >>"$1/Config.ini"
  # Thousands of ballots a second from one address are a jump the work
  # price answers with challenges; stage 8 measures that price.
  grep -q '^BallotWork=' "$1/Config.ini" || printf 'BallotWork=off\r\n' >>"$1/Config.ini"
  # No administration: its port may still be held by a server stopping.
  grep -q '^AdminListen=' "$1/Config.ini" || printf 'AdminListen=\r\n' >>"$1/Config.ini"
  # The loopback alone: a port free there may still be the local port of a
  # client connection in TIME_WAIT (a benchmark's thousands), which a bind
  # to every address refuses.
  grep -q '^ListenAddress=' "$1/Config.ini" || printf 'ListenAddress=127.0.0.1\r\n' >>"$1/Config.ini"
  QPORT=$(free_port)
  "$BIN/quorind" --home "$1" --port "$QPORT" >/dev/null 2>&1 &
  QPID=$!; PIDS+=("$QPID"); wait_port "$QPORT"
}
stop_server() { kill "$QPID"; wait "$QPID" 2>/dev/null || true; }

# wrk_run URL CONNS [extra wrk args] -> "rps p50ms p99ms errors"
# (a new connection per request unless WRK_KEEP=1). wrk leaves up to CONNS
# requests queued at the server when it stops; a second's pause lets them be
# answered before the next round, which would otherwise start with them.
wrk_run() {
  local out keep=(-H "Connection: close")
  [[ "${WRK_KEEP:-0}" == 1 ]] && keep=()
  out=$(wrk -t2 -c"$2" -d"${DUR}s" --latency "${keep[@]}" "${@:3}" "$1")
  sleep 1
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

# ratio_line FORMAT BASE_FILE OTHER_FILE TARGET: the medians of both files
# (FORMAT's two numbers), their ratio and whether it meets TARGET.
ratio_line() {
  local a b r
  a=$(median <"$2"); b=$(median <"$3"); r=$(echo "$b / $a" | bc -l)
  printf "$1 (%.3f >=%s %s)\n" "$a" "$b" "$r" "$4" "$(check "$r" "$4")"
}

# check RATIO TARGET ["min"|"max"] -> "ok" or "MISSED"
check() {
  if [[ "${3:-min}" == min ]]; then
    awk -v r="$1" -v t="$2" 'BEGIN { print (r >= t ? "ok" : "MISSED") }'
  else
    awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "ok" : "MISSED") }'
  fi
}

pages() {
echo "== 1. Pages against nginx serving the same bytes (keep-alive off, 200 connections, ${ROUNDS} rounds of ${DUR}s, median)"
HOME1=$WORK/home1
"$BIN/bench_fixture" --home "$HOME1" --polls 1000 --targets 20 --votes 100000 --votes2 10000 >/dev/null
start_server "$HOME1"
NGX=$WORK/nginx; mkdir -p "$NGX/root"; chmod 755 "$WORK" "$NGX" "$NGX/root"
# name, our address, target ratio, p99 limit: milliseconds, or "xN": N times
# nginx's p99 for the same bytes (the statistics body is 873 KB: 200 of them
# at once take longer than 50 ms on loopback here, nginx's included)
PAGES=(
  "Home|/|0.8|50"
  "Poll.htm|/Poll.htm?PollID=1|0.8|50"
  "LoadPoll|/LoadPoll?PollID=1&TargetSortType=0|0.8|50"
  "Get_Polls_PageIndex|/Get_Polls_PageIndex?PageIndex=1|0.7|50"
  "LoadPollStats|/LoadPollStats?PollID=2|0.5|x2")
for page in "${PAGES[@]}"; do
  IFS='|' read -r name url _ <<<"$page"
  curl -s "http://127.0.0.1:$QPORT$url" -o "$NGX/root/$name"
done
# A 16 MB attachment, for 50 clients at once.
mkdir -p "$HOME1/Web/Attachment/Bench"
head -c 16777216 /dev/urandom >"$HOME1/Web/Attachment/Bench/big.bin"
cp "$HOME1/Web/Attachment/Bench/big.bin" "$NGX/root/big.bin"
chmod 644 "$NGX"/root/*
NPORT=$(free_port)
cat > "$NGX/nginx.conf" <<CONF
worker_processes 2; daemon off; pid $NGX/nginx.pid; error_log $NGX/error.log;
events { worker_connections 1024; }
http { access_log off; keepalive_timeout 0; sendfile on;
  server { listen 127.0.0.1:$NPORT backlog=256; root $NGX/root; default_type "text/html;charset=GB2312";
           location / { try_files \$uri =404; } } }
CONF
nginx -c "$NGX/nginx.conf" -p "$NGX" & PIDS+=($!); wait_port "$NPORT"
printf "%-20s %10s %8s %8s %6s %10s %8s %8s %6s %6s %7s %9s %s\n" request ours_rps p50ms p99ms errors nginx_rps p50ms p99ms errors ratio target p99_limit ""
for page in "${PAGES[@]}"; do
  IFS='|' read -r name url target p99limit <<<"$page"
  ours=(); theirs=()
  for r in $(seq "$ROUNDS"); do
    ours+=("$(wrk_run "http://127.0.0.1:$QPORT$url" 200)")
    theirs+=("$(wrk_run "http://127.0.0.1:$NPORT/$name" 200)")
  done
  o=$(printf "%s\n" "${ours[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
  t=$(printf "%s\n" "${theirs[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
  read -r orps op50 op99 oerr <<<"$o"; read -r trps tp50 tp99 terr <<<"$t"
  ratio=$(echo "$orps / $trps" | bc -l)
  verdict=$(check "$ratio" "$target")
  [[ $p99limit == x* ]] && p99limit=$(echo "${p99limit#x} * $tp99" | bc -l)
  [[ $(check "$op99" "$p99limit" max) == ok && $oerr == 0 ]] || verdict="MISSED (p99/errors)"
  printf "%-20s %10.0f %8.2f %8.2f %6d %10.0f %8.2f %8.2f %6d %6.2f %7s %9s %s\n" "$name" "$orps" "$op50" \
    "$op99" "$oerr" "$trps" "$tp50" "$tp99" "$terr" "$ratio" ">=$target" "$(printf "<%.0f" "$p99limit")" "$verdict"
done
# wrk_bytes URL -> bytes per second (50 connections)
wrk_bytes() {
  wrk -t2 -c50 -d"${DUR}s" -H "Connection: close" "$1" | awk '/Transfer\/sec/ {
    v = $2; m = 1; if (v ~ /KB$/) m = 1024; if (v ~ /MB$/) m = 1048576; if (v ~ /GB$/) m = 1073741824
    sub(/[KMG]?B$/, "", v); printf "%.0f\n", v * m }'
}
# A fresh server for the download: its memory is the download's alone.
PEAK_RSS=$(awk '/VmHWM/ { print $2 }' "/proc/$QPID/status")
stop_server; start_server "$HOME1"
rss_max=0
( while kill -0 "$QPID" 2>/dev/null; do awk '/VmRSS/ { print $2 }' "/proc/$QPID/status"; sleep 0.2; done ) \
  >"$WORK/rss" 2>/dev/null & RSS_PID=$!
ours_bytes=$(wrk_bytes "http://127.0.0.1:$QPORT/Attachment/Bench/big.bin")
kill "$RSS_PID" 2>/dev/null || true
rss_max=$(sort -n "$WORK/rss" | tail -1)
nginx_bytes=$(wrk_bytes "http://127.0.0.1:$NPORT/big.bin")
ratio=$(echo "$ours_bytes / $nginx_bytes" | bc -l)
printf "16 MB file, 50 clients: ours %.0f MB/s, nginx %.0f MB/s, ratio %.2f >=0.8 %s; server RSS max %d MiB <64 %s\n" \
  "$(echo "$ours_bytes / 1048576" | bc -l)" "$(echo "$nginx_bytes / 1048576" | bc -l)" "$ratio" \
  "$(check "$ratio" 0.8)" "$((rss_max / 1024))" "$(check "$((rss_max / 1024))" 63 max)"
stop_server

}

votes() {
echo
echo "== 2. Votes per second: PostPoll over HTTP against the raw storage loop"
HOME2=$WORK/home2
"$BIN/bench_fixture" --home "$HOME2" --polls 1 --targets 20 --votes 0 >/dev/null
start_server "$HOME2"
for conns in 20 200; do
  res=$(wrk_run "http://127.0.0.1:$QPORT/PostPoll" "$conns" -s bench/vote.lua)
  read -r vrps vp50 vp99 verr <<<"$res"
  printf "PostPoll, %3d clients: %8.0f votes/s  p50 %.2f ms  p99 %.2f ms  errors %d\n" "$conns" "$vrps" "$vp50" "$vp99" "$verr"
  declare "VOTES$conns=$vrps"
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
for conns in 20 200; do
  v=VOTES$conns; ratio=$(echo "${!v} / $raw_wal_full" | bc -l)
  printf "ratio PostPoll (%d clients) / raw WAL+FULL: %.2f >=1.0 %s\n" "$conns" "$ratio" "$(check "$ratio" 1.0)"
done

}

growth() {
echo
echo "== 3. Cost growth: one request at a time (p50 of ${DUR}s), 20 targets, the votes in poll 1; start-up time"
echo "   (LoadPollStats lists up to 1,000 voters per target: its page grows up to 100,000 votes and is"
echo "    compared from there on; below that the page itself is smaller)"
BASE_LOAD=""; BASE_STATS=""
for votes in 1000 10000 100000 1000000 10000000; do
  H=$WORK/grow$votes
  "$BIN/bench_fixture" --home "$H" --polls 30 --targets 20 --votes "$votes" >/dev/null
  # Start-up: from the launch to the first answered request.
  QPORT=$(free_port); t0=$(date +%s%N)
  "$BIN/quorind" --home "$H" --port "$QPORT" >/dev/null 2>&1 &
  QPID=$!; PIDS+=("$QPID")
  until curl -s -o /dev/null "http://127.0.0.1:$QPORT/"; do sleep 0.01; done
  start_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
  load=$(wrk_run "http://127.0.0.1:$QPORT/LoadPoll?PollID=1&TargetSortType=0" 1 -t1 | awk '{ print $2 }')
  stats=$(wrk_run "http://127.0.0.1:$QPORT/LoadPollStats?PollID=1" 1 -t1 | awk '{ print $2 }')
  stop_server
  rm -rf "$H"
  BASE_LOAD=${BASE_LOAD:-$load}
  gl=$(echo "$load / $BASE_LOAD" | bc -l)
  if (( votes >= 100000 )); then
    BASE_STATS=${BASE_STATS:-$stats}; gs=$(echo "$stats / $BASE_STATS" | bc -l)
    stats_check=$(printf "x%.2f <=2 %s" "$gs" "$(check "$gs" 2 max)")
  else
    stats_check="smaller page"
  fi
  printf "%8d votes: LoadPoll %6.3f ms (x%.2f <=2 %s)  LoadPollStats %6.3f ms (%s)  start-up %d ms (<1000 %s)\n" \
    "$votes" "$load" "$gl" "$(check "$gl" 2 max)" "$stats" "$stats_check" "$start_ms" \
    "$(check "$start_ms" 999 max)"
done

}

https() {
echo
echo "== 5. HTTPS against nginx over TLS (same certificate, same bytes; 50 connections, ${ROUNDS} rounds of ${DUR}s, median)"
H=$WORK/home5
"$BIN/bench_fixture" --home "$H" --polls 100 --targets 20 --votes 10000 >/dev/null
mkdir -p "$H/tls"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -keyout "$H/tls/key.pem" -out "$H/tls/cert.pem" 2>/dev/null
chmod 600 "$H/tls/key.pem"
TPORT=$(free_port)
printf '[Global]\r\nTlsCertificate=tls/cert.pem\r\nTlsKey=tls/key.pem\r\nTlsPort=%s\r\n' "$TPORT" >"$H/Config.ini"
start_server "$H"
NGX=$WORK/nginx5; mkdir -p "$NGX/root"; chmod 755 "$WORK" "$NGX" "$NGX/root"
TLS_PAGES=("Home|/" "LoadPoll|/LoadPoll?PollID=1&TargetSortType=0")
for page in "${TLS_PAGES[@]}"; do
  IFS='|' read -r name url <<<"$page"
  curl -s "http://127.0.0.1:$QPORT$url" -o "$NGX/root/$name"
done
chmod 644 "$NGX"/root/*
NPORT=$(free_port)
# As ours: TLS 1.2 and 1.3, 5 s idle, 100 requests a connection.
cat > "$NGX/nginx.conf" <<CONF
worker_processes 2; daemon off; pid $NGX/nginx.pid; error_log $NGX/error.log;
events { worker_connections 1024; }
http { access_log off; keepalive_timeout 5; keepalive_requests 100;
  server { listen 127.0.0.1:$NPORT ssl backlog=256; root $NGX/root; default_type "text/html;charset=GB2312";
           ssl_certificate $H/tls/cert.pem; ssl_certificate_key $H/tls/key.pem;
           ssl_protocols TLSv1.2 TLSv1.3; location / { try_files \$uri =404; } } }
CONF
nginx -c "$NGX/nginx.conf" -p "$NGX" & PIDS+=($!)
for _ in $(seq 100); do curl -sk -o /dev/null "https://127.0.0.1:$NPORT/Home" && break; sleep 0.1; done
printf "%-24s %10s %8s %10s %8s %6s %s\n" request ours_rps p99ms nginx_rps p99ms ratio ""
for keep in 1 0; do
  for page in "${TLS_PAGES[@]}"; do
    IFS='|' read -r name url <<<"$page"
    ours=(); theirs=()
    for _ in $(seq "$ROUNDS"); do
      ours+=("$(WRK_KEEP=$keep wrk_run "https://127.0.0.1:$TPORT$url" 50)")
      theirs+=("$(WRK_KEEP=$keep wrk_run "https://127.0.0.1:$NPORT/$name" 50)")
    done
    o=$(printf "%s\n" "${ours[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
    t=$(printf "%s\n" "${theirs[@]}" | sort -g | sed -n "$(( (ROUNDS + 1) / 2 ))p")
    read -r orps _ op99 oerr <<<"$o"; read -r trps _ tp99 _ <<<"$t"
    ratio=$(echo "$orps / $trps" | bc -l)
    verdict=$(check "$ratio" 0.8); [[ $oerr == 0 ]] || verdict="MISSED (errors)"
    printf "%-24s %10.0f %8.2f %10.0f %8.2f %6.2f >=0.8 %s\n" \
      "$name $([[ $keep == 1 ]] && echo kept || echo new-conn)" "$orps" "$op99" "$trps" "$tp99" "$ratio" "$verdict"
  done
done
stop_server
# 10,000 idle kept-alive HTTPS connections on a fresh server: its resident
# memory, and one visitor meanwhile.
start_server "$H"
base=$(awk '/VmRSS/ { print $2 }' "/proc/$QPID/status")
"$BIN/bench_idle_clients" "$TPORT" 10000 3 tls >"$WORK/idle" || true
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$QPID/status")
visitor=$(awk '/visitor_ms/ { print $2 }' "$WORK/idle"); ready=$(awk '/ready/ { print $2 }' "$WORK/idle")
printf "10000 idle HTTPS connections: %s held, server RSS %d MiB (%d at start) <200 %s; a visitor answered in %s ms <1000 %s\n" \
  "${ready:-0}" "$((rss / 1024))" "$((base / 1024))" "$(check "$((rss / 1024))" 199 max)" "$visitor" \
  "$([[ "${ready:-0}" == 10000 ]] && check "$visitor" 999 max || echo MISSED)"
stop_server
}

backups() {
echo
echo "== 6. Ballots during back-to-back online backups (1,000,000 votes; PostPoll, 200 clients, ${ROUNDS} rounds of ${DUR}s, median)"
H=$WORK/home6
"$BIN/bench_fixture" --home "$H" --polls 30 --targets 20 --votes 1000000 >/dev/null
start_server "$H"
: >"$WORK/plain6"; : >"$WORK/during6"; : >"$WORK/taken6"; : >"$WORK/failed6"
for _ in $(seq "$ROUNDS"); do
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua >>"$WORK/plain6"
  # quorind --backup one after another while the ballots run.
  rm -f "$WORK/stop6"
  ( while [[ ! -e "$WORK/stop6" ]]; do
      if "$BIN/quorind" --home "$H" --backup "$WORK/snapshot6.bak" >/dev/null 2>&1; then
        echo x >>"$WORK/taken6"; else echo x >>"$WORK/failed6"; fi
    done ) &
  SNAPS=$!
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua >>"$WORK/during6"
  touch "$WORK/stop6"; wait "$SNAPS"
done
stop_server
plain=$(awk '{ print $1 }' "$WORK/plain6" | median); during=$(awk '{ print $1 }' "$WORK/during6" | median)
errors=$(awk '{ s += $4 } END { print s + 0 }' "$WORK/plain6" "$WORK/during6")
ratio=$(echo "$during / $plain" | bc -l)
printf "PostPoll alone %.0f votes/s; during backups %.0f votes/s (%.2f >=0.7 %s); backups taken %d, failed %d (%s); refused ballots %d (%s)\n" \
  "$plain" "$during" "$ratio" "$(check "$ratio" 0.7)" "$(wc -l <"$WORK/taken6")" "$(wc -l <"$WORK/failed6")" \
  "$([[ -s "$WORK/failed6" ]] && echo MISSED || echo ok)" "$errors" "$([[ $errors == 0 ]] && echo ok || echo MISSED)"
}

postgres() {
echo
echo "== 7. PostgreSQL beside the SQLCipher file; two servers on one PostgreSQL database (${ROUNDS} rounds of ${DUR}s, median)"
local PG url db7 file7 two7 other
# (not in $WORK: the server runs as an unprivileged user, who must reach it)
PG=$(mktemp -d /tmp/quorin-bench-pg.XXXXXX)
url=$(scripts/pg-cluster.sh start "$PG")
psql_count() { psql -h "$PG" -U quorin -d quorin -qAtc "select count(*) from joinuser"; }
file7=$WORK/home7file; db7=$WORK/home7pg; two7=$WORK/home7two
"$BIN/bench_fixture" --home "$file7" --polls 30 --targets 20 --votes 100000 >/dev/null
"$BIN/bench_fixture" --home "$db7" --polls 30 --targets 20 --votes 100000 --database-url "$url" >/dev/null
mkdir -p "$two7"; cp "$db7/Config.ini" "$two7/"
for what in LoadPoll PostPoll; do
  : >"$WORK/file7"; : >"$WORK/pg7"
  for _ in $(seq "$ROUNDS"); do
    for home in "$file7" "$db7"; do
      start_server "$home"
      if [[ $what == LoadPoll ]]; then
        res=$(wrk_run "http://127.0.0.1:$QPORT/LoadPoll?PollID=1" 200)
      else
        res=$(wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua)
      fi
      stop_server
      echo "$res" >>"$WORK/$([[ $home == "$file7" ]] && echo file7 || echo pg7)"
    done
  done
  f=$(awk '{ print $1 }' "$WORK/file7" | median); p=$(awk '{ print $1 }' "$WORK/pg7" | median)
  ratio=$(echo "$p / $f" | bc -l)
  if [[ $what == PostPoll ]]; then target=0.8; else target=0.9; fi
  printf "%s, 200 clients: SQLCipher file %.0f/s, PostgreSQL %.0f/s (PostgreSQL / file %.2f >=%s %s)\n" \
    "$what" "$f" "$p" "$ratio" "$target" "$(check "$ratio" "$target")"
done
# One server against two on the same database, each with half the clients;
# every ballot a server answered must be a row.
: >"$WORK/one7"; : >"$WORK/two7"; : >"$WORK/lost7"
for _ in $(seq "$ROUNDS"); do
  start_server "$db7"
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/one7"
  first=$QPID; firstport=$QPORT
  start_server "$two7"
  before=$(psql_count)
  wrk_run "http://127.0.0.1:$firstport/PostPoll" 100 -s bench/vote.lua >"$WORK/a7" &
  other=$!
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 100 -s bench/vote.lua >"$WORK/b7"
  wait "$other"
  stop_server; QPID=$first; stop_server
  after=$(psql_count)
  answered=$(cat "$WORK/a7" "$WORK/b7" | awk -v d="$DUR" '{ s += $1 * d } END { printf "%.0f", s }')
  awk '{ s += $1 } END { print s }' "$WORK/a7" "$WORK/b7" >>"$WORK/two7"
  echo "$((after - before)) $answered" >>"$WORK/lost7"
done
one=$(median <"$WORK/one7"); two=$(median <"$WORK/two7")
printf "PostPoll, 200 clients: one server %.0f votes/s, two servers %.0f votes/s together (two / one %.2f)\n" \
  "$one" "$two" "$(echo "$two / $one" | bc -l)"
awk '{ printf "  round: %d rows written, about %d ballots answered (wrk'"'"'s rate x duration)\n", $1, $2 }' "$WORK/lost7"
# The database across a network: the same server behind bench_delay_relay,
# which holds every byte 1 ms each way (2 ms a round trip). One server at
# 200 clients against itself without the relay; then, 20 clients a server
# (latency, not the CPU, bounds them), two servers against one.
local relay far
relay=$(free_port)
"$BIN/bench_delay_relay" "$relay" "unix:$PG/.s.PGSQL.5432" 1000 >/dev/null &
PIDS+=("$!")
for far in "$WORK/home7far" "$WORK/home7farb"; do
  mkdir -p "$far"
  sed "s|^DatabaseUrl=.*|DatabaseUrl=postgresql://quorin@127.0.0.1:$relay/quorin\r|" \
    "$db7/Config.ini" >"$far/Config.ini"
done
: >"$WORK/near7"; : >"$WORK/far7"; : >"$WORK/far20"; : >"$WORK/fartwo"
for _ in $(seq "$ROUNDS"); do
  start_server "$db7"
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/near7"
  stop_server
  start_server "$WORK/home7far"
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/far7"
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 20 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/far20"
  first=$QPID; firstport=$QPORT
  start_server "$WORK/home7farb"
  wrk_run "http://127.0.0.1:$firstport/PostPoll" 20 -s bench/vote.lua >"$WORK/a7" &
  other=$!
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 20 -s bench/vote.lua >"$WORK/b7"
  wait "$other"
  awk '{ s += $1 } END { print s }' "$WORK/a7" "$WORK/b7" >>"$WORK/fartwo"
  stop_server; QPID=$first; stop_server
done
local near farrate far20 fartwo
near=$(median <"$WORK/near7"); farrate=$(median <"$WORK/far7")
far20=$(median <"$WORK/far20"); fartwo=$(median <"$WORK/fartwo")
ratio=$(echo "$farrate / $near" | bc -l)
printf "PostPoll, 200 clients, 1 ms each way to PostgreSQL: %.0f votes/s, without the relay %.0f (%.2f >=0.5 %s)\n" \
  "$farrate" "$near" "$ratio" "$(check "$ratio" 0.5)"
ratio=$(echo "$fartwo / $far20" | bc -l)
printf "PostPoll, 1 ms each way, 20 clients a server: one server %.0f votes/s, two %.0f together (%.2f >=1.7 %s)\n" \
  "$far20" "$fartwo" "$ratio" "$(check "$ratio" 1.7)"
scripts/pg-cluster.sh stop "$PG"
rm -rf "$PG"
}

stuffing() {
echo
echo "== 8. Ballot stuffing against the work price (a bot: new connection, no cookie, each ballot from the next of the 256 addresses of one /24, OpenSSL's SHA-256 on 2 threads)"
local H checked us
us=$("$BIN/bench_ballot_bots" 0 verify | awk '{ print $1 }')
printf "checking a solution: %.2f us <50 %s\n" "$us" "$(check "$us" 49.99 max)"
# bot_run LEVEL SECONDS -> the bot's windows in $WORK/bot8, the voter's line last
bot_run() {
  H=$WORK/home8-$1; "$BIN/bench_fixture" --home "$H" --polls 2 --targets 4 --votes 1000 >/dev/null
  printf '[Global]\r\nBallotWork=%s\r\n' "$1" >"$H/Config.ini"
  start_server "$H"
  "$BIN/bench_ballot_bots" "$QPORT" bot "$2" 2 >"$WORK/bot8"
  stop_server
}
bot_run 6400 30
checked=$(awk '/^bot/ { n += $4; c += $4 * $6 } END { printf "%.3f", c / n }' "$WORK/bot8")
printf "BallotWork=6400: the bot pays %s s of CPU a ballot >=0.25 %s\n" "$checked" "$(check "$checked" 0.25)"
bot_run auto 150
cat "$WORK/bot8"
# The attack is under way once its first 30 s are past.
checked=$(awk '/^bot/ && $2 + 0 >= 30 { n += $4; c += $4 * $6 } END { printf "%.3f", n ? c / n : 0 }' "$WORK/bot8")
local voter
voter=$(awk '/^voter/ { print $9 + 0 }' "$WORK/bot8")
printf "BallotWork=auto: from 30 s on the bot pays %s s of CPU a ballot >=2 %s; a voter of another range is asked at most level %s <=6400 %s\n" \
  "$checked" "$(check "$checked" 2)" "$voter" "$(check "$voter" 6400 max)"
# Legitimate voters (200, one address each), each ballot loaded and posted
# as the page does: without work, as before there was any; and paying level
# 1 on every ballot, the challenge coming with the loaded ballot (what the
# server does for a ballot is the same at any level; the voters solve a
# stock of challenges before the timed part, as their own browsers would, so
# their hashing does not take the server's cores).
local off on
: >"$WORK/off8"; : >"$WORK/on8"
for level in off 1; do
  H=$WORK/legit8-$level; "$BIN/bench_fixture" --home "$H" --polls 2 --targets 4 --votes 1000 >/dev/null
  printf '[Global]\r\nBallotWork=%s\r\n' "$level" >"$H/Config.ini"
done
for _ in $(seq "$ROUNDS"); do
  start_server "$WORK/legit8-off"
  "$BIN/bench_ballot_bots" "$QPORT" today "$DUR" 200 >>"$WORK/off8"
  stop_server
  start_server "$WORK/legit8-1"
  "$BIN/bench_ballot_bots" "$QPORT" legit "$DUR" 200 >>"$WORK/on8"
  stop_server
done
off=$(median <"$WORK/off8"); on=$(median <"$WORK/on8")
ratio=$(echo "$on / $off" | bc -l)
printf "200 voters: %.0f ballots/s as today, %.0f paying the work (%.2f >=0.9 %s)\n" "$off" "$on" "$ratio" "$(check "$ratio" 0.9)"
# A person on an emulated phone in Chromium at the half-second level.
if [[ -d tests/e2e/node_modules/playwright-core && -x /usr/bin/chromium ]]; then
  local took
  took=$(cd tests/e2e && QUORIND=$BIN/quorind node --test work.test.mjs 2>&1 | sed -n 's/.*phone: the work took at most \([0-9]*\) ms.*/\1/p')
  printf "Chromium, phone emulation, BallotWork=6400: the work took at most %s ms <1500 %s\n" "${took:-?}" "$(check "${took:-99999}" 1499 max)"
else
  echo "Chromium: skipped (tests/e2e's npm modules are not installed)"
fi
}

ledger() {
echo
echo "== 9. The ballot log: ballots with it against the server before it, the delay from a ballot to its signed head, proofs at 10 million entries"
# The server before the log (its last commit without it), built once into
# build-baseline/.
local base=60ae1f7 dir=$ROOT/build-baseline
if [[ "$(cat "$dir/rev" 2>/dev/null)" != "$base" ]]; then
  rm -rf "$dir"; mkdir -p "$dir/src"
  git -C "$ROOT" archive "$base" | tar -x -C "$dir/src"
  cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DQUORIN_TESTS=OFF -DQUORIN_BENCH=OFF >/dev/null
  cmake --build "$dir/build" -j "$(nproc)" --target quorind >/dev/null 2>&1
  echo "$base" >"$dir/rev"
fi
local H old new ratio line
: >"$WORK/old9"; : >"$WORK/new9"
for which in old new; do
  "$BIN/bench_fixture" --home "$WORK/home9-$which" --polls 1 --targets 20 --votes 0 >/dev/null
done
for _ in $(seq "$ROUNDS"); do
  for which in old new; do
    local saved=$BIN
    [[ $which == old ]] && BIN=$dir/build/bin
    start_server "$WORK/home9-$which"; BIN=$saved
    wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/${which}9"
    stop_server
  done
done
old=$(median <"$WORK/old9"); new=$(median <"$WORK/new9")
ratio=$(echo "$new / $old" | bc -l)
printf "PostPoll, 200 clients: %.0f ballots/s before the log, %.0f with it (%.2f >=0.9 %s)\n" "$old" "$new" "$ratio" "$(check "$ratio" 0.9)"
# The delay: sampled ballots of a probe beside the 200 clients.
start_server "$WORK/home9-new"
# The delay of a running log: first the tree of the rounds' ballots, built at
# the start (its head then stays as it is).
local seen=-1 now
for _ in $(seq 120); do
  sleep 1.5
  now=$(curl -s "http://127.0.0.1:$QPORT/log/1/head" | sed -n 's/.*"size":\([0-9]*\).*/\1/p')
  [[ -n "$now" && "$now" == "$seen" ]] && break
  seen=$now
done
wrk -t2 -c200 -d"$((DUR * 3))s" -H "Connection: close" -s bench/vote.lua "http://127.0.0.1:$QPORT/PostPoll" >/dev/null &
local wrkpid=$!
line=$(python3 bench/log_delay.py "$QPORT" "$((DUR * 3 - 1))" 1001)
wait "$wrkpid" || true
stop_server
read -r samples dmax dp99 missed <<<"$line"
printf "ballot to signed head, 200 clients: %s samples, max %s ms <2000 %s, p99 %s ms, missed %s\n" \
  "$samples" "$dmax" "$(check "$dmax" 1999 max)" "$dp99" "$missed"
# Proofs at 10 million entries (the tree built at start-up from the file).
local size=10000000 t0 built
H=$WORK/home9-proofs
"$BIN/bench_fixture" --home "$H" --polls 1 --targets 20 --votes 0 --log-entries "$size" >/dev/null
t0=$(date +%s.%N)
start_server "$H"
for _ in $(seq 600); do
  [[ "$(curl -s "http://127.0.0.1:$QPORT/log/1/head" | sed -n 's/.*"size":\([0-9]*\).*/\1/p')" == "$size" ]] && break
  sleep 0.5
done
built=$(echo "$(date +%s.%N) - $t0" | bc -l)
local rss
rss=$(awk '/VmRSS/ { print int($2 / 1024) }' "/proc/$QPID/status")
read -r prps pp50 pp99 perr <<<"$(WRK_KEEP=1 SIZE=$size wrk_run "http://127.0.0.1:$QPORT/" 50 -s bench/log_proof.lua)"
stop_server
printf "10,000,000 entries: tree built %.0f s after start, server RSS %d MiB; proofs (half inclusion, half consistency, 50 keep-alive clients) %.0f/s >=10000 %s, p99 %.2f ms, errors %d\n" \
  "$built" "$rss" "$prps" "$(check "$prps" 10000)" "$pp99" "$perr"
}

live() {
echo
echo "== 10. Live results: 10,000 event streams of one poll from 50 loopback addresses"
# As many descriptors as the streams and their clients take.
ulimit -n "$(ulimit -Hn)"
local H=$WORK/home10 line held hpid
local VIEWER_CPUS=""
(( $(nproc) >= 8 )) && VIEWER_CPUS="$(( $(nproc) - 3 ))-$(( $(nproc) - 1 ))"
"$BIN/bench_fixture" --home "$H" --polls 1 --targets 20 --votes 0 >/dev/null
start_server "$H"
# 200 ballots a second for 15 s beside the streams: each update's delay at the viewers.
line=$(python3 bench/live_streams.py "$QPORT" 10000 50 15 200)
read -r opened refused events p50 p99 dmax ballots <<<"$line"
local rss
rss=$(awk '/VmHWM/ { print int($2 / 1024) }' "/proc/$QPID/status")
printf "10,000 streams (%s opened, %s refused), 200 ballots/s: %s updates seen, delay p50 %s ms, p99 %s ms <1000 %s, max %s ms; server peak RSS %s MiB <250 %s\n" \
  "$opened" "$refused" "$events" "$p50" "$p99" "$(check "$p99" 999 max)" "$dmax" "$rss" "$(check "$rss" 249 max)"
# Ballots and a page at full speed, with 10,000 streams held and without,
# in turn: without first in odd rounds and with first in even ones (the vote
# file grows with every run, and ballots slow a little as it does; the
# streams get each update meanwhile).
: >"$WORK/with10"; : >"$WORK/without10"; : >"$WORK/pwith10"; : >"$WORK/pwithout10"
live_without() {
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/without10"
  wrk_run "http://127.0.0.1:$QPORT/Poll.htm?PollID=1" 200 | awk '{ print $1 }' >>"$WORK/pwithout10"
}
live_with() {
  : >"$WORK/held10"
  # The viewers stand for phones and browsers elsewhere: on a machine of
  # enough cores they read on cores of their own, so that their reading
  # (a Python process per thousand streams, woken for every event) is not
  # counted as the server's cost.
  ${VIEWER_CPUS:+taskset -c "$VIEWER_CPUS"} python3 bench/live_streams.py "$QPORT" 10000 50 0 0 --hold >"$WORK/held10" &
  hpid=$!
  for _ in $(seq 600); do [[ -s "$WORK/held10" ]] && break; sleep 0.1; done
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/with10"
  wrk_run "http://127.0.0.1:$QPORT/Poll.htm?PollID=1" 200 | awk '{ print $1 }' >>"$WORK/pwith10"
  kill -TERM "$hpid"; wait "$hpid" 2>/dev/null || true
  sleep 2  # the viewers' connections are gone before the next run
}
for r in $(seq "$ROUNDS"); do
  if ((r % 2)); then live_without; live_with; else live_with; live_without; fi
done
stop_server
ratio_line "PostPoll, 200 clients: %.0f ballots/s without streams, %.0f with 10,000" \
  "$WORK/without10" "$WORK/with10" 0.9
ratio_line "Poll.htm, 200 clients: %.0f/s without streams, %.0f with 10,000" \
  "$WORK/pwithout10" "$WORK/pwith10" 0.9
}

metrics() {
echo
echo "== 11. Metrics: ballots and a page with the metrics counted and scraped, and with them off"
local H=$WORK/home11 port line
"$BIN/bench_fixture" --home "$H" --polls 1 --targets 20 --votes 0 >/dev/null
: >"$WORK/on11"; : >"$WORK/off11"; : >"$WORK/pon11"; : >"$WORK/poff11"
# One server at a time, on and off in turn (on first in odd rounds, off
# first in even ones: the file grows alike for both).
one() {
  [[ -e "$H/Config.ini" ]] || printf '[Global]\r\n' >"$H/Config.ini"
  sed -i '/^MetricsListen=/d' "$H/Config.ini"
  if [[ $1 == on ]]; then
    port=$(free_port); printf 'MetricsListen=127.0.0.1:%s\r\n' "$port" >>"$H/Config.ini"
  else
    printf 'MetricsListen=off\r\n' >>"$H/Config.ini"
  fi
  start_server "$H"
  local scraper=""
  if [[ $1 == on ]]; then  # scraped every second, as Prometheus would
    ( while true; do curl -s -o /dev/null "http://127.0.0.1:$port/metrics"; sleep 1; done ) &
    scraper=$!
  fi
  wrk_run "http://127.0.0.1:$QPORT/PostPoll" 200 -s bench/vote.lua | awk '{ print $1 }' >>"$WORK/$1"11
  wrk_run "http://127.0.0.1:$QPORT/Poll.htm?PollID=1" 200 | awk '{ print $1 }' >>"$WORK/p$1"11
  [[ -n "$scraper" ]] && { kill "$scraper"; wait "$scraper" 2>/dev/null || true; }
  stop_server
}
for r in $(seq "$ROUNDS"); do
  if ((r % 2)); then one on; one off; else one off; one on; fi
done
ratio_line "PostPoll, 200 clients: %.0f ballots/s with metrics off, %.0f on" \
  "$WORK/off11" "$WORK/on11" 0.97
ratio_line "Poll.htm, 200 clients: %.0f/s with metrics off, %.0f on" "$WORK/poff11" "$WORK/pon11" 0.97
}

PEAK_RSS=0
for section in 1 2 3 5 6 7 8 9 10 11; do
  if [[ -n "$ONLY" && "$ONLY" != "$section" ]]; then continue; fi
  case $section in 1) pages ;; 2) votes ;; 3) growth ;; 5) https ;; 6) backups ;; 7) postgres ;; 8) stuffing ;; 9) ledger ;; 10) live ;; 11) metrics ;; esac
done
if [[ -z "$ONLY" || "$ONLY" == 1 ]]; then
  echo; echo "== 4. Peak resident memory of the server during the pages of benchmark 1: $((PEAK_RSS / 1024)) MiB"
fi
