#!/usr/bin/env bash
# An installed program, wherever it was installed: it reports its version, finds its page and
# release file from where it lies, serves the page headless and lists a scan root of real
# repositories. Usage: installed_test.sh path/to/tessary expected-version
set -uo pipefail
binary=${1:?usage: installed_test.sh path/to/tessary expected-version}
version=${2:?usage: installed_test.sh path/to/tessary expected-version}
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  "$@" || { echo "FAIL ($binary): $name" >&2; failures=$((failures + 1)); }
}

check "--version" test "$("$binary" --version)" = "Tessary $version"

# A scan root with one repository that has a commit and a change waiting.
root="$work/scan root"
mkdir -p "$root/alpha" "$work/home"
git -C "$root/alpha" init -q -b main
git -C "$root/alpha" -c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m first
echo change >"$root/alpha/new.txt"

HOME="$work/home" TESSARY_ROOT="$root" "$binary" --headless >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 200); do
  [ -s "$work/out" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
entry=$(head -n 1 "$work/out")
url=${entry%%/\?session=*}
check "serves on loopback (stderr: $(cat "$work/err"))" grep -qE '^http://127\.0\.0\.1:[0-9]+/\?session=[A-Za-z0-9_-]+$' <(echo "$entry")
# As a browser does: the printed address once, then the cookie it set.
jar="$work/cookies"
check "page shows the scan root" grep -qF "$root" <(curl -s -L -c "$jar" "$entry")
check "static files are served" test "$(curl -s -b "$jar" -o /dev/null -w '%{http_code}' "$url/static/app.js")" = 200
repos=$(curl -s -b "$jar" "$url/api/repos")
check "lists the repository ($repos)" grep -q '"name":"alpha"' <(echo "$repos")
check "sees its change ($repos)" grep -q '"untracked":1' <(echo "$repos")
release=$(curl -s -b "$jar" "$url/api/app-version")
check "release file found ($release)" grep -q "\"version\":\"$version\"" <(echo "$release")
kill -TERM "$pid"
wait "$pid"
check "SIGTERM exits 0" test $? -eq 0
pid=

# A window build finds its window library where it was installed: without a display the window
# fails for want of the display, not of the library.
program_dir=$(dirname "$binary")
if [ -e "$program_dir/libtessary-window.so" ] || [ -e "$program_dir/../lib/tessary/libtessary-window.so" ]; then
  mkdir -p "$work/window-home"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/window-home" timeout 20 "$binary" >/dev/null 2>"$work/window.err"
  check "the window library loads ($(cat "$work/window.err"))" grep -q "无法连接图形界面" "$work/window.err"
fi

echo "installed_test ($binary): $failures failed"
[ "$failures" -eq 0 ]
