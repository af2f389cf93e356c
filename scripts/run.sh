#!/usr/bin/env bash
# Installs what is missing, builds the three programs of the release tree (not its benchmarks)
# and starts a devnet node that mines, with its chain in ./devnet-data. Extra arguments are passed
# to the node; --network, --mine and --data-dir given there (as "--opt value" or "--opt=value")
# replace these defaults. Ctrl+C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether the caller's arguments already hold the option, in either form.
given() {
  local option="$1"
  shift
  local argument
  for argument in "$@"; do
    if [[ "$argument" == "$option" || "$argument" == "$option="* ]]; then
      return 0
    fi
  done
  return 1
}

defaults=()
given --network "$@" || defaults+=(--network devnet)
given --mine "$@" || defaults+=(--mine)
given --data-dir "$@" || defaults+=(--data-dir ./devnet-data)

scripts/setup.sh
cmake --preset release
# The node's target is talyx-node-program: talyx-node names its library.
cmake --build --preset release --target talyx-node-program talyx-keygen talyx-bump-fee

exec build/release/talyx-cli/talyx-node "${defaults[@]}" "$@"
