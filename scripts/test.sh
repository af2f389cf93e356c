#!/usr/bin/env bash
# Installs what is missing, checks the formatting with clang-format 19, builds once under
# AddressSanitizer and UndefinedBehaviorSanitizer (the libraries also carry the fuzzer's coverage
# instrumentation), compiles the changed files outside their unity batches, and runs every test
# from that one tree: first each fuzz target over its committed corpus and a short run of
# mutations, then the unit tests, and then the tests that hash or mine once more on the portable
# SHA-256 code.
set -euo pipefail
cd "$(dirname "$0")/.."

started="$(mktemp)"
trap 'rm -f "$started"' EXIT

scripts/setup.sh
# The tree is kept formatted with clang-format 19 and its .clang-format.
git ls-files -z '*.cpp' '*.hpp' '*.h' |
  xargs -0 -r -n 50 -P "$(nproc)" clang-format-19 --dry-run -Werror
cmake --preset asan
cmake --build --preset asan
# Files in a unity batch see the names of the files before them: the ones this branch changed are
# compiled on their own too, as the builds without batches compile them.
scripts/check-batches.sh
scripts/fuzz.sh --runs 2000

# The sources compile once: a second tree configured during this run means a step built them
# again, which the time budget of a small machine does not allow.
others="$(find build -mindepth 2 -maxdepth 2 -name CMakeCache.txt -newer "$started" \
  ! -path build/asan/CMakeCache.txt)"
if [[ -n "$others" ]]; then
  echo "test: a second build tree was configured: $others" >&2
  exit 1
fi

ctest --preset asan --output-on-failure -j "$(nproc)"

# A CPU without the SHA extensions or vector lanes hashes on the portable code, the slowest path:
# SHA-256 itself, the nonce search, the miner's loop and nodes that mine must pass there too.
portable_tests=(
  'Sha256(OnBackend|Backends)\.'
  '^(MineNonce|NonceSearch|NonceShare|SplitSearch|MiningLoop)\.'
  '^NodeProcess\.(MinesToACheckedAddress|AMiningNodeIsFollowedByItsPeer)'
  '^GuardedNodes\.BlocksMined'
)
TALYX_SHA256_PORTABLE=1 ctest --preset asan --output-on-failure -j "$(nproc)" \
  -R "$(IFS='|' && echo "${portable_tests[*]}")"
