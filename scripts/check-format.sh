#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.[ch]' -o -name '*.cpp')
if [[ ${#files[@]} -eq 0 ]]; then echo "format check: no files"; exit 0; fi
if clang-format --dry-run --Werror "${files[@]}"; then
    echo "format check: ${#files[@]} files formatted"
else
    echo "format check failed: run  clang-format -i \$(git ls-files '*.c' '*.cpp' '*.h')" >&2
    exit 1
fi
