#!/usr/bin/env bash
# The Debian package on this machine, as root: install it with apt-get, check what dpkg -L
# lists, read its manual page, start `font-reviser --volume SANDBOX` from PATH under Xvfb and
# see it reach the font list with the package's Resources, revise a font in a system font
# folder through a real pkexec and the installed helper and polkit action (judged by fontTools
# and ots-sanitize), then purge the package and check that nothing of it is left.
#
# pkexec asks polkitd on the system bus; where neither runs (a container), the test starts
# both for the pkexec step and stops them again.
#
# Usage: deb_install_test.sh DEB
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_install_test: needs root (it installs the package)" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' font-reviser 2>/dev/null | grep -q 'install ok installed'; then
  echo "deb_install_test: font-reviser is installed already; remove it first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/deb-test.XXXXXX)
system_font_dir=/usr/share/fonts/opentype/font-reviser-test
# The helper has fc-cache write the system cache of the test font's folder; that cache file
# goes again with the folder.
font_cache=/var/cache/fontconfig
ls -A "$font_cache" 2>/dev/null | sort > "$work/font-cache.before" || true
started_bus=
started_polkitd=
installed=
cleanup() {
  [ -n "$started_polkitd" ] && kill "$started_polkitd" 2>/dev/null || true
  if [ -n "$started_bus" ]; then
    kill "$started_bus" 2>/dev/null || true
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
  fi
  rm -rf "$system_font_dir"
  if [ -d "$font_cache" ]; then
    ls -A "$font_cache" | sort | comm -13 "$work/font-cache.before" - | while read -r new; do rm -f "$font_cache/$new"; done
  fi
  rm -rf "$work"
  if [ -n "$installed" ] && dpkg-query -W -f='${Status}' font-reviser 2>/dev/null | grep -q 'install ok installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq font-reviser > /dev/null || true
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" > "$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
dpkg -L font-reviser > "$work/files"
for f in /usr/bin/font-reviser /usr/bin/font-diff /usr/libexec/font-reviser-helper \
         /usr/share/font-reviser/Resources/VT-KoruminaTQzw5-Reg.pa \
         /usr/share/applications/org.veltrano.FontReviser.desktop \
         /usr/share/icons/hicolor/scalable/apps/font-reviser.svg \
         /usr/share/metainfo/org.veltrano.FontReviser.metainfo.xml \
         /usr/share/man/man1/font-diff.1.gz /usr/share/man/man1/font-reviser.1.gz \
         /usr/share/polkit-1/actions/org.veltrano.font-reviser.revise-system-fonts.policy; do
  grep -qx "$f" "$work/files" || fail "dpkg -L does not list $f"
  [ -f "$f" ] || fail "$f is not installed"
done
[ "$(command -v font-reviser)" = /usr/bin/font-reviser ] || fail "font-reviser is not on PATH"
# This package carries the demo diffs (the sandbox's font below is found with them). A package
# with the foundry's diffs of the same program must be newer to apt, else apt and the Ansible
# role take it for the one installed and keep the demo diffs, saying nothing is to be done.
version=$(dpkg-deb -f "$deb" Version)
program_version=$(font-reviser --version | awk '{print $NF}')
dpkg --compare-versions "$version" lt "$program_version" ||
  fail "the demo package's version $version does not sort below $program_version, the release's"
MANPAGER=cat MANWIDTH=80 man font-diff 2>/dev/null | grep -q "make, apply, inspect and verify" || fail "man font-diff"

echo "== start from PATH under Xvfb"
/usr/bin/python3 "$src/resources/make_family.py" --room-for-serial "$work/family" > /dev/null
mkdir -p "$work/vol/Library/Fonts"
cp "$work/family/old/VT-KoruminaTQzw5-Reg.otf" "$work/vol/Library/Fonts/"
cat > "$work/drive.sh" <<'DRIVE'
#!/usr/bin/env bash
# Inside Xvfb: the start window, Return (Next), then the font list window when the package's
# diffs found the sandbox's font; else the message window says there is no update source.
set -u
cd /
# The windows are found by their Japanese titles: outside a UTF-8 locale (none set, as on a
# fresh machine) Qt gives WM_NAME as Latin-1 text, which xdotool cannot match.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
# As the menu starts it: no argument; the start window shows.
font-reviser > "$2/menu.log" 2>&1 &
pid=$!
start=$(timeout 30 xdotool search --sync --onlyvisible --name '^VELTRANOフォント 改訂プログラム$' | head -n1)
kill $pid
wait $pid 2>/dev/null
[ -n "$start" ] || { echo "no start window when started without arguments"; cat "$2/menu.log"; exit 1; }
font-reviser --volume "$1" > "$2/wizard.log" 2>&1 &
pid=$!
start=$(timeout 30 xdotool search --sync --onlyvisible --name '^VELTRANOフォント 改訂プログラム$' | head -n1)
[ -n "$start" ] || { echo "no start window"; kill $pid; exit 1; }
[ "$(readlink /proc/$pid/exe)" = /usr/bin/font-reviser ] || { echo "not the package's program"; kill $pid; exit 1; }
xdotool windowfocus --sync "$start" 2>/dev/null || true
xdotool key --clearmodifiers Return
list=$(timeout 60 xdotool search --sync --onlyvisible --name '^改訂するフォント$' | head -n1)
kill $pid
wait $pid 2>/dev/null
[ -n "$list" ] || { echo "no font list window"; xwininfo -root -tree | grep '"' ; exit 1; }
echo "font list reached"
DRIVE
chmod +x "$work/drive.sh"
"$src/resources/run-on-xvfb" -s "-screen 0 1024x768x24" "$work/drive.sh" "$work/vol" "$work" || {
  cat "$work/wizard.log" >&2
  fail "the installed wizard did not reach the font list with the package's Resources"
}

echo "== a system font through a real pkexec"
if [ ! -S /run/dbus/system_bus_socket ]; then
  mkdir -p /run/dbus
  dbus-daemon --system --fork --print-pid > "$work/bus.pid"
  started_bus=$(cat "$work/bus.pid")
fi
if ! pgrep -x polkitd > /dev/null; then
  /usr/lib/polkit-1/polkitd --no-debug > "$work/polkitd.log" 2>&1 &
  started_polkitd=$!
  sleep 1
fi
pkaction --action-id org.veltrano.font-reviser.revise-system-fonts --verbose | grep -q 'implicit active: *auth_admin_keep' ||
  fail "polkit does not know the package's action"
mkdir -p "$system_font_dir"
cp "$work/family/old/VT-KoruminaTQzw5-Bol.otf" "$system_font_dir/"
answer=$(printf '%s\n' "$system_font_dir/VT-KoruminaTQzw5-Bol.otf" | pkexec /usr/libexec/font-reviser-helper)
[ "$answer" = "0 UPDATE_SUCCESS" ] || fail "the helper through pkexec answered: $answer"
/usr/bin/python3 "$src/tests/opentype/judge_revised.py" "$system_font_dir/VT-KoruminaTQzw5-Bol.otf" \
  "$work/family/new/VT-KoruminaTQzw5-Bol.otf" KRM-0042-7731-QZW5 || fail "fontTools judge"
ots-sanitize "$system_font_dir/VT-KoruminaTQzw5-Bol.otf" "$work/sanitized.otf" > /dev/null || fail "ots-sanitize"
answer=$(printf '%s\n' "$work/vol/Library/Fonts/VT-KoruminaTQzw5-Reg.otf" | pkexec /usr/libexec/font-reviser-helper)
case $answer in "10 UPDATE_ERR_ACCESS: "*"not below a system font folder") ;; *) fail "outside path answered: $answer" ;; esac
rm -rf "$system_font_dir"

echo "== remove"
# Root's runs keep their last report in /var/lib/font-reviser; the purge takes it along.
mkdir -p /var/lib/font-reviser
[ -e /var/lib/font-reviser/last-run.json ] || echo '{}' > /var/lib/font-reviser/last-run.json
touch "$work/purged"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq font-reviser > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=
if dpkg-query -W -f='${Status}' font-reviser 2>/dev/null | grep -q 'install ok installed'; then fail "still installed"; fi
# (A root run of another program's tests may write a new report after the purge; only one
# older than the purge is left behind.)
if [ -e /var/lib/font-reviser ] && [ -z "$(find /var/lib/font-reviser -newer "$work/purged" -print -quit)" ]; then
  fail "left behind: /var/lib/font-reviser (root's last-run report)"
fi
while read -r path; do
  # Folders the package shares with others (/usr/bin ...) stay; its own are gone.
  if [ -d "$path" ]; then
    case $path in /usr/share/font-reviser*|/usr/share/doc/font-reviser) fail "left behind: $path" ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "left behind: $path"
  fi
done < "$work/files"
echo "deb_install_test: passed"
