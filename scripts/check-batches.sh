#!/usr/bin/env bash
# Compiles on its own, syntax only, every source file that the asan tree builds in a unity batch
# and that differs from the commit where this branch left main (uncommitted and new files too):
# a name a file uses must be declared or included by that file, not by one before it in its
# batch, or the builds without batches (the release preset with tests, a plain configure) fail.
# It reuses the tree's flags and precompiled headers, without the compiler cache; a file costs
# 5 to 10 s of processor time. On main itself only uncommitted files are checked: checking all
# of them costs about as much as a second build.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=build/asan
git rev-parse --git-dir >/dev/null 2>&1 || exit 0
base="$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)"
sources=('talyx-*/src/*.cpp' 'talyx-*/tests/*.cpp')
mapfile -t changed < <(
  git diff --name-only --diff-filter=AMR "$base" -- "${sources[@]}"
  git ls-files --others --exclude-standard -- "${sources[@]}"
)

commands="$(mktemp)"
trap 'rm -f "$commands"' EXIT
for file in "${changed[@]}"; do
  # The batches include each file by its absolute path.
  { grep -l -F "\"$PWD/$file\"" "$tree"/*/CMakeFiles/*.dir/Unity/unity_*_cxx.cxx || true; } |
    while read -r batch; do
      ninja -C "$tree" -t commands "${batch#"$tree"/}.o" | tail -n 1 |
        sed -E -e 's#^.*/ccache ##' -e 's# -MD -MT [^ ]+ -MF [^ ]+##' -e 's# -o [^ ]+##' \
          -e "s# -c [^ ]+\$# -fsyntax-only $PWD/$file#"
    done
done >"$commands"

count="$(wc -l <"$commands")"
echo "check-batches: compiling $count changed file(s) outside their unity batches"
(cd "$tree" && xargs -r -d '\n' -P "$(nproc)" -I '{}' bash -c '{}' <"$commands")
