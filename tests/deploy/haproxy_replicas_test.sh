#!/usr/bin/env bash
# Three search_server replicas over the same corpus behind HAProxy (plain TCP
# mode, health checks), as docs/deploying.md sets them up, all on 127.0.0.1:
# search_agent's queries through HAProxy reach every replica, and go on being
# answered, by the two left, while one replica is stopped. A second frontend
# terminates TLS before two of the replicas: search_agent with TLS verifies
# HAProxy's certificate (made for the run) and reaches both; a client that
# does not trust it, and a plain client, get no answer.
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

# HAProxy's ports: ones the system has just given out and taken back.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
front=$(free_port)
tlsfront=$(free_port)
"$src/tests/support/make_test_certs.sh" "$work/certs" || fail "cannot make the test certificates"
cat "$work/certs/server.pem" "$work/certs/server.key" >"$work/certs/front.pem"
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

frontend search_tls
  bind 127.0.0.1:$tlsfront ssl crt $work/certs/front.pem ssl-min-ver TLSv1.2
  default_backend two_replicas

backend two_replicas
  balance roundrobin
  default-server check inter 200ms fall 1 rise 2
  server replica1 127.0.0.1:${ports[0]}
  server replica3 127.0.0.1:${ports[2]}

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
  case $(ask 2>/dev/null) in *replica-*) break ;; esac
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

# Through the TLS frontend: verified, and both replicas behind it answer.
mkdir -p "$work/tls" "$work/untrusting"
printf '<SearchAgent><ServerIP>localhost</ServerIP><Port>%s</Port><Timeout>10</Timeout><TLS>1</TLS><TLSCAFile>%s</TLSCAFile></SearchAgent>\n' \
  "$tlsfront" "$work/certs/ca.pem" >"$work/tls/SearchAgent.xml"
printf '<SearchAgent><ServerIP>localhost</ServerIP><Port>%s</Port><Timeout>10</Timeout><TLS>1</TLS></SearchAgent>\n' \
  "$tlsfront" >"$work/untrusting/SearchAgent.xml"
seen=""
for _ in $(seq 20); do
  reply=$(cd "$work/tls" && "$agent" replicamarker) || fail "no answer through HAProxy's TLS: $reply"
  id=$(grep -o 'replica-[0-9]\.txt' <<<"$reply") || fail "odd reply through TLS: $reply"
  seen="$seen $id"
done
for n in 1 3; do
  grep -q "replica-$n.txt" <<<"$seen" || fail "replica $n never answered through TLS:$seen"
done
grep -q "replica-2.txt" <<<"$seen" && fail "replica 2 is not behind the TLS frontend"
if out=$(cd "$work/untrusting" && "$agent" replicamarker 2>&1); then
  fail "a client that does not trust the test CA got an answer: $out"
fi
grep -q "failed at tls: untrusted issuer" <<<"$out" || fail "unexpected failure: $out"
if out=$(cd "$work/agent" && "$agent" -p "$tlsfront" replicamarker 2>&1); then
  fail "a plain request to the TLS port got an answer: $out"
fi
echo "haproxy terminating TLS in front of two replicas: ok"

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
