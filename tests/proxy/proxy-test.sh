#!/usr/bin/env bash
# The site behind a real reverse proxy (Debian's nginx-light): a ballot sent
# from 127.0.0.2 through nginx is recorded under 127.0.0.2, also when that
# client forges an X-Forwarded-For of its own, and a client that is no
# trusted proxy cannot name another address. Usage: proxy-test.sh QUORIND
set -euo pipefail
quorind=$1
command -v nginx >/dev/null || { echo "proxy test: no nginx (apt-get install nginx-light)"; exit 77; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "proxy test: $*" >&2; cat "$work/nginx/error.log" "$work/quorind.txt" >&2 2>/dev/null; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export QUORIN_DB_PASSPHRASE="proxy test"

home=$work/home
mkdir -p "$home"
printf '[Global]\r\nTrustedProxies=127.0.0.1, ::1\r\n' >"$home/Config.ini"
port=$(free_port)
"$quorind" --home "$home" --port "$port" --demo >"$work/quorind.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

proxy=$(free_port)
tls=$(free_port)  # as if nginx ended TLS there
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  server {
    listen 127.0.0.1:$proxy;
    location / {
      proxy_pass http://127.0.0.1:$port;
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto \$scheme;
    }
  }
  server {
    listen 127.0.0.1:$tls;
    location / {
      proxy_pass http://127.0.0.1:$port;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
      proxy_set_header X-Forwarded-Proto https;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$proxy/" && break; sleep 0.1; done

target=$(curl -s "http://127.0.0.1:$proxy/LoadPoll?PollID=1" | grep -ao 'value="[0-9]*" name="PollID-1"' |
         head -1 | cut -d'"' -f2)
[[ -n "$target" ]] || fail "no target on the demo poll through nginx"
vote() {  # FROM URL [extra curl arguments]
  curl -s --interface "$1" -H "Content-Type: application/x-www-form-urlencoded" "${@:3}" \
    --data "seed=1&PollID=1&IP=&PollID-1=$target" "$2/PostPoll" | tee -a "$work/replies" | wc -c
}
# A live stream through nginx, whose buffering the site's X-Accel-Buffering
# turns off: each event comes as it is sent, not when a buffer fills.
curl -sN --max-time 60 "http://127.0.0.1:$proxy/live/1" >"$work/live.txt" &
live=$!
for _ in $(seq 100); do grep -q '"total":0,' "$work/live.txt" 2>/dev/null && break; sleep 0.1; done
grep -q '"total":0,' "$work/live.txt" || fail "no live stream through nginx: $(cat "$work/live.txt")"
[[ $(vote 127.0.0.2 "http://127.0.0.1:$proxy") -gt 0 ]] || fail "no reply through nginx"
[[ $(vote 127.0.0.2 "http://127.0.0.1:$proxy" -H "X-Forwarded-For: 6.6.6.6") -gt 0 ]] ||
  fail "no reply to the forged header through nginx"
[[ $(vote 127.0.0.3 "http://127.0.0.1:$port" -H "X-Forwarded-For: 6.6.6.6") -gt 0 ]] ||
  fail "no reply to the forged header sent straight"

for _ in $(seq 300); do grep -q '"total":3,' "$work/live.txt" && break; sleep 0.1; done
grep -q '"total":3,' "$work/live.txt" || fail "the live stream through nginx lags: $(cat "$work/live.txt")"
kill "$live" 2>/dev/null || true

# The session cookie is Secure where the visitor speaks HTTPS to the proxy.
curl -si "http://127.0.0.1:$tls/UserInfo.htm" | grep -qi '^Set-Cookie: IDHTTPSESSIONID=.*; Secure' ||
  fail "no Secure cookie behind HTTPS"
curl -si "http://127.0.0.1:$proxy/UserInfo.htm" | grep -i '^Set-Cookie:' | grep -qv 'Secure' ||
  fail "a Secure cookie over plain HTTP"

kill -TERM "${pids[0]}"
wait "${pids[0]}" || true
ips=$(printf "PRAGMA key='%s';\nselect IP from JoinUser order by JoinUserID;\n" "$QUORIN_DB_PASSPHRASE" |
      sqlcipher "$home/Database/Quorin.db" | grep -v '^ok$' | tr '\n' ' ')
[[ "$ips" == "127.0.0.2 127.0.0.2 127.0.0.3 " ]] || fail "votes recorded under: $ips"
echo "proxy test: ok (votes through nginx recorded under 127.0.0.2, a forged header ignored, a live stream unbuffered, Secure cookies behind HTTPS)"
