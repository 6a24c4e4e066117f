#!/usr/bin/env bash
# `cmake --install` with DESTDIR lays out the standard tree below DESTDIR/PREFIX, and the
# programs find their Resources in it: font-reviser's lookup (bin/ -> share/font-reviser/
# Resources) and the helper's, which answers a path (instead of refusing every one for want of
# diff files) only when it found and trusted them.
# Usage: install_tree_test.sh BUILD_DIR DESTDIR PREFIX
set -euo pipefail
build=$1
destdir=$2
prefix=$3
rm -rf "$destdir"
DESTDIR="$destdir" cmake --install "$build" --prefix "$prefix" > /dev/null
root="$destdir$prefix"
status=0
for f in bin/font-reviser bin/font-diff libexec/font-reviser-helper \
         share/font-reviser/Resources/VT-KoruminaTQzw5-Reg.pa share/font-reviser/Resources/VT-KoruminaTQzw5-Med.pa \
         share/font-reviser/Resources/VT-KoruminaTQzw5-DeB.pa share/font-reviser/Resources/VT-KoruminaTQzw5-Bol.pa \
         share/applications/org.veltrano.FontReviser.desktop share/icons/hicolor/scalable/apps/font-reviser.svg \
         share/metainfo/org.veltrano.FontReviser.metainfo.xml share/man/man1/font-reviser.1.gz \
         share/man/man1/font-diff.1.gz share/man/man8/font-reviser-helper.8.gz \
         share/polkit-1/actions/org.veltrano.font-reviser.revise-system-fonts.policy \
         share/doc/font-reviser/copyright share/doc/font-reviser/changelog.gz; do
  [ -f "$root/$f" ] || { echo "FAIL: $root/$f is not installed" >&2; status=1; }
done
# A manifest beside a diff in the build's Resources is installed beside it too.
for sums in "$build"/app/Resources/*.pa.sums; do
  [ -e "$sums" ] || continue
  [ -f "$root/share/font-reviser/Resources/$(basename "$sums")" ] || { echo "FAIL: $(basename "$sums") not installed" >&2; status=1; }
done
answer=$(printf 'relative.otf\n' | "$root/libexec/font-reviser-helper") || true
case $answer in
  "10 UPDATE_ERR_ACCESS: relative.otf: not an absolute path") ;;
  *) echo "FAIL: the installed helper did not take its installed Resources: $answer" >&2; status=1 ;;
esac
# The metainfo against the launcher and the icon it names, as software centres pair them.
if [ "$prefix" = /usr ]; then
  appstreamcli validate-tree --no-net "$destdir" > "$destdir/validate-tree.log" 2>&1 ||
    { cat "$destdir/validate-tree.log" >&2; echo "FAIL: appstreamcli validate-tree" >&2; status=1; }
fi
"$root/bin/font-reviser" --help > /dev/null || { echo "FAIL: font-reviser --help" >&2; status=1; }
"$root/bin/font-diff" --help > /dev/null || { echo "FAIL: font-diff --help" >&2; status=1; }
exit $status
