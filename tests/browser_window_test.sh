#!/usr/bin/env bash
# `tessary --window=browser` on a virtual display, three times.
#
# First: the program starts Chromium in app mode on its own address with its own profile; the
# real page, shown there, reaches the bridge through the service (it reports its list); the
# bridge's script, run in Node against the service as the page runs it, gets its answers: an
# address on another host refused, the authorization page and a repository's folder handed to a
# fake system browser, the folder picker answered. Closing the browser ends the program with
# status 0, the service stopped.
# Second: SIGTERM to the program ends the browser and the program (status 0).
# Third: a browser that dies (SIGKILL) ends the program with a failure status and says why.
#
#   tests/browser_window_test.sh path/to/tessary [website-host]
#
# Needs chromium, node, dbus-run-session and xvfb-run (xdotool only where zenity is installed).
set -euo pipefail

for variable in $(compgen -e); do
  case "$variable" in LANG | LANGUAGE | LC_*) unset "$variable" ;; esac
done
export LC_ALL=C.UTF-8

binary=$(readlink -f "${1:?usage: browser_window_test.sh path/to/tessary [website-host]}")
host=${2:-www.corvane.example}

if [ -z "${TESSARY_BROWSER_WINDOW_INSIDE:-}" ]; then
  export TESSARY_BROWSER_WINDOW_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$binary" "$host"
fi

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  local pid
  for pid in $(pgrep -f -- "--user-data-dir=$work/home/.tessary/browser-profile" || true); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "browser_window_test: FAIL: $*" >&2
  echo "--- addresses the fake browser received:" >&2
  cat "$work/opened.txt" >&2 2>/dev/null || true
  echo "--- tessary output:" >&2
  cat "$work/tessary.out" >&2 2>/dev/null || true
  echo "--- tessary.log:" >&2
  cat "$HOME/.tessary/tessary.log" >&2 2>/dev/null || true
  exit 1
}

expect_equal() {
  if [ "$2" != "$3" ]; then fail "$1: expected [$3], got [$2]"; fi
  echo "ok: $1"
}

export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime" TESSARY_ROOT="$work/projects"
export TESSARY_TEST_REPORT_RENDERED=1
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TESSARY_ROOT"
chmod 700 "$XDG_RUNTIME_DIR"
log="$HOME/.tessary/tessary.log"

# One repository under the scan root.
plain="$TESSARY_ROOT/plain"
git init -q "$plain"
git -C "$plain" -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m first

# A fake default browser and file manager for xdg-open, found through the XDG folders of the home.
cat > "$work/fake-browser" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >> "$work/opened.txt"
EOF
chmod +x "$work/fake-browser"
cat > "$XDG_DATA_HOME/applications/fake-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Fake Browser
Exec=$work/fake-browser %u
NoDisplay=true
EOF
printf '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\ninode/directory=fake-browser.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"
: > "$work/opened.txt"

start_program() {
  : > "$work/tessary.out"
  rm -f "$log"
  "$binary" --window=browser > "$work/tessary.out" 2>&1 &
  app_pid=$!
}

wait_for_log() {
  local i
  for i in $(seq 1 600); do
    if grep -q -F -- "$1" "$log" 2>/dev/null; then return 0; fi
    if ! kill -0 "$app_pid" 2>/dev/null; then fail "the program ended while waiting for: $1"; fi
    sleep 0.1
  done
  fail "not in the log within a minute: $1"
}

wait_for_file_line() {
  local i
  for i in $(seq 1 100); do
    if grep -q -F -x -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  fail "$2 never reached $1"
}

# A process's arguments one a line. Chromium rewrites its command line as one text with blanks
# between the arguments; none of ours has a blank in it. (Read whole before grep: grep -q stops
# reading early, which pipefail would count as a failure.)
arguments_of() {
  tr '\0 ' '\n\n' < "/proc/$1/cmdline"
}

# The browser: the program's child whose arguments carry our profile.
browser_pid() {
  local pid
  for pid in $(pgrep -P "$app_pid" || true); do
    if grep -q -F -x -- "--user-data-dir=$HOME/.tessary/browser-profile" <<< "$(arguments_of "$pid")"; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

profile_processes() {
  pgrep -f -- "--user-data-dir=$HOME/.tessary/browser-profile" | wc -l
}

# Sets `status` to the program's exit status once it has ended (at most 15 s from now).
wait_for_end() {
  local i
  for i in $(seq 1 150); do
    if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end within 15 s"
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}

# --- first run: app mode, the bridge through the service, the browser closed -----------------------
start_program
wait_for_log "INFO desktop: 页面已显示仓库列表：1 个"
port=$(grep -m1 -o -E '本地服务已启动：127\.0\.0\.1:[0-9]+' "$log" | grep -o -E '[0-9]+$')
browser=$(browser_pid) || fail "no browser among the program's children"
arguments=$(arguments_of "$browser")
app_argument=$(grep -m1 -E -- '^--app=' <<< "$arguments" || true)
case "$app_argument" in
  "--app=http://127.0.0.1:$port/?session="?*) echo "ok: the browser shows the service's entry address in app mode" ;;
  *) fail "the browser's --app argument: [$app_argument]" ;;
esac
for flag in --no-first-run --no-default-browser-check --window-size=1280,820; do
  grep -q -F -x -- "$flag" <<< "$arguments" || fail "the browser runs without $flag"
done
secret=${app_argument#*session=}
# This window needs nothing of the native one.
if grep -q -E 'libwebkit|libgtk|libgdk-|libjavascriptcore|libtessary-window' "/proc/$app_pid/maps"; then
  fail "the program mapped GTK or WebKit for a browser window"
fi
echo "ok: the program maps no GTK or WebKit"

# The served script, run as the page runs it: window.tessary's calls become fetches of our origin.
cat > "$work/call-bridge.mjs" <<'EOF'
const [base, secret, root, authorize] = process.argv.slice(2);
const cookie = 'tessary_session=' + secret;
const served = await fetch(base + '/api/bridge/script.js', { headers: { Cookie: cookie } });
if (!served.ok) throw new Error('script: HTTP ' + served.status);
const pageFetch = globalThis.fetch;
globalThis.window = globalThis;
globalThis.fetch = (path, init) =>
  pageFetch(base + path, { ...init, headers: { ...init.headers, Cookie: cookie, Origin: base } });
new Function(await served.text())();
const outcome = (promise) => promise.then(
  (value) => ({ value }),
  (error) => ({ error: error instanceof Error ? error.message : 'not an Error: ' + String(error) }));
const results = {
  other_host: await outcome(window.tessary.open_external_url('https://evil.example/desktop-authorize.html')),
  authorize: await outcome(window.tessary.open_external_url(authorize + '?state=x#f')),
  outside: await outcome(window.tessary.open_in_file_manager('/')),
  repository: await outcome(window.tessary.open_in_file_manager('plain')),
  frozen: Object.isFrozen(window.tessary),
};
console.log(JSON.stringify(results));
EOF
authorize="https://$host/desktop-authorize.html"
results=$(node "$work/call-bridge.mjs" "http://127.0.0.1:$port" "$secret" "$TESSARY_ROOT" "$authorize") \
  || fail "the bridge's script failed in Node"
field() { node -e 'const r = JSON.parse(process.argv[1]); console.log(JSON.stringify(eval("r." + process.argv[2])))' "$results" "$1"; }
expect_equal "an address on another host is refused with the window's message" \
  "$(field other_host)" '{"error":"只能打开 Corvane 官方授权页面"}'
expect_equal "the authorization page is opened" "$(field authorize)" '{"value":true}'
wait_for_file_line "$work/opened.txt" "$authorize?state=x#f"
expect_equal "a folder outside the scan root is refused" \
  "$(node -e 'console.log("error" in JSON.parse(process.argv[1]).outside)' "$results")" "true"
expect_equal "a repository's folder is opened" "$(field repository)" '{"value":true}'
wait_for_file_line "$work/opened.txt" "$plain"
expect_equal "the page's bridge object is frozen" "$(field frozen)" "true"

# The folder picker: zenity's dialog, cancelled, where zenity is installed; the refusal otherwise.
cat > "$work/choose.mjs" <<'EOF'
const [base, secret, root] = process.argv.slice(2);
const reply = await fetch(base + '/api/bridge/choose_directory', {
  method: 'POST',
  headers: { Cookie: 'tessary_session=' + secret, 'Content-Type': 'application/json' },
  body: JSON.stringify({ args: [root] }),
});
console.log(reply.status + ' ' + await reply.text());
EOF
if command -v zenity > /dev/null; then
  node "$work/choose.mjs" "http://127.0.0.1:$port" "$secret" "$TESSARY_ROOT" > "$work/choose.out" &
  chooser=$!
  for i in $(seq 1 100); do
    window=$(xdotool search --name '选择文件夹' 2>/dev/null | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "zenity's folder dialog did not appear"
  xdotool key --window "$window" Escape
  wait "$chooser"
  expect_equal "a cancelled picker answers null" "$(cat "$work/choose.out")" '200 {"value":null}'
else
  expect_equal "without zenity the picker is refused in words the page shows" \
    "$(node "$work/choose.mjs" "http://127.0.0.1:$port" "$secret" "$TESSARY_ROOT")" \
    '400 {"error":"没有可用的文件夹选择窗口（未安装 zenity），请在设置中直接填写文件夹路径"}'
fi

# The user closes the window: Chromium ends as it does then, and the program follows.
kill -TERM "$browser"
wait_for_end
expect_equal "closing the browser ends the program with status 0" "$status" "0"
grep -q -F "INFO desktop: 浏览器窗口已关闭" "$log" || fail "no line for the closed window"
grep -q -F "INFO desktop: 本地服务已停止" "$log" || fail "the service was not stopped"
expect_equal "no process of the browser is left" "$(profile_processes)" "0"

# --- second run: a stop request ends the browser -----------------------------------------------------
start_program
wait_for_log "INFO desktop: 页面已显示仓库列表：1 个"
browser_pid > /dev/null || fail "no browser among the program's children"
kill -TERM "$app_pid"
wait_for_end
expect_equal "SIGTERM ends the program with status 0" "$status" "0"
grep -q -F "INFO desktop: 本地服务已停止" "$log" || fail "the service was not stopped"
expect_equal "SIGTERM to the program ends every process of the browser" "$(profile_processes)" "0"

# --- third run: the browser dies -------------------------------------------------------------------
start_program
wait_for_log "INFO desktop: 页面已显示仓库列表：1 个"
browser=$(browser_pid) || fail "no browser among the program's children"
kill -KILL "$browser"
wait_for_end
expect_equal "a browser killed ends the program with a failure status" "$status" "1"
grep -q -F "Tessary 启动失败：桌面窗口无法打开：浏览器异常退出（信号 9）" "$work/tessary.out" \
  || fail "the failure is not said on standard error"
grep -q -F "ERROR desktop: 桌面应用启动失败" "$log" || fail "the failure is not logged"
expect_equal "what was left of the killed browser is ended too" "$(profile_processes)" "0"

echo "browser_window_test: all passed"
