#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests:
#   tests/pg_cluster.sh start INFO     make and start one, write what reaches it into INFO
#   tests/pg_cluster.sh stop INFO      stop it and remove it with its folder and INFO
#   tests/pg_cluster.sh crash INFO     stop the server at once, as a power cut would
#   tests/pg_cluster.sh restart INFO   start the stopped server again on the same port
# The server runs as the user nobody (the tests run as root, which PostgreSQL
# refuses), in a temporary folder, and listens on a unix socket in that folder
# and on 127.0.0.1 only. INFO holds key=value lines: dir, port, socket, and a
# name and password for each role the fixture makes (super, admin, station,
# outsider; see below).
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
user=nobody
action=${1:-}
info=${2:-}
[ -n "$action" ] && [ -n "$info" ] || { echo "usage: $0 start|stop|crash|restart INFO" >&2; exit 2; }

as_server() { setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups env HOME="$dir" "$@"; }
value() { sed -n "s/^$1=//p" "$info"; }

stop() {
  [ -f "$info" ] || return 0
  dir=$(value dir)
  if [ -n "$dir" ] && [ -d "$dir" ]; then
    as_server "$bin/pg_ctl" stop -D "$dir/data" -m immediate -s >/dev/null 2>&1 || true
    rm -rf "$dir"
  fi
  rm -f "$info"
}

start() {
  stop  # a cluster a killed run left behind
  mkdir -p "$(dirname "$info")"
  dir=$(mktemp -d /tmp/stelloprog-pg.XXXXXX)
  # Taken down again by any failure below.
  trap 'echo "pg_cluster: the start failed; $dir/log:" >&2; cat "$dir/log" >&2 2>/dev/null || true; stop' ERR
  printf 'dir=%s\n' "$dir" >"$info"
  chown "$user" "$dir"
  chmod 700 "$dir"
  mkdir "$dir/socket"
  chown "$user" "$dir/socket"
  local super_password=super-$RANDOM$RANDOM
  printf '%s\n' "$super_password" >"$dir/pwfile"
  chown "$user" "$dir/pwfile"
  as_server "$bin/initdb" -D "$dir/data" -U stello_super --pwfile="$dir/pwfile" -E UTF8 --locale=C \
    --auth-local=trust --auth-host=scram-sha-256 --no-sync >"$dir/initdb.log" 2>&1
  rm -f "$dir/pwfile"
  cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir/socket'
unix_socket_permissions = 0700
fsync = off
full_page_writes = off
max_connections = 60
EOF
  # A port another cluster on this machine (a second build's tests) may hold:
  # tried again on another, a bounded number of times.
  local port started=no
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 30000))
    if as_server "$bin/pg_ctl" start -D "$dir/data" -l "$dir/log" -w -t 30 -s -o "-p $port" >/dev/null 2>&1; then
      started=yes
      break
    fi
  done
  [ "$started" = yes ] || { echo "pg_cluster: no port to listen on" >&2; false; }
  printf 'port=%s\nsocket=%s\n' "$port" "$dir/socket" >>"$info"

  # stello_super: the cluster's superuser. stello_admin: the ledger's
  # administrator, who owns the test databases and runs the schema.
  # stelloprog_station: the stations' role, whose grants the schema gives.
  # stello_outsider: may log in, nothing more.
  local admin=admin-$RANDOM station=station-$RANDOM outsider=outsider-$RANDOM
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir/socket" -p "$port" -U stello_super -d postgres <<EOF
CREATE ROLE stello_admin LOGIN CREATEROLE CREATEDB PASSWORD '$admin';
CREATE ROLE stelloprog_station LOGIN PASSWORD '$station';
CREATE ROLE stello_outsider LOGIN PASSWORD '$outsider';
EOF
  printf 'super=stello_super\nsuper_password=%s\n' "$super_password" >>"$info"
  printf 'admin=stello_admin\nadmin_password=%s\n' "$admin" >>"$info"
  printf 'station=stelloprog_station\nstation_password=%s\n' "$station" >>"$info"
  printf 'outsider=stello_outsider\noutsider_password=%s\n' "$outsider" >>"$info"
  trap - ERR
}

case "$action" in
  start) start ;;
  stop) stop ;;
  crash)
    dir=$(value dir)
    as_server "$bin/pg_ctl" stop -D "$dir/data" -m immediate -s
    ;;
  restart)
    dir=$(value dir)
    as_server "$bin/pg_ctl" start -D "$dir/data" -l "$dir/log" -w -t 30 -s -o "-p $(value port)" >/dev/null
    ;;
  *) echo "usage: $0 start|stop|crash|restart INFO" >&2; exit 2 ;;
esac
