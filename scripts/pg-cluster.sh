#!/usr/bin/env bash
# A scratch PostgreSQL server from Debian's packages for the tests: its own
# cluster in a folder, run by an unprivileged user (the server refuses root),
# reachable only through a Unix socket in that folder.
#   scripts/pg-cluster.sh start DIR   creates and starts it; prints the
#                                     connection URI of its database "quorin"
#   scripts/pg-cluster.sh stop DIR    stops it (the folder stays)
set -euo pipefail
action=$1 dir=$(realpath -m "$2")
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
. "$(dirname "$0")/unprivileged.sh"
case $action in
  start)
    mkdir -p "$dir"
    chown "$owner" "$dir"
    chmod 755 "$dir"
    if [[ ! -f $dir/data/PG_VERSION ]]; then
      run "$bin/initdb" -D "$dir/data" -U quorin --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log"
      cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
unix_socket_permissions = 0777
max_connections = 200
fsync = on
CONF
    fi
    run "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w start >/dev/null
    run "$bin/psql" -h "$dir" -U quorin -d postgres -qAtc \
      "select 1 from pg_database where datname='quorin'" | grep -q 1 ||
      run "$bin/createdb" -h "$dir" -U quorin quorin
    echo "postgresql:///quorin?host=$dir&user=quorin"
    ;;
  stop)
    run "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
