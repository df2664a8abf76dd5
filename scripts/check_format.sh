#!/usr/bin/env bash
# Checks the layout of the C++ sources against .clang-format; prints the files that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- src tests tools | grep -E '\.(cpp|h)$')
else
  mapfile -t files < <(find src tests tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not laid out as .clang-format says (run %s -i on them):\n' "$format"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "clang-format: ${#files[@]} files laid out as .clang-format says"
