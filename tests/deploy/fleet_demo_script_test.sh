#!/usr/bin/env bash
# scripts/fleet-demo itself, its build step answered by this build's own programs (a stand-in
# cmake on PATH): --help answers at once; an unknown argument, alone or after --check, is
# refused with status 64 before anything is installed or built; --check writes nothing; the
# first run revises the three sandbox hosts and a second run of the same command meets the
# same hosts and changes nothing.
#
# Usage: fleet_demo_script_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
real_build=$2
work=$(mktemp -d /tmp/fr-fleet-demo-test.XXXXXX)
fleets=()
cleanup() {
  rm -rf "$work"
  for fleet in "${fleets[@]}"; do
    if [[ $fleet == /tmp/?* ]]; then rm -rf "$fleet" "$fleet"-host1 "$fleet"-host2 "$fleet"-host3; fi
  done
}
trap cleanup EXIT

mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<EOF
#!/usr/bin/env bash
# Configuring does nothing; the programs built are linked from $real_build.
if [ "\$1" != --build ]; then exit 0; fi
mkdir -p "\$2/app" "\$2/tools"
ln -sf "$real_build/app/font-reviser" "\$2/app/"
ln -sf "$real_build/tools/font-diff" "\$2/tools/"
EOF
chmod +x "$work/bin/cmake"
demo() { (cd "$source_dir" && PATH="$work/bin:$PATH" FR_DEMO_BUILD_DIR="$work/build" scripts/fleet-demo "$@" 2>&1); }
# The fleet a run laid out, if it laid one out.
laid_out() { sed -n 's/^== laying out three sandbox hosts beside \(.*\)$/\1/p' <<<"$1"; }

status=0
help=$(demo --help) || { echo "FAIL: --help: $help"; status=1; }
if ! grep -q -- '--check' <<<"$help" || grep -q 'set -' <<<"$help"; then
  echo "FAIL: --help does not describe --check alone:"
  echo "$help"
  status=1
fi
for args in "--chek" "--check --chek" "extra"; do
  code=0
  # shellcheck disable=SC2086  # the arguments are words
  refused=$(demo $args) || code=$?
  fleets+=("$(laid_out "$refused")")
  if [ $code -ne 64 ] || grep -q '^==' <<<"$refused" || ! grep -q "unknown argument" <<<"$refused"; then
    echo "FAIL: scripts/fleet-demo $args: status $code, output:"
    echo "$refused"
    status=1
  fi
done

# The hosts of each run: "changed=N" of each line of the play's recap.
changed() { sed -n 's/^sandbox-host[0-9]* *: .*changed=\([0-9]*\).*/\1/p' <<<"$1" | tr '\n' ' '; }
check=$(demo --check) || { echo "$check"; echo "FAIL: scripts/fleet-demo --check"; exit 1; }
fleet=$(laid_out "$check")
fleets+=("$fleet")
first=$(demo) || { echo "$first"; echo "FAIL: the first run"; exit 1; }
fleets+=("$(laid_out "$first")")
second=$(demo) || { echo "$second"; echo "FAIL: the second run"; exit 1; }
fleets+=("$(laid_out "$second")")
if [ -z "$fleet" ] || [ "$(changed "$check")" != "1 1 1 " ] || [ "$(changed "$first")" != "1 1 1 " ] ||
   [ "$(changed "$second")" != "0 0 0 " ]; then
  echo "FAIL: changed hosts: check '$(changed "$check")', first '$(changed "$first")', second '$(changed "$second")' (fleet $fleet)"
  status=1
fi
for w in Reg Med DeB Bol; do
  for i in 1 2 3; do
    font=$fleet-host$i/volume/Library/Fonts/VT-KoruminaTQzw5-$w.otf
    if ! /usr/bin/python3 -c 'import sys
from fontTools.ttLib import TTFont
sys.exit(TTFont(sys.argv[1])["head"].fontRevision < 1.05)' "$font"; then
      echo "FAIL: $font was not revised"
      status=1
    fi
  done
done
if [ $status -ne 0 ]; then printf '%s\n' "$check" "$first" "$second"; fi
exit $status
