#!/usr/bin/env bash
# scripts/demo --no-start, with its build step answered by this build's own programs (a stand-in
# cmake on PATH): the demo leaves font-reviser beside its Resources folder, so that the program
# run without options finds its diff files, and it accepts an absolute build folder. Then
# scripts/demo --xvfb walks the wizard by itself: status 0, a screenshot of each of the five
# windows, the revised fonts checked; it walks without a locale too (none set, as on a fresh
# machine or in a container). --help answers at once; an unknown argument is refused before
# anything is installed or built.
#
# Usage: demo_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
real_build=$2
work=$(mktemp -d /tmp/fr-demo-script-test.XXXXXX)
sandbox=
cleanup() {
  rm -rf "$work"
  if [ -n "$sandbox" ]; then rm -rf "$sandbox"; fi
}
trap cleanup EXIT

mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
# Configuring does nothing; each target built is linked from $real_build.
if [ "\$1" != --build ]; then exit 0; fi
build=\$2 target=\$4
case "\$target" in
  font-reviser) mkdir -p "\$build/app" && ln -sf "$real_build/app/font-reviser" "\$build/app/" ;;
  font-diff) mkdir -p "\$build/tools" && ln -sf "$real_build/tools/font-diff" "\$build/tools/" ;;
  font-reviser-resources) mkdir -p "\$build/app/Resources" && cp "$real_build"/app/Resources/*.pa "\$build/app/Resources/" ;;
  *) echo "unexpected target \$target" >&2; exit 1 ;;
esac
EOF
chmod +x "$work/bin/cmake"

build=$work/build  # absolute
out=$(cd "$source_dir" && PATH="$work/bin:$PATH" FR_DEMO_BUILD_DIR="$build" scripts/demo --no-start 2>&1) || {
  echo "$out"
  echo "FAIL: scripts/demo --no-start failed"
  exit 1
}
sandbox=$(sed -n 's/^Sandbox: \([^ ]*\) .*/\1/p' <<<"$out")
status=0
for weight in Reg Med DeB Bol; do
  if [ ! -f "$build/app/Resources/VT-KoruminaTQzw5-$weight.pa" ]; then
    echo "FAIL: no $weight diff beside $build/app/font-reviser"
    status=1
  fi
done
if [ -z "$sandbox" ] || [ ! -f "$sandbox/volume/Library/Fonts/VT-KoruminaTQzw5-Reg.otf" ]; then
  echo "FAIL: no sandbox volume laid out"
  status=1
fi
if ! grep -qF "$build/app/font-reviser --volume $sandbox/volume --resources $sandbox/Resources" <<<"$out"; then
  echo "FAIL: the printed command does not name the program in $build"
  status=1
fi
if [ $status -ne 0 ]; then echo "$out"; fi

help=$(cd "$source_dir" && PATH="$work/bin:$PATH" scripts/demo --help 2>&1) || { echo "FAIL: --help: $help"; status=1; }
grep -q -- '--xvfb' <<<"$help" || { echo "FAIL: --help does not describe --xvfb"; status=1; }
code=0
refused=$(cd "$source_dir" && PATH="$work/bin:$PATH" scripts/demo --xfvb 2>&1) || code=$?
if [ $code -ne 64 ] || grep -q '^==' <<<"$refused" || ! grep -q "unknown argument '--xfvb'" <<<"$refused"; then
  echo "FAIL: an unknown argument: status $code, output:"
  echo "$refused"
  status=1
fi

rm -rf "$sandbox"
code=0
walk=$(cd "$source_dir" && env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANG \
  PATH="$work/bin:$PATH" FR_DEMO_BUILD_DIR="$build" scripts/demo --xvfb 2>&1) || code=$?
sandbox=$(sed -n 's/^Sandbox: \([^ ]*\) .*/\1/p' <<<"$walk")
if [ $code -ne 0 ]; then
  echo "FAIL: scripts/demo --xvfb ended with status $code"
  status=1
fi
for shot in 1-start 2-search 3-font-list 4-progress 5-end; do
  png=$sandbox/screenshots/$shot.png
  if [ -z "$sandbox" ] || ! head -c 8 "$png" 2>/dev/null | grep -q PNG || ! grep -qF "$png" <<<"$walk"; then
    echo "FAIL: no screenshot $png, or its path not printed"
    status=1
  fi
done
checked=$(grep -c 'fontTools checkChecksums=2 ok, ots-sanitize ok' <<<"$walk" || true)
if [ "$checked" -ne 4 ] || ! grep -q 'Restart requested (not sent: sandbox run)' <<<"$walk"; then
  echo "FAIL: $checked of the four fonts checked, or no restart request printed"
  status=1
fi
if [ $status -ne 0 ]; then echo "$walk"; fi
exit $status
