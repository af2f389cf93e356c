#!/usr/bin/env bash
# Builds the tests of the asynchronous layer and of the peer network under ThreadSanitizer
# (preset "tsan") and runs them: every talyx-runtime test, the talyx-node network tests, every
# talyx-rpc test and the talyx-cli p2p tests. A reported race fails the script; each binary's output is in
# build/tsan/logs/. TSAN_OPTIONS adds to the options set here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset tsan >/dev/null
cmake --build --preset tsan

build="$PWD/build/tsan"
mkdir -p "$build/logs"

# The suites defined in the test files under these folders, as a GoogleTest filter.
suites_in() {
  grep -rhoE '^(TEST|TEST_F|TEST_P|TYPED_TEST)\( *[A-Za-z0-9_]+' "$@" |
    sed -E 's/.*\( *//' | sort -u | sed 's/$/.*/' | paste -sd: -
}

# llvm-symbolizer (setup.sh installs it) turns the reports' addresses into names and lines.
options="second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt"
options+=" external_symbolizer_path=/usr/lib/llvm-19/bin/llvm-symbolizer"
export TSAN_OPTIONS="$options ${TSAN_OPTIONS:-}"
failed=0
run() {
  local name="$1" filter="$2"
  local log="$build/logs/$name.log"
  local status=0
  # The tests read their data relative to their folder, as under ctest.
  (cd "$name/tests" && "$build/$name/$name-tests" --gtest_filter="$filter") >"$log" 2>&1 ||
    status=$?
  local races
  races="$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)"
  printf 'tsan: %-14s exit %d, %s reports; see %s\n' "$name" "$status" "$races" "$log"
  if ((status != 0)); then
    failed=1
  fi
}
run talyx-runtime '*'
run talyx-node "$(suites_in talyx-node/tests/network)"
run talyx-rpc '*'
run talyx-cli "$(suites_in talyx-cli/tests/p2p)"
exit "$failed"
