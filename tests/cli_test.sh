#!/usr/bin/env bash
# The command line and start-up as a user meets them: options, the data directory, the headless
# service's first line and its stop on SIGTERM, and start-up failures that leave nothing behind.
set -uo pipefail
binary=${1:?usage: cli_test.sh path/to/tessary version}
version=${2:?usage: cli_test.sh path/to/tessary version}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
passes=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAIL: $name" >&2
    failures=$((failures + 1))
  fi
}

# Starts the headless service with a fresh HOME ($1); sets entry (its first line), url (the
# address without the secret), cookie (for curl -b) and pid.
start_headless() {
  local home=$1
  shift
  HOME="$home" "$@" "$binary" --headless >"$home.out" 2>"$home.err" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    [ -s "$home.out" ] && break
    sleep 0.05
  done
  entry=$(head -n 1 "$home.out")
  url=${entry%%/\?session=*}
  cookie="tessary_session=${entry##*\?session=}"
}

# Options.
check "--version" test "$("$binary" --version)" = "Tessary $version"
check "--help" grep -q -- "--headless" <("$binary" --help)
"$binary" --bogus >/dev/null 2>"$work/bogus.err"
check "unknown option fails" test $? -ne 0
check "unknown option is named" grep -q -- "--bogus" "$work/bogus.err"
"$binary" --window=webview >/dev/null 2>"$work/window-kind.err"
check "an unknown window kind fails" test $? -eq 2
check "... and is named" grep -q -F "无法识别的窗口类型：webview" "$work/window-kind.err"
"$binary" --window=browser --headless >/dev/null 2>"$work/window-headless.err"
check "a window with --headless fails" test $? -eq 2
check "... saying so" grep -q -F -- "--window 不能与 --headless 一起使用" "$work/window-headless.err"
check "--help names the browser window" grep -q -F -- "--window=browser" <("$binary" --help)

# The data directory is always the per-user folder, whatever TESSARY_DATA_DIR said before.
mkdir -p "$work/home1/dev" "$work/elsewhere"
start_headless "$work/home1" env TESSARY_DATA_DIR="$work/elsewhere" TESSARY_ROOT=
check "first line is the address with the secret" grep -qE '^http://127\.0\.0\.1:[0-9]+/\?session=[A-Za-z0-9_-]{43}$' <(echo "$entry")
check "log in ~/.tessary" test -f "$work/home1/.tessary/tessary.log"
check "nothing in the old TESSARY_DATA_DIR" test -z "$(ls -A "$work/elsewhere")"
port=${url##*:}
page=$(curl -s -b "$cookie" "$url/")
check "default scan root is ~/dev" grep -q "$work/home1/dev" <(echo "$page")
check "repository list answers" test "$(curl -s -b "$cookie" "$url/api/repos")" = '{"repos":[],"total":0,"git_total":0}'
# Without the secret nothing is answered; the printed address hands it over as a cookie the page
# can't read, and sends the browser on to the page without it in the address bar.
check "no cookie, no answer" test "$(curl -s -w ' %{http_code}' "$url/api/repos")" = '{"error":"请求来源无效"} 403'
check "wrong cookie, no answer" test "$(curl -s -o /dev/null -w '%{http_code}' -b "tessary_session=x${cookie#*=}" "$url/")" = 403
check "wrong secret in the address, no cookie" test -z "$(curl -s -D - -o /dev/null "$url/?session=nope" | grep -i '^set-cookie')"
entry_head=$(curl -s -D - -o /dev/null "$entry" | tr -d '\r')
check "the address redirects to the page" grep -qx 'HTTP/1.1 303 See Other' <(echo "$entry_head" | head -n 1)
check "... without the secret" grep -qix 'location: /' <(echo "$entry_head")
check "... and sets the cookie" grep -qix "set-cookie: $cookie; Path=/; HttpOnly; SameSite=Strict" <(echo "$entry_head")
# The bridge is served only to a browser window: the headless service has none of it.
check "no bridge endpoints without a browser window" test "$(curl -s -o /dev/null -w '%{http_code}' -b "$cookie" \
  -H 'Content-Type: application/json' -d '{"args":[]}' "$url/api/bridge/choose_directory")" = 404
check "no bridge script without a browser window" \
  test "$(curl -s -o /dev/null -w '%{http_code}' -b "$cookie" "$url/api/bridge/script.js")" = 404
check "the page loads no bridge script" test -z "$(grep -F '/api/bridge/' <(echo "$page"))"
check "no settings file written by loading" test ! -e "$work/home1/.tessary/.tessary-settings.json"
# The window's libraries are opened only when the window opens: the headless service, having
# served the page and the list, and --version never load GTK or WebKit.
check "the headless service maps no GTK or WebKit" \
  test -z "$(grep -E 'libwebkit|libgtk|libgdk-|libjavascriptcore|libtessary-window' "/proc/$pid/maps")"
check "--version loads no GTK or WebKit" \
  test -z "$(LD_DEBUG=files "$binary" --version 2>&1 >/dev/null | grep -E 'libwebkit|libgtk|libtessary-window')"
kill -TERM "$pid"
wait "$pid"
check "SIGTERM exits 0" test $? -eq 0
log=$(cat "$work/home1/.tessary/tessary.log")
check "start line" grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} INFO desktop: 本地服务已启动：127\.0\.0\.1:$port$" <(echo "$log")
check "stop line" grep -qE "INFO desktop: 本地服务已停止$" <(echo "$log")
check "the secret is never logged" test -z "$(grep -F "${cookie#*=}" "$work/home1/.tessary/tessary.log" "$work/home1.err")"

# The data is the user's alone: a fresh data directory and what start-up writes in it, and one
# an older version left open to other accounts, which start-up narrows; files written later too.
mode() { stat -c %a "$1"; }
check "fresh data directory is 0700" test "$(mode "$work/home1/.tessary")" = 700
check "fresh log is 0600" test "$(mode "$work/home1/.tessary/tessary.log")" = 600
check "device file is 0600" test "$(mode "$work/home1/.tessary/.tessary-device.json")" = 600
mkdir -p "$work/home11/.tessary" "$work/home11/dev"
chmod 755 "$work/home11/.tessary"
echo 'an older line' >"$work/home11/.tessary/tessary.log"
chmod 644 "$work/home11/.tessary/tessary.log"
start_headless "$work/home11"
check "open data directory narrowed to 0700" test "$(mode "$work/home11/.tessary")" = 700
check "existing log narrowed to 0600" test "$(mode "$work/home11/.tessary/tessary.log")" = 600
saved=$(curl -s -b "$cookie" -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' \
  -d "{\"scan_root\": \"$work/home11/dev\"}" "$url/api/config")
check "settings saved" test "$saved" = 200
check "settings file is 0600" test "$(mode "$work/home11/.tessary/.tessary-settings.json")" = 600
check "the home folder is left as it was" test "$(mode "$work/home11")" = "$(mode "$work/home1")"
kill -TERM "$pid"
wait "$pid"

# A broken project metadata file stops start-up before anything is served.
mkdir -p "$work/home2/.tessary"
echo '{"repositories": []}' >"$work/home2/.tessary/.tessary-projects.json"
HOME="$work/home2" timeout 20 "$binary" --headless >"$work/home2.out" 2>"$work/home2.err"
check "broken projects file fails" test $? -ne 0 -a $? -ne 124
check "nothing served" test ! -s "$work/home2.out"
check "message on standard error" grep -q "项目资料文件格式不正确" "$work/home2.err"
check "message in the log" grep -q "ERROR desktop: .*项目资料文件格式不正确" "$work/home2/.tessary/tessary.log"
check "projects file untouched" test "$(cat "$work/home2/.tessary/.tessary-projects.json")" = '{"repositories": []}'

# The device identity: made on the first start; a broken one stops start-up and stays as it was.
check "device file made on first start" grep -q '"device_id"' "$work/home1/.tessary/.tessary-device.json"
mkdir -p "$work/home8/.tessary"
echo '["not", "an", "object"]' >"$work/home8/.tessary/.tessary-device.json"
HOME="$work/home8" timeout 20 "$binary" --headless >"$work/home8.out" 2>"$work/home8.err"
status=$?
check "broken device file fails" test $status -ne 0 -a $status -ne 124
check "nothing served without a device" test ! -s "$work/home8.out"
check "device failure line" grep -q "^Tessary 启动失败：读取设备资料失败：设备资料格式不正确" "$work/home8.err"
check "device failure logged" grep -q "ERROR account_sync: 读取设备资料失败" "$work/home8/.tessary/tessary.log"
check "device file untouched" test "$(cat "$work/home8/.tessary/.tessary-device.json")" = '["not", "an", "object"]'

# The account service address comes from TESSARY_ACCOUNT_API_BASE: plain http only to this computer.
mkdir -p "$work/home9"
start_headless "$work/home9" env TESSARY_ACCOUNT_API_BASE=http://127.0.0.1:9/
login=$(curl -s -b "$cookie" -H 'Content-Type: application/json' -d '{}' "$url/api/account/login")
check "login to a closed loopback port" test "$login" = '{"error":"无法连接账号服务，请检查网络后重试。","code":"NETWORK_ERROR"}'
kill -TERM "$pid"
wait "$pid"
mkdir -p "$work/home10"
start_headless "$work/home10" env TESSARY_ACCOUNT_API_BASE=http://192.0.2.1
login=$(curl -s -b "$cookie" -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' -d '{}' "$url/api/account/login")
check "plain http to another host is refused" test "$login" = 400
kill -TERM "$pid"
wait "$pid"

# A broken data file whose bytes are not UTF-8: the JSON library quotes them in its message, and
# both the log and standard error still hold only UTF-8.
mkdir -p "$work/home7/.tessary"
printf '{"repositories": "\377\376"}' >"$work/home7/.tessary/.tessary-projects.json"
HOME="$work/home7" timeout 20 "$binary" --headless >/dev/null 2>"$work/home7.err"
check "undecodable data file fails" test $? -ne 0
check "its failure is in the log" grep -q "ERROR desktop: .*读取项目资料失败" "$work/home7/.tessary/tessary.log"
check "the log stays UTF-8" iconv -f UTF-8 -t UTF-8 "$work/home7/.tessary/tessary.log" -o /dev/null
check "standard error stays UTF-8" iconv -f UTF-8 -t UTF-8 "$work/home7.err" -o /dev/null
check "the start-up failure line names the cause" grep -q "^Tessary 启动失败：读取项目资料失败" "$work/home7.err"

# A stop signal at any moment after start stops the service in order, also right after the address
# line, before the server thread has started serving. A fifo hands over the line the moment it is
# written.
for try in $(seq 10); do
  home="$work/stop$try"
  mkdir -p "$home"
  mkfifo "$home.fifo"
  HOME="$home" "$binary" --headless >"$home.fifo" 2>"$home.err" &
  pid=$!
  pids+=("$pid")
  read -r line <"$home.fifo"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  check "SIGTERM right after the address line exits 0 (try $try, status $status)" test "$status" -eq 0
  check "and logs the stop line (try $try)" grep -q "INFO desktop: 本地服务已停止$" "$home/.tessary/tessary.log"
done

# A stop while git is fetching from a remote that never answers: git runs in a session of its own,
# so the program must end it. The remote's upload-pack notes its session and sleeps.
home="$work/slowfetch"
mkdir -p "$home/dev"
git init -q --bare "$home/remote.git"
git init -q "$home/dev/app"
git -C "$home/dev/app" remote add origin "$home/remote.git"
cat >"$home/slow-upload-pack" <<'SCRIPT'
#!/bin/sh
ps -o sid= -p $$ | tr -d ' ' >"$(dirname "$0")/fetch.sid"
sleep 60
SCRIPT
chmod +x "$home/slow-upload-pack"
git -C "$home/dev/app" config remote.origin.uploadpack "$home/slow-upload-pack"
start_headless "$home" env TESSARY_ROOT="$home/dev"
curl -s -b "$cookie" -o /dev/null -H 'Content-Type: application/json' -d '{}' "$url/api/fetch-all"
for _ in $(seq 200); do
  [ -s "$home/fetch.sid" ] && break
  sleep 0.05
done
sid=$(cat "$home/fetch.sid" 2>/dev/null)
check "the slow fetch started" test -n "$sid"
kill -TERM "$pid"
# Bounded so that a program waiting on its git shows as a failure rather than a hang.
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
check "SIGTERM during a slow fetch ends the program" test -z "$(ps -o pid= -p "$pid" | grep -v Z)"
wait "$pid"
check "and it exits 0" test $? -eq 0
# Zombies are ended processes that their new parent has not collected yet.
left=$(ps -o stat=,pid=,cmd= -s "${sid:-0}" | grep -v '^Z')
check "no git of it is left" test -z "$left"
[ -n "$sid" ] && pkill -KILL -s "$sid" 2>/dev/null

# A port in use.
mkdir -p "$work/home3" "$work/home4"
start_headless "$work/home3"
busy=${url##*:}
HOME="$work/home4" timeout 20 "$binary" --headless --port "$busy" >"$work/home4.out" 2>"$work/home4.err"
check "port in use fails" test $? -ne 0
check "port in use is explained" grep -q "本地服务无法启动" "$work/home4.err"
kill -TERM "$pid"
wait "$pid" 2>/dev/null

# A data directory that can't be created.
touch "$work/home5"
HOME="$work/home5" timeout 20 "$binary" --headless >/dev/null 2>"$work/home5.err"
check "data directory failure" test $? -ne 0
check "data directory failure is explained" grep -q "无法创建数据目录" "$work/home5.err"

# No display for the window: the service is stopped again and the cause is named.
mkdir -p "$work/home6"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home6" timeout 20 "$binary" >/dev/null 2>"$work/home6.err"
check "window without a display fails" test $? -eq 1
check "window failure names the cause" grep -q "桌面窗口无法打开：" "$work/home6.err"
check "window failure is logged" grep -q "ERROR desktop: 桌面应用启动失败" "$work/home6/.tessary/tessary.log"
check "server stopped after the window failed" grep -q "INFO desktop: 本地服务已停止" "$work/home6/.tessary/tessary.log"

# A window build whose window library is missing says so, in the same way and with the same status.
if [ -e "$(dirname "$binary")/libtessary-window.so" ]; then
  mkdir -p "$work/no-window"
  cp "$binary" "$work/no-window/"
  for item in templates static release.json certs; do
    [ -e "$(dirname "$binary")/$item" ] && ln -s "$(dirname "$binary")/$item" "$work/no-window/$item"
  done
  HOME="$work/home-no-window" timeout 20 "$work/no-window/$(basename "$binary")" >/dev/null 2>"$work/home-no-window.err"
  check "window without its library fails" test $? -eq 1
  check "the missing library is named" grep -q "桌面窗口无法打开：找不到窗口组件 libtessary-window.so" "$work/home-no-window.err"
  check "... and logged" grep -q "ERROR desktop: 桌面应用启动失败" "$work/home-no-window/.tessary/tessary.log"
fi

echo "cli: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
