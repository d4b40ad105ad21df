#!/usr/bin/env bash
# The program finds its resources the same way from the build tree and from `cmake --install`
# under any prefix, and without them names the folders it looked in and exits non-zero.
# Usage: install_layout_test.sh build-dir expected-version
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: install_layout_test.sh build-dir expected-version}
version=${2:?usage: install_layout_test.sh build-dir expected-version}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local name=$1
  shift
  "$@" || { echo "FAIL: $name" >&2; failures=$((failures + 1)); }
}

check "build tree" bash "$here/installed_test.sh" "$build/tessary" "$version"

prefix="$work/some prefix/opt"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install ($(tail -n 3 "$work/install.log"))" test -x "$prefix/bin/tessary"
for file in share/tessary/templates/index.html share/tessary/static/app.js share/tessary/release.json \
    share/tessary/certs/ca-bundle.pem share/tessary/static/icon.ico share/applications/tessary.desktop \
    share/metainfo/example.corvane.tessary.metainfo.xml share/icons/hicolor/scalable/apps/tessary.svg \
    share/icons/hicolor/48x48/apps/tessary.png share/icons/hicolor/256x256/apps/tessary.png; do
  check "installs $file" test -s "$prefix/$file"
done
# The window's icon on Windows, packed by the build from the drawn PNGs: one image per size.
icon_sizes=$(icotool --list "$prefix/share/tessary/static/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 .*/\1/p' | tr '\n' ' ')
check "static/icon.ico holds 16, 32, 48 and 256 pixels ($icon_sizes)" test "$icon_sizes" = "16 32 48 256 "
# A window build's window library, in the package's own library folder, where the program opens it.
if [ -e "$build/libtessary-window.so" ]; then
  check "installs lib/tessary/libtessary-window.so" test -s "$prefix/lib/tessary/libtessary-window.so"
fi
check "installed under a prefix" bash "$here/installed_test.sh" "$prefix/bin/tessary" "$version"

# The resource folder gone: the program says where it looked and stops before serving.
rm -rf "$prefix/share/tessary"
mkdir -p "$work/home"
HOME="$work/home" timeout 20 "$prefix/bin/tessary" --headless >"$work/out" 2>"$work/err"
status=$?
check "without resources it fails (status $status)" test "$status" -ne 0 -a "$status" -ne 124
check "nothing served" test ! -s "$work/out"
check "names the folder it looked in ($(cat "$work/err"))" grep -qF "找不到资源文件夹：$prefix/share/tessary" "$work/err"

echo "install_layout: $failures failed"
[ "$failures" -eq 0 ]
