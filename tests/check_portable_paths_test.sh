#!/usr/bin/env bash
# scripts/check-portable-paths on small source trees: each case is one file and whether the
# check must refuse it.
set -euo pipefail
check="$(cd "$(dirname "$0")/.." && pwd)/scripts/check-portable-paths"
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
repo/status.cc|  entry.name = folder.filename().string();|yes
desktop/start.cc|  return file.native();|yes
git/ref_files.cc|  const fs::path dot_git = fs::path(repo_path) / ".git";|yes
app/settings.h|  std::filesystem::path folder(std::filesystem::path(text));|yes
metadata/store.cc|  auto p = std::filesystem::u8path(name);|yes
secure_store/store.mm|  out = path.string();|yes
repo/status_test.cc|  EXPECT_EQ(name, dir.path().string());|no
base/paths.cc|  return std::filesystem::path(text).string();|no
repo/status.cc|  const auto file = std::filesystem::path("static") / "index.html";|no
repo/status.cc|  std::filesystem::path empty = std::filesystem::path();|no
repo/status.cc|  const std::string name = paths::to_utf8(folder.filename());|no
repo/status.cc|  const std::string line = out.str();|no
CASES
[ "$failures" -eq 0 ] || exit 1
# The project's own tree passes.
"$check"
echo "check-portable-paths: every case as expected"
