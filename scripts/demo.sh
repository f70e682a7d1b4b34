#!/usr/bin/env bash
# Demo on a fresh machine: builds search_agent and search_server, starts the
# server on 127.0.0.1 with the sample corpus on a free port, asks it a few
# things with search_agent (command-line and interactive mode, English and
# Chinese, a maintenance command), and stops the server again.
#
#   scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build="$top/build/release"

"$top/scripts/install-deps.sh"

# shellcheck source=lib.sh
. "$top/scripts/lib.sh"
configure_tree "$build" "${release_args[@]}"
build_tree "$build" search_agent search_server

agent="$build/search_agent"
server="$build/Src/SearchServer/search_server"
# shellcheck source=search-server-lib.sh
. "$top/scripts/search-server-lib.sh"

echo "== starting search_server on 127.0.0.1 (port chosen by the system)"
start_search_server "$server"
cat "$work/server.out"

# search_agent reads SearchAgent.xml from its working folder.
echo "== $work/SearchAgent.xml"
cat "$work/SearchAgent.xml"
cd "$work"

show() {  # title, then the command
  echo
  echo "== $1"
  shift
  "$@"
  echo
}
show "search_agent beijing" "$agent" beijing
show "search_agent 北京 (UTF-8 query, UTF-8 reply)" "$agent" 北京
gb_query=$(printf '北京' | iconv -f UTF-8 -t GB2312)
show "search_agent 北京 (GB2312 query; the GB2312 reply shown through iconv)" \
  bash -c '"$0" "$1" | iconv -f GB2312 -t UTF-8' "$agent" "$gb_query"
show "search_agent VER (a command: the reply comes with a negative length)" "$agent" VER
show "search_agent RELOAD" "$agent" RELOAD
show "interactive: printf 'great wall\\nq\\n' | search_agent" \
  bash -c 'printf "great wall\nq\n" | "$0"' "$agent"

echo "== stopping search_server"
