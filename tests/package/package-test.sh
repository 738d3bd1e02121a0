#!/usr/bin/env bash
# The Debian packages as an administrator gets them: builds them with
# scripts/package.sh, checks their file lists, control data and the systemd
# unit, then unpacks them into a scratch root (dpkg -x) and runs the packaged
# quorind on a scratch program folder: --check, the home page over HTTP,
# a normal stop on SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/package.sh >/dev/null
server=$(ls dist/quorin_*.deb)
console=$(ls dist/quorin-console_*.deb)
work=$(mktemp -d)
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# File lists: the server package has no console and needs no Qt.
dpkg-deb -c "$server" | awk '{ print $6 }' >"$work/server.list"
dpkg-deb -c "$console" | awk '{ print $6 }' >"$work/console.list"
for f in ./usr/bin/quorind ./usr/share/man/man1/quorind.1.gz ./usr/lib/systemd/system/quorind.service \
         ./usr/share/doc/quorin/copyright ./usr/share/doc/quorin/changelog.gz \
         ./usr/share/quorin/manual/zh.html ./usr/share/quorin/manual/en.html \
         ./usr/share/quorin/manual/manual.css ./usr/share/quorin/grafana-dashboard.json \
         ./usr/share/quorin/web/Template/Default/style.css; do
  grep -qx "$f" "$work/server.list" || fail "$f missing from $server"
done
grep -q "^./usr/bin/quorin$" "$work/server.list" && fail "the console is in $server"
for f in ./usr/bin/quorin ./usr/share/man/man1/quorin.1.gz ./usr/share/doc/quorin-console/copyright; do
  grep -qx "$f" "$work/console.list" || fail "$f missing from $console"
done
depends=$(dpkg-deb -f "$server" Depends)
[[ "$depends" == *libsqlcipher* && "$depends" == *libvips-tools* && "$depends" != *libqt6* ]] ||
  fail "server depends: $depends"
[[ $(dpkg-deb -f "$console" Depends) == *"quorin (= "* ]] || fail "the console does not depend on quorin"
# Debian's own checker: no error and no warning on either package.
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$server" "$console" \
  >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian"; }
grep -E '^(E|W): ' "$work/lintian.txt" && fail "lintian"
echo "lintian: $(grep -c '' "$work/lintian.txt") notes, no error or warning"
dpkg-deb -e "$server" "$work/control"
for s in postinst prerm postrm; do [[ -x "$work/control/$s" ]] || fail "no $s"; done
sh -n "$work/control/postinst"

# The unit, as systemd reads it (with the unpacked program in ExecStart).
dpkg-deb -x "$server" "$work/root"
dpkg-deb -x "$console" "$work/root"
unit=$work/root/usr/lib/systemd/system/quorind.service
grep -q '^LoadCredential=passphrase:/etc/quorin/passphrase$' "$unit" || fail "no credential"
grep -q -- '--passphrase-file %d/passphrase' "$unit" || fail "the pass phrase is not a credential"
grep -q '^LimitNOFILE=65536$' "$unit" || fail "no descriptor limit for 20000 connections"
grep -q '^ExecReload=/bin/kill -HUP $MAINPID$' "$unit" || fail "no reload of the certificate"
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/quorind|$work/root/usr/bin/quorind|" "$unit" >"$work/quorind.service"
  systemd-analyze verify --man=no "$work/quorind.service" || fail "systemd-analyze verify"
  echo "systemd-analyze verify: ok"
fi

# The unpacked server on a scratch folder: it finds its shared files beside
# itself, serves the home page and stops normally.
home=$work/home
mkdir -m 700 "$home"
# A port nothing listens on (the check below says so if it is taken).
port=$((20000 + RANDOM % 20000))
printf 'packaged pass phrase\n' >"$work/key" && chmod 600 "$work/key"
"$work/root/usr/bin/quorind" --help | grep -q -- "--check" || fail "--help"
# Without --home an installed program keeps its data in the user's folder.
HOME=$work/user XDG_DATA_HOME= "$work/root/usr/bin/quorind" --port "$port" --check |
  grep -q "$work/user/.local/share/quorin/Config.ini" || fail "the default program folder"
"$work/root/usr/bin/quorind" --home "$home" --port "$port" --passphrase-file "$work/key" --check \
  >"$work/check.txt" || { cat "$work/check.txt"; fail "--check on a new folder"; }
"$work/root/usr/bin/quorind" --home "$home" --port "$port" --passphrase-file "$work/key" \
  --demo >"$work/out.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
code=$(curl -s -L -o "$work/home.html" -w '%{http_code}' "http://127.0.0.1:$port/")
[[ "$code" == 200 ]] || fail "home page: HTTP $code"
[[ -s "$home/Web/Template/Default/style.css" ]] || fail "the shipped web files were not copied into Web/"
curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/Template/Default/style.css" | grep -q 200 ||
  fail "a shipped file is not served"
kill -TERM "$pid"
wait "$pid" || fail "quorind did not stop normally"
pid=
[[ -f "$home/Config.ini" ]] || fail "Config.ini not saved at stop"
[[ ! -s "$home/Web/Template/Default/inc" ]] || fail "the client script was not emptied at stop"
grep -q "Quorin is stopping." "$work/out.txt" || fail "no stop line"
echo "package test: ok ($(basename "$server"), $(basename "$console"))"
