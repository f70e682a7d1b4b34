#!/usr/bin/env bash
# Three search_server replicas over the same corpus behind HAProxy (plain TCP
# mode, health checks), as docs/deploying.md sets them up, all on 127.0.0.1:
# search_agent's queries through HAProxy reach every replica, and go on being
# answered, by the two left, while one replica is stopped.
#
#   haproxy_replicas_test.sh BUILD_DIR SOURCE_DIR
#
# Needs haproxy (on PATH or in /usr/sbin): without it the test exits 77,
# which ctest counts as skipped, and says how to install it. It installs
# nothing itself; scripts/test.sh installs HAProxy before its release stage.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
server=$build/Src/SearchServer/search_server
agent=$build/search_agent
[ -x "$server" ] && [ -x "$agent" ] || { echo "FAIL: build search_server and search_agent first" >&2; exit 1; }

haproxy=$(PATH=$PATH:/usr/sbin command -v haproxy || true)
if [ -z "$haproxy" ]; then
  echo "SKIPPED: haproxy is not installed (install it with: $src/scripts/install-deps.sh haproxy)"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 30 s for a file to be written.
wait_file() {
  for _ in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.1; done
  fail "$1 was not written"
}

# The replicas: the sample corpus, plus one document whose name tells which
# replica answered a search for "replicamarker".
ports=()
for n in 1 2 3; do
  mkdir -p "$work/corpus$n"
  cp "$src"/samples/corpus/* "$work/corpus$n/"
  printf 'replica-%s\nreplicamarker of replica %s\n' "$n" "$n" >"$work/corpus$n/replica-$n.txt"
  "$server" --corpus "$work/corpus$n" --host 127.0.0.1 --port 0 \
    --port-file "$work/port$n" >"$work/server$n.log" 2>&1 &
  pids+=($!)
done
for n in 1 2 3; do wait_file "$work/port$n"; ports+=("$(cat "$work/port$n")"); done
replica_pids=("${pids[@]}")

# HAProxy's port: one the system has just given out and taken back.
front=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/haproxy.cfg" <<CFG
global
  maxconn 256

defaults
  mode tcp
  timeout connect 1s
  timeout client 30s
  timeout server 30s
  retries 2
  option redispatch

frontend search
  bind 127.0.0.1:$front
  default_backend replicas

backend replicas
  balance roundrobin
  default-server check inter 200ms fall 1 rise 2
  server replica1 127.0.0.1:${ports[0]}
  server replica2 127.0.0.1:${ports[1]}
  server replica3 127.0.0.1:${ports[2]}
CFG
"$haproxy" -c -q -f "$work/haproxy.cfg" || fail "haproxy refuses the configuration"
"$haproxy" -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)

mkdir -p "$work/agent"
printf '<SearchAgent><ServerIP>127.0.0.1</ServerIP><Port>%s</Port><IndexNo>1</IndexNo><Timeout>10</Timeout></SearchAgent>\n' \
  "$front" >"$work/agent/SearchAgent.xml"
ask() { (cd "$work/agent" && "$agent" replicamarker); }
for _ in $(seq 100); do
  case $(ask) in *replica-*) break ;; esac
  sleep 0.1
done

# Every replica answers its share.
seen=""
for _ in $(seq 30); do
  reply=$(ask)
  id=$(grep -o 'replica-[0-9]\.txt' <<<"$reply") || fail "no answer through HAProxy: $reply"
  seen="$seen $id"
done
for n in 1 2 3; do
  grep -q "replica-$n.txt" <<<"$seen" || fail "replica $n never answered:$seen"
done

# Replica 2 stops: every query is still answered, never by it once HAProxy's
# check has seen it gone (a query caught in between is redispatched).
kill "${replica_pids[1]}"
wait "${replica_pids[1]}" 2>/dev/null || true
for i in $(seq 30); do
  reply=$(ask)
  id=$(grep -o 'replica-[0-9]\.txt' <<<"$reply") || fail "query $i failed with a replica stopped: $reply"
  [ "$id" != replica-2.txt ] || fail "the stopped replica answered"
  grep -q '<total>1</total>' <<<"$reply" || fail "odd reply: $reply"
done
echo "haproxy in front of three replicas, one stopped: ok"
