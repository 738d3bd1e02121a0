#!/usr/bin/env bash
# The site over HTTPS and IPv6, checked with clients nobody here wrote
# (curl, openssl s_client, Python's sockets for the PROXY protocol):
# TLS 1.1 refused, 1.2 and 1.3 accepted, the chain served and verified up
# to a root made here, kept connections reused, HSTS and Secure cookies over
# HTTPS only, a SIGHUP changing the certificate served while a download
# goes on, a vote from ::1 recorded as ::1 and masked in the statistics,
# PROXY v1 and v2 headers from a trusted balancer naming the voter, and the
# plain port redirecting to HTTPS, and the administration over HTTPS on its
# own port. Usage: tls-test.sh QUORIND
set -euo pipefail
quorind=$1
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "tls test: $*" >&2; cat "$work/quorind.txt" >&2 2>/dev/null; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
export QUORIN_DB_PASSPHRASE="tls test"
home=$work/home
tls=$home/tls
mkdir -p "$tls" "$home/Web/Attachment"

# A root, an intermediate and two server certificates (the second for the
# renewal), as a real authority hands them out.
cd "$work"
ca() {  # NAME SIGNER_NAME ("" for self) EXTENSIONS
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -subj "/CN=Quorin test $1" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$3" >"$1.ext"
  if [[ -z "$2" ]]; then
    openssl x509 -req -in "$1.csr" -signkey "$1.key" -days 30 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  else
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  fi
}
ca root "" "basicConstraints=critical,CA:true"
ca intermediate root "basicConstraints=critical,CA:true,pathlen:0"
leaf="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
extendedKeyUsage=serverAuth"
ca first intermediate "$leaf"
ca second intermediate "$leaf"
install_pair() {  # NAME
  cat "$1.pem" intermediate.pem >"$tls/fullchain.pem"
  install -m 600 "$1.key" "$tls/key.pem"
}
install_pair first
head -c 40000000 /dev/urandom >"$home/Web/Attachment/big.bin"

port=$(free_port)
tport=$(free_port)
start() {  # extra Config.ini lines
  printf '[Global]\r\nListenAddress=127.0.0.1, ::1\r\nTlsCertificate=tls/fullchain.pem\r\nTlsKey=%s/key.pem\r\nTlsPort=%s\r\nHstsSeconds=31536000\r\nTrustedProxies=127.0.0.5\r\nProxyProtocol=1\r\n%s' \
    "$tls" "$tport" "$1" >"$home/Config.ini"
  "$quorind" --home "$home" --port "$port" --demo >"$work/quorind.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && return; sleep 0.1; done
  fail "the server did not start"
}
start ""
https=https://localhost:$tport
ok() { curl -s --cacert root.pem "$@"; }

# Versions: 1.2 and 1.3 accepted, 1.1 refused by the server (the client
# offers it at its lowest security level).
for v in 1.2 1.3; do
  [[ $(ok --tlsv$v --tls-max $v -o /dev/null -w '%{http_code}' "$https/") == 200 ]] ||
    fail "TLS $v not accepted"
done
old=$(echo | openssl s_client -connect "127.0.0.1:$tport" -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' 2>&1 || true)
grep -q 'Cipher is (NONE)' <<<"$old" || fail "TLS 1.1 accepted: $old"
grep -q 'alert protocol version' <<<"$old" || fail "TLS 1.1 not refused by the server: $old"
# The chain: the server certificate and the intermediate, verified up to the root.
chain=$(echo | openssl s_client -connect "127.0.0.1:$tport" -servername localhost -showcerts \
  -CAfile root.pem -verify_return_error 2>&1)
[[ $(grep -c 'BEGIN CERTIFICATE' <<<"$chain") == 2 ]] || fail "the chain is not served whole"
grep -q 'Verify return code: 0 (ok)' <<<"$chain" || fail "the chain does not verify"

# Kept connections: two requests, one handshake.
ok -v -o /dev/null -o /dev/null "$https/" "$https/Poll.htm?PollID=1" 2>"$work/curl.txt"
grep -q 'Re-using existing connection' "$work/curl.txt" || fail "the connection was not kept"
# HSTS and Secure cookies over HTTPS only.
ok -D - -o /dev/null "$https/UserInfo.htm" >"$work/head.txt"
grep -qi '^Strict-Transport-Security: max-age=31536000' "$work/head.txt" || fail "no HSTS over HTTPS"
grep -qi '^Set-Cookie: IDHTTPSESSIONID=.*; Secure' "$work/head.txt" || fail "no Secure cookie over HTTPS"
curl -s -D - -o /dev/null "http://127.0.0.1:$port/UserInfo.htm" >"$work/head.txt"
grep -qi 'Strict-Transport-Security\|; Secure' "$work/head.txt" && fail "HSTS or Secure over HTTP"
grep -q '^Connection: Close' "$work/head.txt" || fail "the plain site keeps connections"

# A renewal while a download goes on: the download ends whole, new
# connections get the new certificate.
ok --limit-rate 8M -o "$work/big.bin" "$https/Attachment/big.bin" &
download=$!
sleep 1
install_pair second
kill -HUP "$pid"
served=""
for _ in $(seq 50); do
  served=$(echo | openssl s_client -connect "127.0.0.1:$tport" 2>/dev/null | grep '^subject=' || true)
  grep -q 'second' <<<"$served" && break
  sleep 0.1
done
grep -q 'second' <<<"$served" || fail "the new certificate is not served: $served"
kill -0 "$download" 2>/dev/null || fail "the download ended before the reload"
wait "$download" || fail "the download broke"
cmp -s "$work/big.bin" "$home/Web/Attachment/big.bin" || fail "the download is not whole"
grep -q 'TLS certificate reloaded' "$work/quorind.txt" || fail "the reload was not reported"

# The live counts over HTTPS: a held stream sees the votes below as they come.
ok -N --max-time 60 "$https/live/1" >"$work/live.txt" &
live=$!
for _ in $(seq 100); do grep -q '"total":0,' "$work/live.txt" 2>/dev/null && break; sleep 0.1; done
grep -q '"total":0,' "$work/live.txt" || fail "no live stream over HTTPS: $(cat "$work/live.txt")"

# Votes: from ::1 over HTTPS, and from two clients a trusted balancer
# (127.0.0.5) names with PROXY headers; the statistics mask every address.
target=$(ok "$https/LoadPoll?PollID=1" | grep -ao 'value="[0-9]*" name="PollID-1"' | head -1 | cut -d'"' -f2)
[[ -n "$target" ]] || fail "no target on the demo poll"
ballot="seed=1&PollID=1&IP=&PollID-1=$target"
ok -g --resolve "localhost:$tport:::1" -H "Content-Type: application/x-www-form-urlencoded" \
  --data "$ballot" "$https/PostPoll" -o /dev/null -w '%{remote_ip}\n' | grep -qx '::1' ||
  fail "the vote did not go over IPv6"
python3 - "$port" "$ballot" <<'PY' || fail "the PROXY protocol votes failed"
import socket, struct, sys
port, ballot = int(sys.argv[1]), sys.argv[2].encode()
request = (b"POST /PostPoll HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
           b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
           % (len(ballot), ballot))
v1 = b"PROXY TCP4 192.0.2.9 127.0.0.1 5000 80\r\n"
v2 = (b"\r\n\r\n\x00\r\nQUIT\n\x21\x21" + struct.pack(">H", 36)
      + socket.inet_pton(socket.AF_INET6, "2001:db8::7") + socket.inet_pton(socket.AF_INET6, "::1")
      + struct.pack(">HH", 5000, 80))
for header in (v1, v2):
    s = socket.create_connection(("127.0.0.1", port), source_address=("127.0.0.5", 0))
    s.sendall(header + request)
    reply = b""
    while chunk := s.recv(65536):
        reply += chunk
    assert reply.startswith(b"HTTP/1.1 200"), reply[:100]
PY
for _ in $(seq 300); do grep -q '"total":3,' "$work/live.txt" && break; sleep 0.1; done
grep -q '"total":3,' "$work/live.txt" || fail "the live stream missed the votes: $(cat "$work/live.txt")"
kill "$live" 2>/dev/null || true
stats=$(ok -H "Content-Type: application/x-www-form-urlencoded" --data "seed=1&PollID=1" "$https/LoadPollStats")
grep -q '\*\*\*\.\*\*\*\.\*\*\*\.\*\*\*' <<<"$stats" || fail "no masked address in the statistics"
grep -q '::1\|2001:db8\|192\.0\.2' <<<"$stats" && fail "an address shown in the statistics"

# The plain port sends everything to HTTPS.
kill -TERM "$pid"; wait "$pid" || true; pid=
start $'HttpsRedirect=1\r\n'
location=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port/Poll.htm?PollID=1")
[[ "$location" == "301 https://127.0.0.1:$tport/Poll.htm?PollID=1" ]] || fail "redirect: $location"
[[ $(curl -sL --cacert root.pem -o /dev/null -w '%{http_code}' "http://localhost:$port/") == 200 ]] ||
  fail "the redirect does not lead to the site"
kill -TERM "$pid"; wait "$pid" || true; pid=

# The administration: HTTPS only, with the site's certificate, on its own
# port; an administrator added while the service runs logs in with a
# Secure cookie. The site's ports know nothing of it.
aport=$(free_port)
start "AdminListen=127.0.0.1:$aport"$'\r\n'
printf 'admin-password\n' | "$quorind" --home "$home" --add-admin boss >/dev/null ||
  fail "--add-admin beside the running service"
login=$(ok -si -H 'Content-Type: application/json' -d '{"name":"boss","password":"admin-password"}' \
  "https://localhost:$aport/api/login")
grep -q '^HTTP/1.1 200' <<<"$login" || fail "admin login: $login"
grep -q '^Set-Cookie: QuorinAdmin=[0-9A-F]*; Path=/; HttpOnly; SameSite=Strict; Secure' <<<"$login" ||
  fail "the admin cookie: $login"
grep -q '^Strict-Transport-Security: max-age=31536000' <<<"$login" || fail "no HSTS on the admin port"
[[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$aport/" || true) == 000 ]] ||
  fail "the admin port answers plain HTTP"
for url in "$https/api/polls" "http://127.0.0.1:$port/api/login"; do
  ok -s "$url" | grep -q 'application/json\|"error"' && fail "the site answers $url as the administration"
done
kill -TERM "$pid"; wait "$pid" || true; pid=

ips=$(printf "PRAGMA key='%s';\nselect IP from JoinUser order by JoinUserID;\n" "$QUORIN_DB_PASSPHRASE" |
      sqlcipher "$home/Database/Quorin.db" | grep -v '^ok$' | tr '\n' ' ')
[[ "$ips" == "::1 192.0.2.9 2001:db8::7 " ]] || fail "votes recorded under: $ips"
echo "tls test: ok (TLS 1.2/1.3 only, chain verified, connections kept, reload during a download, a live stream, IPv6 and PROXY votes recorded and masked, redirect, administration)"
