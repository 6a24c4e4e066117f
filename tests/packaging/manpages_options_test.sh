#!/usr/bin/env bash
# Every option and command that a program's --help names is documented in its manual page,
# so that the pages cannot fall behind the programs.
# Usage: manpages_options_test.sh SOURCE_DIR FONT_REVISER FONT_DIFF
set -euo pipefail
src=$1
reviser=$2
diff=$3
status=0
# The page's text with roff's escaped minus signs as plain ones.
page_text() { sed 's/\\-/-/g; s/\\(dq/"/g' "$1"; }
check() {
  local page=$1 help=$2
  local text
  text=$(page_text "$page")
  for option in $(grep -oE -- '(^|[ [(])--?[a-z][a-z-]*' <<< "$help" | sed 's/^[ [(]//' | sort -u); do
    grep -qF -- "$option" <<< "$text" || { echo "FAIL: $(basename "$page") lacks $option" >&2; status=1; }
  done
}
check "$src/packaging/man/font-reviser.1" "$("$reviser" --help)"
diff_help=$("$diff" --help)
for command in $(grep -oE 'font-diff [a-z]+' <<< "$diff_help" | awk '{print $2}' | sort -u); do
  grep -q "^\.B $command\b\|^\.B font-diff $command\b" "$src/packaging/man/font-diff.1" ||
    { echo "FAIL: font-diff.1 lacks the command $command" >&2; status=1; }
  diff_help+=$'\n'$("$diff" "$command" --help)
done
check "$src/packaging/man/font-diff.1" "$diff_help"
exit $status
