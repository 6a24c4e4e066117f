#!/usr/bin/env bash
# Runs atspi_wizard_test.py on a virtual X server with a session bus of its own and the
# accessibility bus on it, as a desktop session gives a screen reader.
# usage: atspi_wizard_test.sh FONT_REVISER FAMILY_DIR RESOURCES_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "no $launcher (Debian's at-spi2-core)"; exit 1; }
export here launcher
exec "$here/../../resources/run-on-xvfb" -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
  "$launcher" --launch-immediately & launcher_pid=$!
  trap "kill $launcher_pid 2>/dev/null" EXIT
  /usr/bin/python3 "$here/atspi_wizard_test.py" "$@"' atspi "$@"
