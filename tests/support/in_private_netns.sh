#!/bin/sh
# Runs a program in a network namespace of its own, with only the loopback
# interface up: a name look-up it makes cannot leave the machine (the
# configured name servers are unreachable there). The program sees
# ORVIK_PRIVATE_NETNS=1.
#
#   in_private_netns.sh PROGRAM [ARGS...]
#
# Exits 77 (ctest's "skipped") when no namespace can be made here: no
# unshare or ip, or not permitted.
command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 || {
  echo "unshare or ip missing: skipped"; exit 77; }
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  how=-n
elif unshare -rn true 2>/dev/null; then
  how=-rn  # as root of a user namespace of its own
else
  echo "network namespaces not permitted here: skipped"; exit 77
fi
exec unshare $how sh -c 'ip link set lo up || exit 77; ORVIK_PRIVATE_NETNS=1 exec "$@"' sh "$@"
