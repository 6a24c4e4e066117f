#!/usr/bin/env bash
# The wizard in a Wayland session: a headless Weston of its own, and font-reviser with only
# WAYLAND_DISPLAY set (no DISPLAY, no QT_QPA_PLATFORM). The program must come up on Qt's
# Wayland plugin (Debian's qt6-wayland) and keep running, not abort or say there is no display.
# usage: wayland_test.sh FONT_REVISER VOLUME_DIR
set -uo pipefail
program=$1
volume=$2
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=
program_pid=
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null
  [ -z "$weston_pid" ] || kill "$weston_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=fr-wayland --idle-time=0 \
  >"$runtime/weston.log" 2>&1 &
weston_pid=$!
# Up once its socket listens (the listening flag in /proc/net/unix): a client that came when
# the socket file was merely there could be refused.
listening() {
  awk -v path="$runtime/fr-wayland" '$NF == path && $4 == "00010000" { found = 1 } END { exit !found }' /proc/net/unix
}
for _ in $(seq 600); do
  listening && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.05
done
if ! listening; then
  echo "FAIL: Weston did not start:"
  cat "$runtime/weston.log"
  exit 1
fi

env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=fr-wayland \
  "$program" --volume "$volume" >"$runtime/out.log" 2>&1 &
program_pid=$!
sleep 3
if ! kill -0 "$program_pid" 2>/dev/null; then
  wait "$program_pid"
  echo "FAIL: font-reviser ended with status $? on Wayland:"
  cat "$runtime/out.log"
  exit 1
fi
if grep -qE "no display|Could not load the Qt platform plugin" "$runtime/out.log"; then
  echo "FAIL: font-reviser did not take the Wayland display:"
  cat "$runtime/out.log"
  exit 1
fi
echo "ok: the wizard runs on Wayland"
