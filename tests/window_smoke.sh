#!/usr/bin/env bash
# Opens the real window on a virtual display, twice.
#
# First on the real page over two fixture repositories: once the page says its list is in the
# document, the screen must show that list without any input to wake the window up (a window that
# repaints only when the pointer moves looks frozen to the user). One repository's name is a run
# of block characters, which the list paints as a solid dark bar: the screen either shows it or
# still shows the page before its list (or nothing at all).
#
# Then on a test page that drives the script bridge. The page can't talk to us directly, so
# everything it learns leaves through the one door we can watch: open_external_url, received by a
# fake system browser that writes down each address.
#
#   tests/window_smoke.sh path/to/tessary [website-host]
#
# Needs no display, session bus or keyring of its own: it starts what it needs (dbus-run-session,
# xvfb-run). Also needs xdotool and x11-utils to work the folder picker and read the window, and
# ImageMagick to read the screen.
#
# The caller's locale plays no part: the program runs with none at all (the POSIX locale, as on a
# fresh minimal Debian), our own tools with C.UTF-8 so that they read and type Chinese. Windows
# are found by the program's process id and their UTF-8 title (_NET_WM_NAME); under the POSIX
# locale GTK sets no legacy WM_NAME for a Chinese title.
set -euo pipefail

for variable in $(compgen -e); do
  case "$variable" in LANG | LANGUAGE | LC_*) unset "$variable" ;; esac
done
export LC_ALL=C.UTF-8

binary=$(readlink -f "${1:?usage: window_smoke.sh path/to/tessary [website-host]}")
host=${2:-www.corvane.example}

if [ -z "${TESSARY_WINDOW_SMOKE_INSIDE:-}" ]; then
  export TESSARY_WINDOW_SMOKE_INSIDE=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$binary" "$host"
fi

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "window_smoke: FAIL: $*" >&2
  echo "--- addresses the browser received:" >&2
  cat "$work/opened.txt" >&2 2>/dev/null || true
  echo "--- tessary output:" >&2
  cat "$work/tessary.out" >&2 2>/dev/null || true
  echo "--- tessary.log:" >&2
  cat "$HOME/.tessary/tessary.log" >&2 2>/dev/null || true
  exit 1
}

# --- copies of the program with its resources and window library: one with the real page, one
# with our test page --
copy_program() {
  local into=$1 item source_dir
  source_dir=$(dirname "$binary")
  mkdir -p "$into"
  cp "$binary" "$into/"
  for item in templates static release.json certs libtessary-window.so; do
    if [ -e "$source_dir/$item" ]; then cp -R "$source_dir/$item" "$into/"; fi
  done
  mkdir -p "$into/templates"
}
real_app="$work/real-app"
copy_program "$real_app"
[ -f "$real_app/templates/index.html" ] || fail "no page template beside $binary"
app="$work/app"
copy_program "$app"

authorize="https://$host/desktop-authorize.html"
# The page's policy allows no inline script: the test script is a static file of its own.
cat > "$app/templates/index.html" <<EOF
<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>window smoke</title></head>
<body>
<h1>Tessary 窗口冒烟测试</h1>
<pre id="notes"></pre>
<script src="/static/window-smoke.js"></script>
</body>
</html>
EOF
cat > "$app/static/window-smoke.js" <<EOF
const page = '$authorize';
const bridge = window.tessary;
const notes = document.getElementById('notes');
const note = (text) => { notes.textContent += text + '\n'; };
const outcome = (promise) => promise.then(
  (value) => ({ value }),
  (error) => ({ error: error instanceof Error ? error.message : 'not an Error: ' + String(error) }));
const report = (name, value) => {
  note(name + ' ' + JSON.stringify(value));
  return bridge.open_external_url(page + '?' + name + '=' + encodeURIComponent(JSON.stringify(value)));
};
(async () => {
  const opened = await outcome(bridge.open_external_url(page + '?state=x#f'));
  await report('refused', {
    opened,
    other_host: await outcome(bridge.open_external_url('https://evil.example/desktop-authorize.html')),
    port: await outcome(bridge.open_external_url('https://$host:443/desktop-authorize.html')),
    trailing_slash: await outcome(bridge.open_external_url(page + '/')),
    missing: await outcome(bridge.open_external_url()),
    download: await outcome(bridge.open_download_page('https://$host/apps/tessary/download.html?v=2#linux')),
    download_elsewhere: await outcome(bridge.open_download_page('https://evil.example/apps/tessary/download.html')),
  });
  await report('folders', {
    outside: await outcome(bridge.open_in_file_manager('/')),
    not_a_repository: await outcome(bridge.open_in_terminal('no-such-folder')),
    repository: await outcome(bridge.open_in_file_manager('plain')),
  });
  await report('terminal', await outcome(bridge.open_in_terminal('plain')));
  // A frame of another origin that calls the handler directly, as a frame injected into the page
  // would; and the handler called from the page without the bridge script.
  await report('frames', {
    direct: await outcome(window.webkit.messageHandlers.tessary.postMessage(
      { method: 'open_external_url', args: [page + '?direct=1'] })),
    frame: await framed(),
  });
  await report('cancelled', await outcome(bridge.choose_directory()));
  await report('picked', await outcome(bridge.choose_directory()));
})().catch((error) => note('page failed: ' + error));

// What became of a data: frame whose script asks the handler to open an address: blocked by the
// page's policy, or the handler's answer as the frame saw it.
function framed() {
  return new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve({ blocked: e.effectiveDirective }), { once: true });
    window.addEventListener('message', (e) => resolve(JSON.parse(e.data)), { once: true });
    const script = '<script>const done = (r) => parent.postMessage(JSON.stringify(r), "*");'
      + 'window.webkit.messageHandlers.tessary.postMessage({ method: "open_external_url", args: ["' + page + '?from_frame=1"] })'
      + '.then((value) => done({ value }), (e) => done({ error: String(e && e.message || e) }));<' + '/script>';
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,' + encodeURIComponent(script);
    document.body.append(frame);
  });
}
EOF

# --- a fake default browser for https, found through the XDG folders of a fresh home ------------
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime" TESSARY_ROOT="$work/projects"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TESSARY_ROOT"
chmod 700 "$XDG_RUNTIME_DIR"
unset TESSARY_DATA_DIR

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
MimeType=x-scheme-handler/https;inode/directory;
NoDisplay=true
EOF
# It stands in for the file manager too: a folder opened by the page lands in the same list.
printf '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\ninode/directory=fake-browser.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"
: > "$work/opened.txt"

# A fake terminal, first on the search path of the second run: it writes down where it started,
# whether it leads a session of its own and which descriptors it was given. It looks from a
# `sh -c` of its own, by simple commands only: a shell reading a script holds that script open,
# and for a pipeline or a redirected command it holds further descriptors while `ls` looks.
mkdir -p "$work/bin"
cat > "$work/bin/x-terminal-emulator" <<EOF
#!/bin/sh
exec > "$work/terminal.tmp"
exec /bin/sh -c 'pwd
read -r pid name state parent group session rest < /proc/\$\$/stat
[ "\$session" = "\$\$" ] && echo "session leader"
ls /proc/\$\$/fd
mv "$work/terminal.tmp" "$work/terminal.txt"'
EOF
chmod +x "$work/bin/x-terminal-emulator"

# --- helpers -------------------------------------------------------------------------------------
# The program itself runs without any locale.
start_program() {
  env -u LC_ALL "$@" > "$work/tessary.out" 2>&1 &
  app_pid=$!
}

stop_program() {
  kill -TERM "$app_pid"
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "tessary still runs after SIGTERM"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=
  expect_equal "exit status after SIGTERM" "$status" "0"
}

# The program's visible top-level window whose title is exactly $1, or nothing.
window_titled() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true); do
    if [ "$(xprop -id "$id" -notype _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME = \"$1\"" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

wait_for_window() {
  local i
  for i in $(seq 300); do
    window_titled "$1" && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

wait_for_log() {
  local i
  for i in $(seq 600); do
    grep -q -F -- "$1" "$HOME/.tessary/tessary.log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "tessary ended while waiting for the log line $1"
    sleep 0.1
  done
  fail "the log never said $1"
}

# Screenshot of the part of window $1 that lies on the screen, written to $2.
capture_window() {
  local info x y w h sw sh
  info=$(xwininfo -id "$1")
  x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
  w=$(awk '/Width:/ {print $2}' <<<"$info")
  h=$(awk '/Height:/ {print $2}' <<<"$info")
  read -r sw sh < <(xdpyinfo | awk '/dimensions:/ {split($2, d, "x"); print d[1], d[2]}')
  [ $((x + w)) -le "$sw" ] || w=$((sw - x))
  [ $((y + h)) -le "$sh" ] || h=$((sh - y))
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# True when image $1 holds a dark bar at least 40 pixels wide and 6 high, while most of it is light:
# a black view would hold such a bar too, but it is not a list. (Eroding with a line and then a
# column equals eroding with the rectangle, at a fraction of the cost.)
shows_dark_bar() {
  # Two images, two lines: the dark pixels (their share), then what survives the erosion (any?).
  convert "$1" -colorspace gray -threshold 50% -negate \
    \( +clone -morphology Erode Rectangle:40x1 -morphology Erode Rectangle:1x6 \) \
    -format '%[fx:mean] %[fx:maxima]\n' info: |
    awk 'NR == 1 { dark = $1 } NR == 2 { bar = $2 } END { exit !(bar == 1 && dark < 0.25) }'
}

# The address the browser received that starts with $1, percent-decoded (empty until it arrives).
received() {
  local line
  line=$(grep -F -m1 -- "$1" "$work/opened.txt" || true)
  line=${line#"$1"}
  printf '%b' "${line//%/\\x}"
}

wait_for() {
  local prefix=$1 i
  for i in $(seq 300); do
    grep -q -F -- "$prefix" "$work/opened.txt" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "tessary ended while waiting for $prefix"
    sleep 0.1
  done
  fail "the browser never received $prefix"
}

expect_equal() {
  [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"
  echo "window_smoke: ok: $1"
}

# file:// address of path $1, every byte outside [A-Za-z0-9/._~-] percent-encoded.
file_uri() {
  local hex out=file://
  for hex in $(printf '%s' "$1" | od -An -tx1 -v); do
    case "$hex" in
      2[d-f] | 3[0-9] | [46][1-9a-f] | [57][0-9a] | 5f | 7e) out+=$(printf "\\x$hex") ;;
      *) out+="%$hex" ;;
    esac
  done
  printf '%s' "$out"
}

focus_picker() {
  local picker
  picker=$(wait_for_window '选择文件夹') || fail "the folder picker did not appear"
  timeout 10 xdotool windowfocus --sync "$picker" || fail "the folder picker did not take the focus"
}

# --- first run: the real page shows its list without help ---------------------------------------
bar_name="████████████"
for name in "$bar_name" plain; do
  git -c init.defaultBranch=main init -q "$TESSARY_ROOT/$name"
  git -C "$TESSARY_ROOT/$name" -c user.name=Tessary -c user.email=dev@tessary.invalid commit -q --allow-empty -m init
done
echo change > "$TESSARY_ROOT/$bar_name/new.txt"

start_program env TESSARY_TEST_REPORT_RENDERED=1 "$real_app/tessary"
window=$(wait_for_window Tessary) || fail "no window titled Tessary"
wait_for_log "INFO desktop: 页面已显示仓库列表：2 个"
echo "window_smoke: ok: the page rendered its list of 2 repositories"

# From here on nothing touches the display: the list must reach the screen on its own.
shown=
for _ in $(seq 20); do
  capture_window "$window" "$work/list.png"
  if shows_dark_bar "$work/list.png"; then
    shown=yes
    break
  fi
  sleep 1
done
[ -n "$shown" ] || fail "the window does not show the list the page rendered (blank or stale screen)"
echo "window_smoke: ok: the screen shows the rendered list"
stop_program
rm -rf "$HOME/.tessary"

# --- second run: the script bridge, through our test page ---------------------------------------
start_program env PATH="$work/bin:$PATH" "$app/tessary"

wait_for "$authorize?state="
expect_equal "the authorization page opens with query and fragment" \
  "$(grep -F -x -c -- "$authorize?state=x#f" "$work/opened.txt")" "1"

wait_for "$authorize?refused="
expect_equal "bridge results for good and bad addresses" "$(received "$authorize?refused=")" \
  '{"opened":{"value":true},"other_host":{"error":"只能打开 Corvane 官方授权页面"},"port":{"error":"只能打开 Corvane 官方授权页面"},"trailing_slash":{"error":"授权页面地址无效"},"missing":{"error":"只能打开 Corvane 官方授权页面"},"download":{"value":true},"download_elsewhere":{"error":"只能打开 Corvane 官网的下载页面"}}'
wait_for "https://$host/apps/tessary/download.html"
expect_equal "a release's download page opens" \
  "$(grep -F -x -c -- "https://$host/apps/tessary/download.html?v=2#linux" "$work/opened.txt")" "1"
wait_for "$authorize?folders="
expect_equal "only a repository under the scan root opens in the file manager" "$(received "$authorize?folders=")" \
  '{"outside":{"error":"只能打开扫描目录中的仓库"},"not_a_repository":{"error":"这个文件夹不是 Git 仓库"},"repository":{"value":true}}'
# GIO hands a local folder to the handler as its path.
plain_folder=$(realpath "$TESSARY_ROOT/plain")
wait_for "$plain_folder"
expect_equal "the repository's folder reached the file manager" "$(grep -F -x -c -- "$plain_folder" "$work/opened.txt")" "1"
expect_equal "nothing else was opened" "$(grep -v -F -- "$authorize" "$work/opened.txt" | grep -c -v -F -x -- "$plain_folder")" "1"
wait_for "$authorize?terminal="
expect_equal "a repository opens in a terminal" "$(received "$authorize?terminal=")" '{"value":true}'
for _ in $(seq 100); do [ -f "$work/terminal.txt" ] && break; sleep 0.1; done
expect_equal "the terminal starts in the repository's folder, in a session of its own, with none of our descriptors" \
  "$(tr '\n' ' ' < "$work/terminal.txt" 2>/dev/null)" "$plain_folder session leader 0 1 2 "
wait_for "$authorize?frames="
expect_equal "no frame and no script but the bridge's own reaches the window's operations" "$(received "$authorize?frames=")" \
  '{"direct":{"error":"此页面不能使用桌面功能"},"frame":{"blocked":"frame-src"}}'
expect_equal "neither opened anything" "$(grep -c -e 'direct=1' -e 'from_frame=1' "$work/opened.txt")" "0"

window=$(wait_for_window Tessary) || fail "no window titled Tessary"
geometry=$(xwininfo -id "$window")
expect_equal "initial size" "$(awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}' <<<"$geometry")" "1280x820"
expect_equal "minimum size" "$(xprop -id "$window" WM_NORMAL_HINTS | grep -o 'minimum size: .*')" \
  "minimum size: 900 by 640"

focus_picker
xdotool key Escape
wait_for "$authorize?cancelled="
expect_equal "cancelling the picker gives null" "$(received "$authorize?cancelled=")" '{"value":null}'

chosen="$HOME/选中的 项目"
mkdir -p "$chosen"
focus_picker
xdotool key ctrl+l
# Typed as a file address in plain ASCII, with a final "/" so that the chooser reads all of it as
# the folder: xdotool types a character missing from the keyboard map by remapping a spare key,
# and the first such key press can reach GTK before the new map does (a Chinese character went
# missing that way).
xdotool type --delay 30 "$(file_uri "$chosen")/"
xdotool key Return
wait_for "$authorize?picked="
expect_equal "the picked folder" "$(received "$authorize?picked=")" "{\"value\":\"$chosen\"}"

import -window root "$work/window.png"
[ -s "$work/window.png" ] || fail "the screenshot is empty"
# A page that never painted leaves the screen one flat colour.
spread=$(convert "$work/window.png" -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0) }' || fail "the screenshot is one flat colour"
echo "window_smoke: ok: screenshot $(stat -c %s "$work/window.png") bytes, spread $spread"

stop_program

log="$HOME/.tessary/tessary.log"
[ -f "$log" ] || fail "no log at $log"
started=$(grep -n -m1 -E ' INFO desktop: 本地服务已启动：127\.0\.0\.1:[0-9]+$' "$log" | cut -d: -f1)
stopped=$(grep -n -m1 -F ' INFO desktop: 本地服务已停止' "$log" | cut -d: -f1)
[ -n "$started" ] || fail "the log does not say the service started"
[ -n "$stopped" ] || fail "the log does not say the service stopped"
[ "$started" -lt "$stopped" ] || fail "the log says stopped before started"
echo "window_smoke: ok: log has the service start and stop"
echo "window_smoke: PASS"
