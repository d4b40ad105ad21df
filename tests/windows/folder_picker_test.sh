#!/usr/bin/env bash
# The Windows folder picker (IFileOpenDialog) under wine on a virtual display, worked with xdotool:
# cancelled, it answers nothing; a folder chosen comes back as UTF-8, a Chinese name and a blank
# in it included (the start folder goes in as UTF-16 and the choice comes back through it).
#
#   tests/windows/folder_picker_test.sh path/to/folder_picker_probe.exe
#
# Runs in the caller's WINEPREFIX (scripts/test-windows makes one) and needs wine, xvfb-run and
# xdotool. xdotool can't type Chinese into wine's dialog, so the chosen name is typed in ASCII
# inside a folder with a Chinese name.
set -euo pipefail

probe=$(readlink -f "${1:?usage: folder_picker_test.sh path/to/folder_picker_probe.exe}")
export LC_ALL=C.UTF-8 WINEDEBUG=-all
: "${WINEPREFIX:?set WINEPREFIX: the test runs in the wine prefix of its caller}"

if [ -z "${TESSARY_FOLDER_PICKER_INSIDE:-}" ]; then
  export TESSARY_FOLDER_PICKER_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$probe"
fi

work=$(mktemp -d)
probe_pid=
cleanup() {
  if [ -n "$probe_pid" ] && kill -0 "$probe_pid" 2>/dev/null; then kill -KILL "$probe_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "folder_picker_test: FAIL: $*" >&2
  exit 1
}

# A folder with a Chinese name and a blank, on the prefix's C: drive, and one inside it.
drive_c="$WINEPREFIX/drive_c"
mkdir -p "$drive_c/中文 目录/sub"
start='C:\中文 目录'

# Opens the picker at $1, waits for its window, sends the keys that follow (type:TEXT types TEXT),
# and sets `answer` to what the probe wrote once it has ended.
pick() {
  local start=$1 window= i key
  shift
  wine "$probe" "$start" > "$work/answer" 2> "$work/errors" < /dev/null &
  probe_pid=$!
  for i in $(seq 1 150); do
    window=$(xdotool search --name '选择文件夹' 2> /dev/null | head -1 || true)
    [ -n "$window" ] && break
    kill -0 "$probe_pid" 2> /dev/null || fail "the probe ended before its dialog showed: $(cat "$work/answer" "$work/errors")"
    sleep 0.2
  done
  [ -n "$window" ] || fail "no window titled 选择文件夹 within 30 s"
  sleep 1  # the dialog takes the keyboard once it has drawn itself
  for key in "$@"; do
    case "$key" in
      type:*) xdotool type --window "$window" "${key#type:}" ;;
      *) xdotool key --window "$window" "$key" ;;
    esac
    sleep 0.5
  done
  for i in $(seq 1 100); do
    kill -0 "$probe_pid" 2> /dev/null || break
    sleep 0.2
  done
  kill -0 "$probe_pid" 2> /dev/null && fail "the dialog is still open after: $*"
  wait "$probe_pid" || true
  probe_pid=
  answer=$(cat "$work/answer")
}

expect_equal() {
  if [ "$2" != "$3" ]; then fail "$1: expected [$3], got [$2]"; fi
  echo "ok: $1"
}

pick "$start" Escape
expect_equal "Escape cancels: nothing chosen" "$answer" "cancelled"

pick "$start" type:sub Return
expect_equal "the folder chosen comes back whole" "$answer" 'chosen C:\中文 目录\sub'

echo "folder_picker_test: all passed"
