#!/usr/bin/env bash
# check_packaging.sh BUILD CMAKE CPACK
#
# Installs BUILD into a temporary prefix and checks that it holds the programs (with their
# manual pages when help2man is there to make them), the desktop entry, the Paradox table type,
# the icon at every theme size and the AppStream file, that the desktop's validators accept them
# and that they name each other consistently, and that the installed program writes a user's
# first alias configuration. Then builds the Debian package and checks its file list, its
# fields (dependencies found and named, homepage, the changelog's version) and that lintian
# finds no error in it; its warnings are shown.
set -euo pipefail

build=$1 cmake=$2 cpack=$3
id=org.orvane.Orvane
programs=(orvane orvane-dump orvane-check orvane-edit orvane-export)
sizes=(16 22 24 32 48 64 128 256)

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for tool in desktop-file-validate appstreamcli update-mime-database dpkg-deb dpkg-shlibdeps file lintian; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool fehlt (tools/setup.sh installiert es)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files every install holds, relative to the prefix.
expected=()
for p in "${programs[@]}"; do expected+=("bin/$p"); done
if command -v help2man >/dev/null; then
  for p in "${programs[@]}"; do expected+=("share/man/man1/$p.1.gz"); done
fi
expected+=(share/applications/$id.desktop share/metainfo/$id.metainfo.xml share/mime/packages/$id.xml)
expected+=(share/doc/orvane/copyright share/doc/orvane/changelog.gz)
for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/$id.png"); done

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in "${expected[@]}"; do
  [ -e "$prefix/$f" ] || fail "$f nicht installiert"
done
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p nicht ausführbar"
done
for s in "${sizes[@]}"; do
  icon=$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png
  [ -e "$icon" ] && { file -b "$icon" | grep -q "^PNG image data, $s x $s, 8-bit/color RGBA" || fail "$icon: $(file -b "$icon")"; }
done

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
mime=$prefix/share/mime/packages/$id.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# The entry starts an installed program with the file, shows the installed icon, and offers
# itself for the type that the type definition gives to *.db; the AppStream file launches it.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$prefix/bin/${exec_line%% *}" ] && [[ $exec_line == *" %f" ]] || fail "Exec=$exec_line"
[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "Icon= nennt nicht $id"
mime_type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$desktop")
grep -q "<mime-type type=\"$mime_type\">" "$mime" || fail "MimeType=$mime_type nicht in $mime"
grep -q '<glob pattern="\*\.db"' "$mime" || fail "$mime: kein *.db"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "launchable nennt nicht $id.desktop"
update-mime-database "$prefix/share/mime" 2>"$work/mime.log" || { cat "$work/mime.log" >&2; fail "update-mime-database"; }
grep -qx "[0-9]*:$mime_type:\*\.db" "$prefix/share/mime/globs2" || fail "globs2 ordnet *.db nicht $mime_type zu"

# The installed program's first start writes the user's alias file with the alias HOME; it is
# stopped once the file is there.
home=$work/home
mkdir -p "$home"
env -u ORVANE_ENGINE_CONFIG -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$prefix/bin/orvane" >"$work/first.log" 2>&1 &
first=$!
config=$home/.config/orvane/engine.ini
for _ in $(seq 600); do
  [ -s "$config" ] && grep -q '^PATH=' "$config" && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
kill "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
if [ -f "$config" ]; then
  grep -qx '\[HOME\]' "$config" && grep -qxF "PATH=$home" "$config" || fail "$config: $(cat "$config")"
else
  fail "der erste Start schrieb kein $config: $(cat "$work/first.log")"
fi

# The package holds the same files under /usr, and its dependencies came from the scan.
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -e "${debs[0]}" ] || { echo "FAIL: kein .deb gebaut" >&2; exit 1; }
listing=$(dpkg-deb -c "${debs[0]}" | awk '{print $6}')
for f in "${expected[@]}"; do
  grep -qx "\./usr/$f" <<<"$listing" || fail "./usr/$f nicht im Paket"
done
depends=$(dpkg-deb -f "${debs[0]}" Depends)
# qt6-qpa-plugins brings the window system's Qt plugin, which no library links.
for lib in libc6 libstdc++6 libqt6widgets6 libsqlite3-0 qt6-qpa-plugins; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends ohne $lib: $depends"
done
homepage=$(dpkg-deb -f "${debs[0]}" Homepage)
[[ $homepage == https://* ]] || fail "Homepage: $homepage"
version=$(dpkg-deb -f "${debs[0]}" Version)
dpkg-deb -x "${debs[0]}" "$work/unpacked"
latest=$(zcat "$work/unpacked/usr/share/doc/orvane/changelog.gz" | sed -n 1p)
[[ $latest == "orvane ($version) "* ]] || fail "changelog.gz beginnt mit $latest, nicht mit Version $version"
lintian --tag-display-limit 0 "${debs[0]}" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -q '^E: ' "$work/lintian.log" || fail "lintian meldet Fehler"

[ "$failures" -eq 0 ] || exit 1
echo "packaging: ${#expected[@]} Dateien installiert und im Paket, Depends: $depends"
