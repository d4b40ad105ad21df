#!/usr/bin/env bash
# The Windows browser window's start and end under wine, with a stand-in browser registered as
# Edge under App Paths (quoted, in a folder with a blank, as installers write it): the browser gets
# the app-mode command line, byte for byte; its end with status 0 is the window closed, any other
# status a failure; a stop request ends it; and when the program dies, its job ends the browser.
#
#   tests/windows/browser_window_test.sh path/to/browser_window_probe.exe path/to/fake_browser.exe
#
# Runs in the caller's WINEPREFIX (scripts/test-windows makes one), which it changes: the stand-in
# is copied to C:\fake browser\ and registered for the current user.
set -euo pipefail

probe=$(readlink -f "${1:?usage: browser_window_test.sh probe.exe fake_browser.exe}")
fake=$(readlink -f "${2:?usage: browser_window_test.sh probe.exe fake_browser.exe}")
export LC_ALL=C.UTF-8 WINEDEBUG=-all
: "${WINEPREFIX:?set WINEPREFIX: the test runs in the wine prefix of its caller}"

fail() {
  echo "browser_window_test (windows): FAIL: $*" >&2
  exit 1
}
expect_equal() {
  if [ "$2" != "$3" ]; then fail "$1: expected [$3], got [$2]"; fi
  echo "ok: $1"
}

drive_c="$WINEPREFIX/drive_c"
mkdir -p "$drive_c/fake browser"
cp "$fake" "$drive_c/fake browser/msedge-stand-in.exe"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe' /ve \
  /d '"C:\fake browser\msedge-stand-in.exe"' /f > /dev/null 2>&1 < /dev/null \
  || fail "could not register the stand-in"
record="$drive_c/record.txt"
export TESSARY_FAKE_BROWSER_RECORD='C:\record.txt'

stand_ins_running() {
  ps -eo args | grep -c '[m]sedge-stand-in.exe' || true
}

rm -f "$record"
expect_equal "a browser that ends with 0 is the window closed" \
  "$(TESSARY_FAKE_BROWSER_EXIT=0 timeout 60 wine "$probe" < /dev/null)" "returned"
expect_equal "the browser gets the app-mode command line" "$(cat "$record")" \
  '"C:\fake browser\msedge-stand-in.exe" --app=http://127.0.0.1:9/?session=probe "--user-data-dir=C:\profile folder\浏览器" --window-size=1280,820 --no-first-run --no-default-browser-check --disable-sync --disable-component-update --disable-default-apps --disable-features=Translate,MediaRouter --password-store=basic'

expect_equal "a browser that fails is a failure" \
  "$(TESSARY_FAKE_BROWSER_EXIT=3 timeout 60 wine "$probe" < /dev/null)" "failed 浏览器异常退出（状态 3）"

expect_equal "a stop request ends the browser" "$(timeout 60 wine "$probe" stop < /dev/null)" "returned"
sleep 1
expect_equal "... and nothing of it is left" "$(stand_ins_running)" "0"

# The program killed outright: its handle to the job closes with it, and the job ends the browser.
rm -f "$record"
wine "$probe" > /dev/null 2>&1 < /dev/null &
probe_pid=$!
for i in $(seq 1 150); do
  [ -s "$record" ] && break
  sleep 0.2
done
[ -s "$record" ] || fail "the stand-in never started"
expect_equal "the browser runs while the program does" "$(stand_ins_running)" "1"
kill -KILL "$probe_pid"
wait "$probe_pid" 2> /dev/null || true
for i in $(seq 1 50); do
  [ "$(stand_ins_running)" = 0 ] && break
  sleep 0.2
done
expect_equal "the program's end ends the browser" "$(stand_ins_running)" "0"

echo "browser_window_test (windows): all passed"
