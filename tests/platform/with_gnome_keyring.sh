#!/bin/sh
# Runs the given command beside a gnome-keyring whose login keyring lives in a fresh folder and is
# unlocked with a known password. Meant to run inside dbus-run-session. The daemon is started in
# the foreground by this script and waited for on the bus, so the command never reaches a daemon
# that the bus started on demand (one without an unlocked keyring, which would ask for a prompt).
set -eu

scratch=$(mktemp -d)
trap 'kill "$daemon" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/data" "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"

printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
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
