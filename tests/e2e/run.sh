#!/usr/bin/env bash
# Browser tests of the page: Debian's Chromium against `tessary --headless` on fixture
# repositories. TESSARY_BINARY names the program (default: build/tessary under the repository).
#   run.sh                     every file under tests/
#   run.sh tests/list.test.js  the files named
#   run.sh --prepare           only installs playwright-core (CTest does this once, before the
#                              files run side by side, so that two `npm ci` never race)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$here"

# Installed from the lock file only when missing or outdated; never downloads a browser.
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
fi
[ "${1:-}" = "--prepare" ] && exit 0

binary="${TESSARY_BINARY:-build/tessary}"
case "$binary" in /*) ;; *) binary="$root/$binary" ;; esac
if [ ! -x "$binary" ]; then
  echo "未找到 tessary 程序：$binary（先构建，或用 TESSARY_BINARY 指定）" >&2
  exit 1
fi
chromium="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "未找到 Chromium：$chromium（apt-get install -y --no-install-recommends chromium）" >&2
  exit 1
fi

export TESSARY_BINARY="$binary" CHROMIUM="$chromium"
if [ $# -eq 0 ]; then set -- tests/; fi
exec node --test --test-concurrency=1 "$@"
