#!/usr/bin/env bash
# Checks the layout of the C++ sources against .clang-format; prints the files that differ.
# Files named in scripts/format-pending.txt are not checked yet.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format)
pending=scripts/format-pending.txt
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- src tests tools | grep -E '\.(cpp|h)$')
else
  mapfile -t files < <(find src tests tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
fi
bad=()
skipped=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if [ -f "$pending" ] && grep -qxF "$f" "$pending"; then skipped=$((skipped + 1)); continue; fi
  "$format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  printf 'not laid out as .clang-format says (run %s -i on them):\n' "$format"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "clang-format: $((${#files[@]} - skipped)) files laid out as .clang-format says, $skipped pending"
