#!/usr/bin/env bash
# Runs a test program as an unprivileged user, for the tests that mean nothing to the superuser
# (a read-only folder is writable to root, a failed write does not fail).
#
#   run_unprivileged.sh PROGRAM [ARGUMENTS...]
#
# As root: the program runs as "nobody" (setpriv), with a home and temporary folder of its own
# that nobody owns; exits with the program's code. As any other user it runs as it is.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
command -v setpriv > /dev/null || { echo "setpriv is missing (util-linux)" >&2; exit 1; }
user=nobody
group=$(id -gn "$user")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chown "$user:$group" "$scratch"
# Every folder above the program must be open to the user.
dir=$(dirname "$(readlink -f "$1")")
while [ "$dir" != / ]; do
    if ! setpriv --reuid="$user" --regid="$group" --clear-groups test -x "$dir"; then
        echo "$dir is closed to $user: cannot run $1 unprivileged" >&2
        exit 1
    fi
    dir=$(dirname "$dir")
done
status=0
env HOME="$scratch" TMPDIR="$scratch" XDG_CONFIG_HOME="$scratch/.config" \
    setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all "$@" || status=$?
exit $status
