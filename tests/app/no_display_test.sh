#!/usr/bin/env bash
# font-reviser without a display it can use: each case prints the no-display message (with
# what it found) and ends with status 1, never with Qt's abort.
# usage: no_display_test.sh FONT_REVISER VOLUME_DIR
set -uo pipefail
program=$1
volume=$2
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
failures=0

# name | environment (besides no display setting) | Qt's options | what the message must say
cases=(
  "nothing set|||neither DISPLAY nor WAYLAND_DISPLAY is set"
  "Wayland socket missing|WAYLAND_DISPLAY=fr-no-such-socket||WAYLAND_DISPLAY=fr-no-such-socket"
  "X display silent|DISPLAY=:65000 XAUTHORITY=/nonexistent||DISPLAY=:65000"
  "both missing|WAYLAND_DISPLAY=fr-no-such-socket DISPLAY=:65000 XAUTHORITY=/nonexistent||WAYLAND_DISPLAY=fr-no-such-socket, DISPLAY=:65000"
  "platform variable|QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=fr-no-such-socket||QT_QPA_PLATFORM=wayland"
  "platform option||-platform xcb -display :65000|-platform xcb, -display :65000"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings qt expected <<<"$entry"
  # shellcheck disable=SC2086 # the settings and options are words
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
             XDG_RUNTIME_DIR="$runtime" XAUTHORITY=/nonexistent $settings "$program" $qt --volume "$volume" 2>&1)
  status=$?
  if [ "$status" -ne 1 ] || [[ "$output" != *"no display to show the wizard on"*"$expected"*"xvfb-run -a"* ]]; then
    echo "FAIL: $name: status $status, output:"
    printf '%s\n' "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
done
[ "$failures" -eq 0 ]
