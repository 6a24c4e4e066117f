#!/usr/bin/env bash
# Diff size and speed of `font-diff make` beside xdelta3 on the same pair, in one run.
#
# usage: bench/diff_size.sh [BUILD_DIR] [OLD.otf NEW.otf]
#
# Without a pair, derives the 16 MB CJK pair from Debian's fonts-noto-cjk with
# tests/tools/make_cjk_pair.py. Prints the sizes, the times (best of 3) and the ratios, and
# exits non-zero when one exceeds its bound:
#   .pa / xdelta3 -9 -S none (uncompressed VCDIFF)            <= 1.05
#   xz -9 of .pa / xdelta3 -9 (default, compressed)           <= 1.00
#   time of make / time of xdelta3 -9 -S none encoding        <= 3.00
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
tool=$build/tools/font-diff
python=${FR_PYTHON:-/usr/bin/python3}
[ -x "$tool" ] || { echo "diff_size: $tool not built" >&2; exit 2; }
for cmd in xdelta3 xz; do
  command -v "$cmd" >/dev/null || { echo "diff_size: $cmd not installed" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ $# -ge 3 ]; then
  old=$2 new=$3
else
  "$python" "$root/tests/tools/make_cjk_pair.py" /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$work/pair"
  old=$work/pair/old.otf new=$work/pair/new.otf
fi

# Best wall time of three runs of a command, in seconds.
best_of_3() {
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

export SOURCE_DATE_EPOCH=1700000000
t_make=$(best_of_3 "$tool" make "$old" "$new" "$work/out.pa")
t_xd=$(best_of_3 xdelta3 -9 -S none -e -f -s "$old" "$new" "$work/out.none.vcdiff")
t_xd_default=$(best_of_3 xdelta3 -9 -e -f -s "$old" "$new" "$work/out.vcdiff")
xz -9 -k -f "$work/out.pa"

size() { stat -c %s "$1"; }
s_old=$(size "$old") s_new=$(size "$new")
s_pa=$(size "$work/out.pa") s_paxz=$(size "$work/out.pa.xz")
s_none=$(size "$work/out.none.vcdiff") s_default=$(size "$work/out.vcdiff")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
r_size=$(ratio "$s_pa" "$s_none")
r_xz=$(ratio "$s_paxz" "$s_default")
r_time=$(ratio "$t_make" "$t_xd")

printf 'pair: %s (%d bytes) -> %s (%d bytes)\n' "$old" "$s_old" "$new" "$s_new"
printf '%-36s %10d bytes\n' "font-diff make (.pa)" "$s_pa"
printf '%-36s %10d bytes\n' "xz -9 of .pa" "$s_paxz"
printf '%-36s %10d bytes\n' "xdelta3 -9 -S none (VCDIFF)" "$s_none"
printf '%-36s %10d bytes\n' "xdelta3 -9 (default)" "$s_default"
printf '%-36s %10.3f s\n' "font-diff make" "$t_make"
printf '%-36s %10.3f s\n' "xdelta3 -9 -S none -e" "$t_xd"
printf '%-36s %10.3f s\n' "xdelta3 -9 -e" "$t_xd_default"
status=0
verdict() {  # name ratio bound
  local ok=ok
  if awk -v r="$2" -v b="$3" 'BEGIN { exit !(r > b) }'; then ok=EXCEEDED; status=1; fi
  printf '%-36s %10s (bound %s) %s\n' "$1" "$2" "$3" "$ok"
}
verdict ".pa / VCDIFF uncompressed" "$r_size" 1.05
verdict "xz(.pa) / xdelta3 -9 default" "$r_xz" 1.00
verdict "make time / xdelta3 time" "$r_time" 3.00
exit $status
