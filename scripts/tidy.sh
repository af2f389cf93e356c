#!/usr/bin/env bash
# Runs clang-tidy 19 with the tree's .clang-tidy over every source file of the asan tree (its
# compile_commands.json), TIDY_JOBS (default: all cores) files at a time. Any finding fails it.
#
#   scripts/tidy.sh                    every file
#   scripts/tidy.sh talyx-runtime/ ... only the files whose path matches one of these regexes
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
if [[ ! -f build/asan/compile_commands.json ]]; then
  cmake --preset asan >/dev/null
fi

jobs="${TIDY_JOBS:-$(nproc)}"
# The compile commands name each target's precompiled header: those must exist.
mapfile -t headers < <(ninja -C build/asan -t targets all | grep -oE '^[^:]+\.pch')
if ((${#headers[@]} > 0)); then
  ninja -C build/asan -j "$jobs" "${headers[@]}"
fi
runner="$(command -v run-clang-tidy-19 || command -v run-clang-tidy)"
exec "$runner" -clang-tidy-binary "$(command -v clang-tidy-19)" -p build/asan -j "$jobs" -quiet "$@"
