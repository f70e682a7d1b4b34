# Sourced by the scripts that point search_agent at a local search_server.
#
#   start_search_server SERVER_BINARY
#
# Makes a scratch folder $work, starts SERVER_BINARY on 127.0.0.1 with the
# sample corpus and a port chosen by the system, waits for its port file,
# and writes $work/SearchAgent.xml pointing at it. Sets $work, $server_pid and
# $port. The server is stopped and $work removed when the script exits.

work=$(mktemp -d)
server_pid=
stop_search_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
trap 'stop_search_server; rm -rf "$work"' EXIT

start_search_server() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  "$1" --corpus "$top/samples/corpus" --host 127.0.0.1 --port 0 \
    --port-file "$work/port" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$work/port" ]; then
    echo "search_server did not start:" >&2
    cat "$work/server.out" >&2
    return 1
  fi
  port=$(cat "$work/port")
  cat >"$work/SearchAgent.xml" <<XML
<?xml version="1.0" encoding="GB2312"?>
<SearchAgent>
  <ServerIP>127.0.0.1</ServerIP>
  <Port>$port</Port>
  <IndexNo>1</IndexNo>
  <Language>Chinese</Language>
</SearchAgent>
XML
}
