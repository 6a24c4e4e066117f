#!/usr/bin/env bash
# The wizard started with standard input, output or error not open (a launcher or a script
# that closed them): what the program and Qt write there must not land in a connection or a
# file that the program opened meanwhile. Each case walks the wizard to its end on a virtual
# X server, without XDG_RUNTIME_DIR (Qt then warns on standard error at start-up) and with a
# sandbox, whose restart request is printed on standard output at the end: the walk reaches
# every window, the program quits, and the fonts are revised.
# usage: closed_streams_test.sh FONT_REVISER FAMILY_DIR RESOURCES_DIR SOURCE_DIR
set -uo pipefail
program=$1
family=$2
resources=$3
src=$4
export program family resources src

exec "$src/resources/run-on-xvfb" -s "-screen 0 1280x1024x24" bash -c '
failures=0
# name | redirections that close the descriptors
cases=(
  "standard error closed|2>&-"
  "standard output closed|>&-"
  "all three closed|<&- >&- 2>&-"
)
for entry in "${cases[@]}"; do
  IFS="|" read -r name closing <<<"$entry"
  sandbox=$(mktemp -d /tmp/fr-streams.XXXXXX)
  chmod 755 "$sandbox"
  cp -r "$family" "$sandbox/family"
  "$src/resources/make-demo-sandbox" "$sandbox" > /dev/null
  walk=$(env -u XDG_RUNTIME_DIR XDG_STATE_HOME="$sandbox/state" "$src/resources/walk-demo-wizard" "$sandbox/shots" \
           bash -c "exec \"\$0\" \"\$@\" $closing" "$program" --volume "$sandbox/volume" --resources "$resources" 2>&1)
  status=$?
  check=$(/usr/bin/python3 "$src/resources/check-demo-fonts" "$sandbox/volume/Library/Fonts" \
            "$sandbox/volume/Users/VELTRANO/Fonts/download/add" 2>&1)
  checked=$?
  if [ "$status" -ne 0 ] || [ "$checked" -ne 0 ]; then
    echo "FAIL: $name: walk status $status, fonts check status $checked"
    printf "%s\n%s\n" "$walk" "$check" | sed "s/^/    /"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
  rm -rf "$sandbox"
done
[ "$failures" -eq 0 ]'
