#!/bin/sh
# Runs a program in a network and mount namespace of its own, with only the
# loopback interface up and /etc/resolv.conf replaced (inside that namespace
# only) by one that names 127.0.0.1 as the only name server. The program is
# to hold UDP port 53 of 127.0.0.1 itself and never answer, so that every
# look-up of a name waits for a server that stays silent. It sees
# ORVIK_SILENT_DNS=1.
#
#   in_silent_dns_netns.sh PROGRAM [ARGS...]
#
# Exits 77 (ctest's "skipped") when the namespaces cannot be made here.
command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 &&
  command -v mount >/dev/null 2>&1 || { echo "unshare, ip or mount missing: skipped"; exit 77; }
if [ "$(id -u)" -eq 0 ] && unshare -n -m true 2>/dev/null; then
  how="-n -m"
elif unshare -r -n -m true 2>/dev/null; then
  how="-r -n -m"  # as root of a user namespace of its own
else
  echo "network and mount namespaces not permitted here: skipped"; exit 77
fi
conf=$(mktemp) || exit 1
trap 'rm -f "$conf"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' > "$conf"
# shellcheck disable=SC2086  # $how is a list of options
unshare $how sh -c '
  mount --make-rprivate / 2>/dev/null
  mount --bind "$0" /etc/resolv.conf || { echo "cannot replace resolv.conf: skipped"; exit 77; }
  ip link set lo up || exit 77
  ORVIK_SILENT_DNS=1 "$@"' "$conf" "$@"
