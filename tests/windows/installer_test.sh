#!/usr/bin/env bash
# The Windows installer under wine, as a user meets it: installed silently for the machine over
# an earlier version, the installed program answers --version and serves the page headless from
# where it was installed, its Start-menu entry and Add/Remove Programs entry exist, and the silent
# uninstall removes all of that again while the user's data directory (%APPDATA%\Tessary) stays.
# The earlier version is made here from the same files plus one that the current version no
# longer has, which the update must remove.
# Runs in the caller's WINEPREFIX (scripts/test-windows: build-windows/wineprefix, with its
# wineserver running). Prints how long each step took.
# Usage: installer_test.sh build-windows expected-version
#   (after scripts/package --windows: the installer BUILD/Tessary-<version>-setup.exe, its files
#   BUILD/installer/files, the build's BUILD/static/icon.ico; and the client that asks the
#   service as a browser on the same machine would, BUILD/tests/windows/loopback_get.exe)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: installer_test.sh build-windows expected-version}
version=${2:?usage: installer_test.sh build-windows expected-version}
setup=$build/Tessary-$version-setup.exe
client=$build/tests/windows/loopback_get.exe
[ -f "$setup" ] || { echo "installer_test: no installer $setup (scripts/package --windows makes it)" >&2; exit 1; }
[ -f "$client" ] || { echo "installer_test: no $client (target loopback_get)" >&2; exit 1; }
: "${WINEPREFIX:?the wine prefix to install into}"
export WINEDEBUG=-all
# The Start-menu entry must stay inside the prefix, never reach this machine's desktop menus; and
# nothing is shown: the installer and the uninstaller run silently.
export WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
# Wine turns the Unix arguments into UTF-16 by the locale: the Chinese folder below needs UTF-8.
export LC_ALL=C.UTF-8
# Only what was installed: no folder of the build machine on the program's Windows PATH, so a
# DLL missing from the installation cannot be found elsewhere.
unset WINEPATH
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
  "$@" || { echo "FAIL (installer): $name" >&2; failures=$((failures + 1)); }
}
timings=()
timed() {  # timed NAME COMMAND...: runs it, notes its time, returns its status
  local name=$1 start=$EPOCHREALTIME status
  shift
  "$@"
  status=$?
  timings+=("$name $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s")
  return $status
}
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessary'
program_files=$(unix_path 'C:\Program Files')
install_dir=$program_files/Tessary
installed_exe='C:\Program Files\Tessary\tessary.exe'
shortcut=$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/Tessary.lnk
appdata=$(unix_path "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")
data_dir=$appdata/Tessary
[ -d "$appdata" ] || { echo "installer_test: no APPDATA folder in $WINEPREFIX ('$appdata')" >&2; exit 1; }

chosen_folder='C:\安装测试\Tessary'

# What an interrupted earlier run left behind would make the checks below pass for it.
if [ -e "$install_dir" ] || wine reg query "$uninstall_key" >/dev/null 2>&1; then
  rm -rf "$install_dir" "$shortcut" "$(unix_path "${chosen_folder%\\*}")"
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1
fi

registry_value() {  # registry_value NAME: from the Add/Remove Programs entry
  wine reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

# An earlier version, installed fresh.
older_version=0.0.0
[ "$version" != "$older_version" ] || older_version=0.0.1
cp -r "$build/installer/files" "$work/older"
echo "// only in the earlier version" >"$work/older/static/retired.js"
timed "making the earlier installer" "$here/../../dist/windows/make-installer" "$work/older" "$older_version" \
  "$work/Tessary-$older_version-setup.exe" >/dev/null
timed "installing the earlier version" wine "$work/Tessary-$older_version-setup.exe" /S
check "the earlier installer exits 0 ($?)" test $? -eq 0
check "the earlier version's own file is installed" test -s "$install_dir/static/retired.js"
check "the earlier version is registered" test "$(registry_value DisplayVersion)" = "$older_version"

# The current version over it.
timed "installing over it" wine "$setup" /S
check "the installer exits 0 ($?)" test $? -eq 0
check "the file only the earlier version had is gone" test ! -e "$install_dir/static/retired.js"
for file in tessary.exe uninstall.exe templates/index.html static/app.js static/icon.ico release.json \
    certs/ca-bundle.pem; do
  check "installs $file" test -s "$install_dir/$file"
done
check "the installed icon is the build's" cmp -s "$install_dir/static/icon.ico" "$build/static/icon.ico"
# The program carries it too, as its resource (wrestool rebuilds the file with padding at its end).
wrestool -x --type=14 "$install_dir/tessary.exe" >"$work/exe-icon.ico" 2>/dev/null
check "tessary.exe carries the icon" \
  cmp -s -n "$(stat -c %s "$build/static/icon.ico")" "$work/exe-icon.ico" "$build/static/icon.ico"
check "a Start-menu entry" test -s "$shortcut"
# A shell link keeps the target's path as 8-bit text and the icon's as UTF-16.
link_text=$(strings -a "$shortcut"; strings -a -el "$shortcut")
check "the Start-menu entry starts the installed program" grep -qxF "$installed_exe" <<<"$link_text"
check "the Start-menu entry has the icon" grep -qF 'C:\Program Files\Tessary\static\icon.ico' <<<"$link_text"
check "Add/Remove Programs: name" test "$(registry_value DisplayName)" = Tessary
check "Add/Remove Programs: version" test "$(registry_value DisplayVersion)" = "$version"
check "Add/Remove Programs: uninstaller" test "$(registry_value UninstallString)" = '"C:\Program Files\Tessary\uninstall.exe"'
check "Add/Remove Programs: silent uninstaller" test "$(registry_value QuietUninstallString)" = '"C:\Program Files\Tessary\uninstall.exe" /S'

# The installed program: its version, byte for byte, as a file receives it (no carriage return).
timed "tessary.exe --version" wine "$installed_exe" --version >"$work/version" 2>"$work/version.err"
check "--version exits 0 ($(cat "$work/version.err"))" test $? -eq 0
check "--version prints 'Tessary $version' ($(od -c "$work/version" | head -n 2))" \
  cmp -s "$work/version" <(printf 'Tessary %s\n' "$version")

# Headless, from the installation folder: the address first, then the page and the release file.
mkdir -p "$work/scan root"
start_headless() {  # start_headless C:\...\tessary.exe: its process in $pid, its address in $entry
  local start=$EPOCHREALTIME
  rm -f "$work/out" "$work/err"
  TESSARY_ROOT=$(winepath -w "$work/scan root" | tr -d '\r') wine "$1" --headless >"$work/out" 2>"$work/err" &
  pid=$!
  for _ in $(seq 600); do
    [ -s "$work/out" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  timings+=("headless start $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s")
  entry=$(head -n 1 "$work/out" | tr -d '\r')
  url=${entry%%/\?session=*}
  port=${url##*:}
  secret=${entry##*session=}
  check "--headless prints its address (stdout: $(head -c 200 "$work/out"); stderr: $(head -c 400 "$work/err"))" \
    grep -qE '^http://127\.0\.0\.1:[0-9]+/\?session=[A-Za-z0-9_-]+$' <<<"$entry"
}
# Ctrl+C, as a console stop: wine turns SIGINT into CTRL_C_EVENT.
stop_headless() {
  kill -INT "$pid" 2>/dev/null
  wait "$pid"
  check "Ctrl+C ends --headless with status 0 ($?)" test $? -eq 0
  pid=
}
# Asked from a Windows process: the service answers only processes of its own user, which under
# wine a Linux client is not known to be.
get() {  # get PATH: the status in $status, the body in $work/body
  wine "$client" "$port" "$1" "$secret" >"$work/reply" 2>"$work/reply.err"
  status=$(head -n 1 "$work/reply")
  tail -n +2 "$work/reply" >"$work/body"
}
start_headless "$installed_exe"
get /
check "GET / answers the page (HTTP $status $(head -c 200 "$work/body") $(cat "$work/reply.err"))" test "$status" = 200
# The service writes Windows paths with "/" between the parts.
check "the page shows the scan root" grep -qF "$(winepath -w "$work/scan root" | tr -d '\r' | tr '\\' /)" "$work/body"
get /api/app-version
check "GET /api/app-version reads the installed release file (HTTP $status $(head -c 200 "$work/body"))" \
  grep -qF "\"version\":\"$version\"" "$work/body"
get /static/icon.ico
check "the icon is served (HTTP $status)" cmp -s "$work/body" "$install_dir/static/icon.ico"
linux_status=$(curl -s -o /dev/null -w '%{http_code}' -b "tessary_session=$secret" "$url/api/app-version")
echo "installer_test: a Linux client (curl) asking the same gets HTTP $linux_status"
# While it runs, neither the installer nor the uninstaller may begin: they stop, changing nothing.
timed "installing while it runs" wine "$setup" /S
check "the installer stops while the program runs (status $?)" test $? -eq 3
# Run in place (_?=), so that its end is awaited.
timed "uninstalling while it runs" wine 'C:\Program Files\Tessary\uninstall.exe' /S '_?=C:\Program Files\Tessary'
for file in tessary.exe uninstall.exe templates/index.html static/icon.ico; do
  check "$file is still installed" test -s "$install_dir/$file"
done
check "still registered" test "$(registry_value DisplayVersion)" = "$version"
check "the Start-menu entry is still there" test -s "$shortcut"
get /api/app-version
check "the program still serves its release file (HTTP $status)" grep -qF "\"version\":\"$version\"" "$work/body"
stop_headless
check "this run's log lines are in %APPDATA%\\Tessary\\tessary.log" \
  grep -qF "本地服务已启动：127.0.0.1:$port" "$data_dir/tessary.log"

# Uninstall. The uninstaller copies itself elsewhere and returns at once: what counts is the
# installation gone, which is awaited.
uninstall() {  # uninstall C:\...\Tessary: the silent uninstall, until the folder and the entry are gone
  local folder start=$EPOCHREALTIME
  folder=$(unix_path "$1")
  wine "$1\uninstall.exe" /S
  check "the uninstaller exits 0 ($?)" test $? -eq 0
  for _ in $(seq 600); do
    if [ ! -e "$folder" ] && ! wine reg query "$uninstall_key" >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  timings+=("uninstall $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s")
  check "the installation folder is gone ($(find "$folder" 2>/dev/null | head -n 5 | tr '\n' ' '))" test ! -e "$folder"
  check "the Add/Remove Programs entry is gone" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
}
marker="kept across the uninstall $RANDOM$RANDOM"
mkdir -p "$data_dir"
printf '%s' "$marker" >"$data_dir/keep-me.json"
uninstall 'C:\Program Files\Tessary'
check "the Start-menu entry is gone" test ! -e "$shortcut"
check "the user's data stays" test "$(cat "$data_dir/keep-me.json" 2>/dev/null)" = "$marker"
check "the log stays" test -s "$data_dir/tessary.log"
rm -f "$data_dir/keep-me.json"

# A folder of the user's choosing, with a Chinese name: the installer writes it, the program finds
# its resources there. (/D= comes last and unquoted, which wine does only for a name without blanks.)
timed "installing into $chosen_folder" wine "$setup" /S "/D=$chosen_folder"
check "the installer exits 0 ($?)" test $? -eq 0
check "installs into $chosen_folder" test -s "$(unix_path "$chosen_folder")/templates/index.html"
start_headless "$chosen_folder\tessary.exe"
get /api/app-version
check "from $chosen_folder, GET /api/app-version reads the release file (HTTP $status $(head -c 200 "$work/body"))" \
  grep -qF "\"version\":\"$version\"" "$work/body"
stop_headless
uninstall "$chosen_folder"
rm -rf "$(unix_path "${chosen_folder%\\*}")"

echo "installer_test: $(IFS=,; echo "${timings[*]}" | sed 's/,/, /g')"
echo "installer_test: $failures failed"
[ "$failures" -eq 0 ]
