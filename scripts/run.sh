#!/usr/bin/env bash
# Installs what is missing, builds the release binaries and starts a devnet node.
# Extra arguments are passed to the node.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release

# The node program does not exist yet: show what this build produced.
echo "run: built libraries and benchmarks in build/release:"
find build/release -maxdepth 2 \( -name '*.a' -o -name 'talyx-*' -type f -perm -u+x \) -printf '  %P\n' | sort
