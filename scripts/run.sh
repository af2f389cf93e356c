#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and starts a devnet node that mines, with
# its chain in ./devnet-data. Extra arguments are passed to the node (they may override these).
# Ctrl+C stops it cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release

exec build/release/talyx-cli/talyx-node --network devnet --mine --data-dir ./devnet-data "$@"
