#!/usr/bin/env bash
# Fails when a C++ file under src/ or tests/ differs from the checked-in
# .clang-format style, naming each file. Fix with: clang-format -i <file>
set -uo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')
bad=0
for f in "${files[@]}"; do
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "check_format: ok (${#files[@]} files)"
exit $bad
