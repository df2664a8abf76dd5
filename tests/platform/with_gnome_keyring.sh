#!/bin/sh
# with_gnome_keyring.sh DAEMON COMMAND...: runs COMMAND beside a gnome-keyring (DAEMON) whose login
# keyring lives in a fresh folder and is unlocked with a known password; meant to run inside
# dbus-run-session. The daemon runs in the foreground of this script and is waited for on the bus,
# so COMMAND never reaches a daemon that the bus started on demand (one without an unlocked
# keyring, which would ask for a password prompt).
set -eu

keyring_daemon=$1
shift
daemon=
scratch=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/data" "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"

printf pw | "$keyring_daemon" --foreground --unlock --components=secrets >/dev/null &
daemon=$!

tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
    echo "gnome-keyring-daemon did not come up on the session bus" >&2
    exit 1
  fi
  sleep 0.05
done

export QUORVEL_SECRET_SERVICE_TEST=1
"$@"
