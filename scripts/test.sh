#!/usr/bin/env bash
# Installs what is missing, builds under AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test: first each fuzz target over its committed corpus and a short run of
# mutations, then the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset asan
cmake --build --preset asan
scripts/fuzz.sh --runs 2000
ctest --preset asan --output-on-failure -j "$(nproc)"
