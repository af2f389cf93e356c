#!/usr/bin/env bash
# Installs the Debian packages the build needs. Safe to run again: it only
# installs what is missing and refreshes the package index at most once.
set -euo pipefail

# llvm-19 holds the llvm-symbolizer that turns sanitizer reports' addresses into files and lines
# (/usr/lib/llvm-19/bin/llvm-symbolizer); no smaller package has it.
packages=(
  clang-19 libclang-rt-19-dev libstdc++-12-dev clang-format-19 clang-tidy-19
  lld-19 llvm-19 cmake ninja-build ccache pkg-config
  libboost1.81-dev librocksdb-dev libssl-dev libsodium-dev libargon2-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev unicode-data
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if ((EUID != 0)); then
  sudo_cmd=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
