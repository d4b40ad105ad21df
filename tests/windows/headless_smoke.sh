#!/usr/bin/env bash
# tessary.exe --headless under wine, met from Linux: repositories made by git.exe under wine (a
# Chinese folder and Chinese file names among them), the printed address without a trailing CR,
# the page in Debian's Chromium showing every repository, the list's counts, a file staged and
# committed through the API as the page would send it, Linux's git reading that commit, a client
# of another Linux user refused (when run as root), and Ctrl+C (SIGINT) ending the program
# cleanly.
# Run by scripts/test-windows after its ctest stage, inside its wine prefix with its wine server
# running. Wine gives a program its own APPDATA whatever the Linux environment says, so the data
# folder is the prefix's (...\AppData\Roaming\Tessary), emptied before and after the run.
#   headless_smoke.sh path/to/tessary.exe path/to/folder/of/git.exe
set -uo pipefail
exe=${1:?usage: headless_smoke.sh path/to/tessary.exe git.exe-folder}
git_dir=${2:?usage: headless_smoke.sh path/to/tessary.exe git.exe-folder}
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?run inside scripts/test-windows (WINEPREFIX)}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessary-smoke.XXXXXX")
chmod 755 "$work"  # another Linux user must reach nothing here but the port
pid=
data_dir=
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  [ -n "$data_dir" ] && rm -rf "$data_dir"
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
windows_path() { winepath -w "$1" | tr -d '\r'; }
clock() { date +%s.%N; }
seconds_since() { awk -v now="$(clock)" -v then="$1" 'BEGIN { printf "%.3f", now - then }'; }

# git.exe under wine on one repository; every call counted and timed.
git_calls=0
git_time=0
wine_git() {
  local repo start
  repo=$(windows_path "$1")
  shift
  start=$(clock)
  wine "$git_dir/git.exe" -c init.templateDir= -c user.name=Smoke -c user.email=smoke@example.com \
    -C "$repo" "$@" </dev/null
  local status=$?
  git_calls=$((git_calls + 1))
  git_time=$(awk -v a="$git_time" -v b="$(seconds_since "$start")" 'BEGIN { printf "%.3f", a + b }')
  return $status
}

# The tree: alpha has a changed and a new file; 中文项目 is clean; beta has a staged new file.
root=$work/root
mkdir -p "$root/alpha" "$root/中文项目" "$root/beta"
tree_start=$(clock)
printf 'first\n' >"$root/alpha/README.md"
printf '说明\n' >"$root/alpha/说明文档.txt"
wine_git "$root/alpha" init -q -b main
wine_git "$root/alpha" add -A
wine_git "$root/alpha" commit -q -m "第一次提交"
# The service commits with the repository's own identity, as a user's would have one.
printf '[user]\n\tname = Smoke\n\temail = smoke@example.com\n' >>"$root/alpha/.git/config"
printf 'second\n' >>"$root/alpha/README.md"
printf '新的\n' >"$root/alpha/新文件.txt"
printf '中文\n' >"$root/中文项目/内容.txt"
wine_git "$root/中文项目" init -q -b main
wine_git "$root/中文项目" add -A
wine_git "$root/中文项目" commit -q -m "中文仓库"
printf 'x\n' >"$root/beta/x.txt"
wine_git "$root/beta" init -q -b main
wine_git "$root/beta" add -A
wine_git "$root/beta" commit -q -m "beta"
printf 'y\n' >"$root/beta/y.txt"
wine_git "$root/beta" add y.txt
echo "headless_smoke: the tree: $git_calls git.exe calls under wine, $(printf %.1f "$git_time") s in git.exe ($(printf %.1f "$(seconds_since "$tree_start")") s in all)"
check "git.exe made three repositories Linux's git reads" \
  test "$(git -C "$root/alpha" log --format=%s)$(git -C "$root/中文项目" log --format=%s)$(git -C "$root/beta" log --format=%s)" = "第一次提交中文仓库beta"

# The program, with the tree as its scan root and a fresh data folder.
appdata=$(wine cmd /c 'echo %APPDATA%' </dev/null | tr -d '\r')
data_dir=$(winepath -u "$appdata\\Tessary" | tr -d '\r')
# Only ever a folder inside this prefix is emptied.
case "$data_dir" in
  "$WINEPREFIX"/*/Tessary) rm -rf "$data_dir" ;;
  *)
    echo "headless_smoke: the data folder '$data_dir' is not inside the prefix '$WINEPREFIX'" >&2
    data_dir=
    exit 1
    ;;
esac
start=$(clock)
TESSARY_ROOT=$(windows_path "$root") wine "$exe" --headless >"$work/out" 2>"$work/err" </dev/null &
pid=$!
for _ in $(seq 600); do
  [ -s "$work/out" ] && grep -q $'\n' "$work/out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
entry=$(head -n 1 "$work/out")
echo "headless_smoke: the address printed $(printf %.1f "$(seconds_since "$start")") s after the start"
check "the address line ends without a CR" test "$(head -n 1 "$work/out" | od -An -c | grep -c '\\r')" -eq 0
check "the address carries the secret" grep -qE '^http://127\.0\.0\.1:[0-9]+/\?session=[A-Za-z0-9_-]{43}$' <(echo "$entry")
url=${entry%%/\?session=*}
port=${url##*:}
cookie="tessary_session=${entry##*\?session=}"
if [ -z "$entry" ]; then
  echo "headless_smoke: no address; standard error said:" >&2
  cat "$work/err" >&2
  exit 1
fi

# The list, as the page asks for it.
start=$(clock)
repos=$(curl -s -b "$cookie" "$url/api/repos")
echo "headless_smoke: GET /api/repos answered in $(printf %.1f "$(seconds_since "$start")") s"
field() { jq -r --arg id "$1" ".repos[] | select(.id == \$id) | $2" <<<"$repos"; }
check "three repositories listed" test "$(jq -r '"\(.total) \(.git_total)"' <<<"$repos")" = "3 3"
check "alpha: one changed file, one new" test "$(field alpha '"\(.staged) \(.modified) \(.untracked) \(.clean)"')" = "0 1 1 false"
check "中文项目: clean" test "$(field 中文项目 '"\(.staged) \(.modified) \(.untracked) \(.clean) \(.name)"')" = "0 0 0 true 中文项目"
check "beta: one staged file" test "$(field beta '"\(.staged) \(.modified) \(.untracked) \(.branch)"')" = "1 0 0 main"

# The page in Chromium shows a row for each.
start=$(clock)
page=$(node "$here/headless_page.mjs" "$entry" alpha 中文项目 beta 2>&1)
check "the page shows the three repositories" test $? -eq 0
echo "$page" | sed 's/^/headless_smoke: chromium: /'
echo "headless_smoke: the page's three rows shown $(printf %.1f "$(seconds_since "$start")") s after Chromium's start"

# Stage and commit the new Chinese-named file through the API, as the page sends it: the session
# cookie, JSON, and the page's own Origin.
post() {
  curl -s -b "$cookie" -H 'Content-Type: application/json' -H "Origin: http://127.0.0.1:$port" -d "$2" \
    -w '\n%{http_code}' "$url$1"
}
start=$(clock)
staged=$(post /api/repo/alpha/stage '{"files": ["新文件.txt"]}')
check "stage answers 200" test "$(tail -n 1 <<<"$staged")" = 200
[ "$(tail -n 1 <<<"$staged")" = 200 ] || echo "headless_smoke: the stage's answer: $staged" >&2
committed=$(post /api/repo/alpha/commit '{"message": "经由接口提交", "files": ["新文件.txt"]}')
check "commit answers 200" test "$(tail -n 1 <<<"$committed")" = 200
[ "$(tail -n 1 <<<"$committed")" = 200 ] || echo "headless_smoke: the commit's answer: $committed" >&2
echo "headless_smoke: stage and commit through the API took $(printf %.1f "$(seconds_since "$start")") s"
check "Linux git sees the commit" test "$(git -C "$root/alpha" log -1 --format=%s)" = "经由接口提交"
check "... with the new file alone" \
  test "$(git -C "$root/alpha" -c core.quotepath=false show --name-only --format= HEAD)" = "新文件.txt"
check "... and the changed file left as it was" test "$(git -C "$root/alpha" status --porcelain)" = " M README.md"
check "another origin's commit is refused" test "$(curl -s -o /dev/null -w '%{http_code}' -b "$cookie" \
  -H 'Content-Type: application/json' -H 'Origin: http://evil.example' -d '{"message": "m", "files": ["README.md"]}' \
  "$url/api/repo/alpha/commit")" = 403

# A client of another Linux user: the same request, refused before anything is read (the owner
# check answers 403 and closes).
if [ "$(id -u)" -eq 0 ]; then
  other=$(runuser -u nobody -- curl -s -w ' %{http_code}' -b "$cookie" "$url/api/repos")
  check "another user's connection is refused ('$other')" test "$other" = '{"error":"请求来源无效"} 403'
  check "... while ours is still served" test "$(curl -s -o /dev/null -w '%{http_code}' -b "$cookie" "$url/api/repos")" = 200
else
  echo "headless_smoke: not run as root: another user's client was not tried"
fi

# Ctrl+C: wine hands SIGINT to the program as CTRL_C_EVENT.
start=$(clock)
kill -INT "$pid"
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  check "SIGINT ends the program within 30 s" false
else
  wait "$pid"
  status=$?
  pid=
  echo "headless_smoke: ended $(printf %.1f "$(seconds_since "$start")") s after SIGINT, status $status"
  check "SIGINT exits 0" test "$status" -eq 0
fi
check "the log's stop line" grep -q "INFO desktop: 本地服务已停止" "$data_dir/tessary.log"
[ -s "$work/err" ] && sed 's/^/headless_smoke: standard error: /' "$work/err"

echo "headless_smoke: $passes checks passed, $failures failed"
[ "$failures" -eq 0 ]
