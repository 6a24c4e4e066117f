#!/usr/bin/env bash
# font-reviser's command line as a user meets it: each bad invocation prints one line and the
# pointer to --help and exits 64; --help and --version exit 0.
# Usage: cli_test.sh FONT_REVISER
set -uo pipefail
program=$1
failures=0

# expect STATUS PATTERN ARGS...: the run exits with STATUS and its output matches PATTERN.
expect() {
  local status=$1 pattern=$2
  shift 2
  local out
  out=$(DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= "$program" "$@" 2>&1)
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "FAIL: font-reviser $* -> $got (want $status, /$pattern/):"
    sed 's/^/    /' <<<"$out"
    failures=$((failures + 1))
  fi
}

try="Try 'font-reviser --help' for more information."
# A usage error: exactly two lines, the problem and the pointer.
usage() {
  local line=$1
  shift
  expect 64 "^font-reviser: $line
$try\$" "$@"
}

usage "--volume /etc/passwd: not a folder" --volume /etc/passwd
usage "--volume /nonexistent: no such folder" --volume=/nonexistent
usage "unknown option '--frobnicate'" --frobnicate
usage "--check goes with --unattended" --check
usage "--restart takes never or request, not 'sometimes'" --unattended --restart=sometimes
usage "unexpected argument 'extra' \(the program takes options only\)" -- extra
expect 0 '^Usage: font-reviser' --help
expect 0 'Exit status' -h
expect 0 '^font-reviser [0-9]' --version
# Qt's options are taken before ours and do not count as unknown.
expect 0 '^font-reviser [0-9]' -platform offscreen -style Fusion --version

[ "$failures" -eq 0 ] && echo "all command-line cases pass"
exit $((failures > 0))
