#!/usr/bin/env bash
# The launcher, the AppStream metainfo, the polkit action and the manual pages, each judged
# by the tool the field judges it with: desktop-file-validate, appstreamcli validate --no-net,
# groff -ww -z (any warning fails), and xmllint-free XML parsing for the action.
# Usage: validate_files.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

desktop-file-validate "$src/packaging/org.veltrano.FontReviser.desktop" || fail "desktop-file-validate"
grep -qx 'Categories=Utility;' "$src/packaging/org.veltrano.FontReviser.desktop" || fail "Categories"
grep -qx 'Exec=font-reviser' "$src/packaging/org.veltrano.FontReviser.desktop" || fail "Exec"
grep -q '^Name=VELTRANOフォント' "$src/packaging/org.veltrano.FontReviser.desktop" || fail "Japanese Name"
grep -q '^Name\[en\]=' "$src/packaging/org.veltrano.FontReviser.desktop" || fail "English Name"

appstreamcli validate --no-net "$build/packaging/org.veltrano.FontReviser.metainfo.xml" || fail "appstreamcli validate"
grep -q '<screenshot type="default">' "$build/packaging/org.veltrano.FontReviser.metainfo.xml" || fail "screenshot"

for page in "$src"/packaging/man/*.[1-8]; do
  warnings=$(LC_ALL=C.UTF-8 groff -ww -z -man -Tutf8 "$page" 2>&1) || fail "groff $page"
  [ -z "$warnings" ] || fail "groff warns on $page: $warnings"
done

policy="$build/packaging/org.veltrano.font-reviser.revise-system-fonts.policy"
/usr/bin/python3 - "$policy" <<'PY' || fail "polkit action"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
action = root.find("action[@id='org.veltrano.font-reviser.revise-system-fonts']")
assert action is not None, "no action"
for key in ("allow_any", "allow_inactive", "allow_active"):
    assert action.find("defaults/" + key).text == "auth_admin_keep", key
path = action.find("annotate[@key='org.freedesktop.policykit.exec.path']").text
assert path.startswith("/") and path.endswith("/font-reviser-helper"), path
PY
exit $status
