#!/usr/bin/env bash
# scripts/check-system-includes on small source trees: each case is one file and whether the
# check must refuse it.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-system-includes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# file | its line | refused?
while IFS='|' read -r file line refused; do
  tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/app" "$tree/base" "$(dirname "$tree/$file")"
  printf '%s\n' "$line" > "$tree/$file"
  if "$check" "$tree" > "$work/out" 2>&1; then outcome=no; else outcome=yes; fi
  if [ "$outcome" != "$refused" ]; then
    echo "FAIL: $file with '$line': refused=$outcome, expected $refused" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  elif [ "$refused" = yes ] && ! grep -qF "$file:1:" "$work/out"; then
    echo "FAIL: the refusal of $file does not name the line" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
git/locks.cc|#include <dirent.h>|yes
repo/status.cc|#include <unistd.h>|yes
ai/diff.h|#include <fcntl.h>|yes
account/device.cc|#  include <sys/stat.h>|yes
metadata/store.cc|  #include <sys/random.h>|yes
app/deep/page.cc|#include <sys/socket.h>|yes
http/server.cc|#include <sys/socket.h>|yes
git/network_test.cc|#include <unistd.h>|no
base/file_system_posix.cc|#include <dirent.h>|no
repo/status.cc|#include <filesystem>|no
repo/status.cc|#include "sys/stat.h"|no
repo/status.cc|// no #include <unistd.h> here|no
CASES
[ "$failures" -eq 0 ] || exit 1
# The project's own tree passes.
"$check"
echo "check-system-includes: every case as expected"
