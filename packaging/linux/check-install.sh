#!/usr/bin/env bash
# Validates the desktop entry and the AppStream metainfo, installs the build into a scratch
# prefix and checks that every file landed where desktops look for it.
# Usage: check-install.sh <cmake> <build dir> <packaging dir>
set -euo pipefail
cmake=$1 build=$2 here=$3
id=com.zuvo.softphone

fail() { echo "check-install: $*" >&2; exit 1; }

desktop-file-validate "$here/$id.desktop"
appstreamcli validate --no-net --pedantic "$here/$id.metainfo.xml"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/zuvo" ] || fail "bin/zuvo is not installed"
# The program loads its SIP engine from lib*/zuvo/ beside its own bin/ folder.
module=$(cd "$prefix" && find . -path './lib*/zuvo/zuvo-sip-engine.so' -type f)
[ -n "$module" ] || fail "the SIP engine module is not installed under lib*/zuvo/"
nm -D --defined-only "$prefix/$module" | grep -q ' zuvo_engine_factory$' || fail "$module exports no engine factory"
entry="$prefix/share/applications/$id.desktop"
[ -f "$entry" ] || fail "the desktop entry is not installed"
desktop-file-validate "$entry"
grep -qx "Exec=zuvo" "$entry" || fail "the desktop entry does not start bin/zuvo"
grep -qx "Icon=$id" "$entry" || fail "the desktop entry does not name the installed icon"
grep -qx "Categories=Network;Telephony;InstantMessaging;" "$entry" || fail "the desktop entry's categories are not a softphone's"
[ -f "$prefix/share/metainfo/$id.metainfo.xml" ] || fail "the metainfo is not installed"

for size in 32 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  got=$(identify -format '%wx%h' "$png")
  [ "$got" = "${size}x${size}" ] || fail "$png is $got"
done
svg="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
[ -f "$svg" ] || fail "no scalable icon"
grep -q "<svg" "$svg" || fail "$svg is not an SVG"

# Nothing beyond these six places.
unexpected=$(cd "$prefix" && find . -type f | grep -v -e '^./bin/zuvo$' -e "^${module//./\\.}\$" -e '^./share/applications/' \
  -e '^./share/metainfo/' -e '^./share/icons/hicolor/' || true)
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
echo "check-install: the desktop files validate and install under $prefix"
