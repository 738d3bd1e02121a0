#!/usr/bin/env bash
# A scratch PostgreSQL cluster that fails over by itself, for the fail-over
# test: etcd (one member), two PostgreSQL servers under Patroni with
# synchronous replication, and HAProxy in front, which sends connections to
# whichever node Patroni's REST API calls the primary. Everything listens on
# 127.0.0.1 only and runs as an unprivileged user (quorin-test when started
# as root), from Debian's packages (patroni, python3-etcd, etcd-server,
# haproxy, postgresql).
#   scripts/pg-patroni.sh start DIR   creates and starts it; prints the
#                                     connection URI (through HAProxy) of its
#                                     database "quorin"; DIR/cluster.env
#                                     names the ports and data folders
#   scripts/pg-patroni.sh stop DIR    stops every process it started
set -euo pipefail
action=$1 dir=$(realpath -m "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
. "$(dirname "$0")/unprivileged.sh"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# background NAME COMMAND...: runs it as the owner, its pid in DIR/NAME.pid.
background() {
  local name=$1; shift
  run sh -c 'echo $$ >"$0"; exec "$@"' "$dir/$name.pid" "$@" >"$dir/$name.log" 2>&1 &
}
# Stops every process started here: asked first, killed after 30 s.
stop_all() {
  local name pid node
  for name in haproxy patroni1 patroni0 etcd; do
    [[ -f $dir/$name.pid ]] || continue
    pid=$(cat "$dir/$name.pid")
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  # A postmaster Patroni could not stop (its Patroni was gone first).
  for node in node0 node1; do
    [[ -f $dir/$node/postmaster.pid ]] && run "$bin/pg_ctl" -D "$dir/$node" -m immediate stop >/dev/null 2>&1
  done
  true
}
# until_ok WHAT COMMAND...: retries for 60 s; else stops everything and fails.
until_ok() {
  local what=$1; shift
  for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return; sleep 0.1; done
  echo "pg-patroni: $what did not come up; see $dir/*.log" >&2
  tail -n 20 "$dir"/*.log >&2 || true
  stop_all
  exit 1
}
api_says() { curl -sf "http://127.0.0.1:$1/$2" >/dev/null; }
# Whether HAProxy's port leads to the primary alone: until its checks have
# marked the standby down it shares connections between both nodes in turn,
# and the standby takes reads alone. Four connections in a row must reach it.
reaches_primary() {
  local n
  for n in 1 2 3 4; do
    [[ $(run "$bin/psql" -h 127.0.0.1 -p "$1" -U quorin -d postgres -qAtc \
         "select pg_is_in_recovery()") == f ]] || return 1
  done
}

node_config() {  # N PGPORT APIPORT
  cat <<YAML
scope: quorin
name: node$1
restapi:
  listen: 127.0.0.1:$3
  connect_address: 127.0.0.1:$3
etcd3:
  host: 127.0.0.1:$etcd_port
bootstrap:
  dcs:
    # A dead primary is noticed within a second or two; with
    # primary_start_timeout 0 Patroni fails over at once instead of
    # restarting it in place, which synchronous mode makes safe: the standby
    # has every commit the primary acknowledged.
    ttl: 10
    loop_wait: 1
    retry_timeout: 4
    primary_start_timeout: 0
    synchronous_mode: true
    maximum_lag_on_failover: 1048576
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters:
        max_connections: 200
        wal_log_hints: 'on'
  initdb:
  - encoding: UTF8
  - locale: C.UTF-8
  pg_hba:
  - local all all trust
  - host all all 127.0.0.1/32 trust
  - host replication all 127.0.0.1/32 trust
postgresql:
  listen: 127.0.0.1:$2
  connect_address: 127.0.0.1:$2
  data_dir: $dir/node$1
  bin_dir: $bin
  pgpass: $dir/pgpass$1
  authentication:
    superuser: {username: quorin, password: quorin}
    replication: {username: replicator, password: replicator}
    rewind: {username: quorin, password: quorin}
  parameters:
    unix_socket_directories: '$dir'
    fsync: 'on'
YAML
}

case $action in
  start)
    mkdir -p "$dir"
    chown "$owner" "$dir"
    chmod 755 "$dir"
    cd "$dir"  # the owner's processes start here: the caller's folder may be closed to them
    etcd_port=$(free_port) etcd_peer=$(free_port) haproxy_port=$(free_port)
    pg0=$(free_port) pg1=$(free_port) api0=$(free_port) api1=$(free_port)
    background etcd etcd --name quorin --data-dir "$dir/etcd" \
      --listen-client-urls "http://127.0.0.1:$etcd_port" \
      --advertise-client-urls "http://127.0.0.1:$etcd_port" \
      --listen-peer-urls "http://127.0.0.1:$etcd_peer" \
      --initial-advertise-peer-urls "http://127.0.0.1:$etcd_peer" \
      --initial-cluster "quorin=http://127.0.0.1:$etcd_peer"
    until_ok etcd curl -sf "http://127.0.0.1:$etcd_port/health"
    node_config 0 "$pg0" "$api0" | run tee "$dir/node0.yml" >/dev/null
    node_config 1 "$pg1" "$api1" | run tee "$dir/node1.yml" >/dev/null
    background patroni0 patroni "$dir/node0.yml"
    until_ok "the first node" api_says "$api0" primary
    background patroni1 patroni "$dir/node1.yml"
    until_ok "the synchronous standby" api_says "$api1" sync
    run tee "$dir/haproxy.cfg" >/dev/null <<CFG
global
  maxconn 1000
defaults
  mode tcp
  timeout connect 4s
  timeout client 30m
  timeout server 30m
  timeout check 2s
listen postgres
  bind 127.0.0.1:$haproxy_port
  option httpchk GET /primary
  http-check expect status 200
  # Two failed checks half a second apart mark a node down, and its
  # connections are cut, so no client keeps writing to a former primary.
  default-server inter 500ms fall 2 rise 1 on-marked-down shutdown-sessions
  server node0 127.0.0.1:$pg0 maxconn 400 check port $api0
  server node1 127.0.0.1:$pg1 maxconn 400 check port $api1
CFG
    background haproxy haproxy -db -f "$dir/haproxy.cfg"
    until_ok haproxy reaches_primary "$haproxy_port"
    run "$bin/psql" -h 127.0.0.1 -p "$haproxy_port" -U quorin -d postgres -qAtc \
      "select 1 from pg_database where datname='quorin'" | grep -q 1 ||
      run "$bin/createdb" -h 127.0.0.1 -p "$haproxy_port" -U quorin quorin
    url="postgresql://quorin@127.0.0.1:$haproxy_port/quorin"
    run tee "$dir/cluster.env" >/dev/null <<ENV
URL=$url
API0=$api0
API1=$api1
DATA0=$dir/node0
DATA1=$dir/node1
ENV
    echo "$url"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
