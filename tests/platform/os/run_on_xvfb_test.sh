#!/usr/bin/env bash
# resources/run-on-xvfb started many times at once, as the GUI tests of a parallel ctest run
# start it: each command gets a display no other one has, reaches its server with its own
# cookie, and each ends with its command's status; afterwards no lock or scratch folder of
# theirs is left. (`xvfb-run -a` fails this: under such a burst some commands get a
# display whose server is another's.) Also: options refused with status 64.
#
# Usage: run_on_xvfb_test.sh SOURCE_DIR
set -uo pipefail
run=$1/resources/run-on-xvfb
work=$(mktemp -d /tmp/fr-run-on-xvfb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

sessions=24
for i in $(seq "$sessions"); do
  # Held a moment, so that all of them are up together.
  "$run" -s "-screen 0 320x240x24" sh -c 'xdpyinfo >/dev/null 2>&1 || exit 1; sleep 1
    xdpyinfo >/dev/null 2>&1 || exit 2; echo "$DISPLAY $XAUTHORITY $PPID" >"$1"; exit 7' session "$work/display.$i" \
    >"$work/out.$i" 2>&1 &
done
for i in $(seq "$sessions"); do
  wait -n
  code=$?
  [ $code -eq 7 ] || fail "a session ended with $code, not its command's 7"
done
for i in $(seq "$sessions"); do
  [ -s "$work/display.$i" ] || { fail "session $i reached no server of its own:"; cat "$work/out.$i"; }
done
distinct=$(cat "$work"/display.* 2>/dev/null | cut -d' ' -f1 | sort -u | wc -l)
[ "$distinct" -eq "$sessions" ] || fail "$sessions sessions shared $distinct displays"
# A server started since (by another test) may hold the number again: only a lock that still
# names the session's run-on-xvfb is a leftover.
while read -r display auth holder; do
  lock=/tmp/.X${display#:}-lock
  [ "$(tr -d ' \n' 2>/dev/null <"$lock")" != "$holder" ] || fail "the lock of $display is left"
  [ ! -e "$(dirname "$auth")" ] || fail "the scratch folder of $display is left"
done < <(cat "$work"/display.* 2>/dev/null)
grep -l "^run-on-xvfb" "$work"/out.* 2>/dev/null && fail "a session spoke of trouble"

code=0
"$run" --bogus true >"$work/usage" 2>&1 || code=$?
[ $code -eq 64 ] && grep -q "Try 'resources/run-on-xvfb --help'" "$work/usage" ||
  fail "an unknown option: status $code, $(cat "$work/usage")"
code=0
"$run" >/dev/null 2>&1 || code=$?
[ $code -eq 64 ] || fail "no command: status $code"
"$run" --help | grep -q '^Usage: resources/run-on-xvfb' || fail "--help"
[ $status -eq 0 ] && echo "ok: $sessions sessions at once, each on a server of its own"
exit $status
