#!/usr/bin/env bash
# Builds the fuzz targets in the asan tree (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer;
# the unit tests link the same libraries) and runs each of them, at most FUZZ_JOBS (default 3) at
# a time.
#
#   scripts/fuzz.sh [seconds]    every target for that long (default 60), starting from its
#                                committed corpus; new inputs are kept in
#                                build/asan/fuzz/corpus/<target>
#   scripts/fuzz.sh --runs N     every target replays its committed corpus, then runs N mutations
#                                with a fixed seed: the short check that scripts/test.sh runs
#
# A crash, a leak, a hang, an allocation above the limits or a broken invariant fails the script;
# the input that caused it is in build/asan/fuzz/findings/<target>/ and the output in
# build/asan/fuzz/logs/<target>.log. Extra targets: list their names after the arguments above.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=time
seconds=60
if [[ "${1:-}" == "--runs" ]]; then
  mode=runs
  runs="${2:?--runs needs a count}"
  shift 2
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
jobs="${FUZZ_JOBS:-3}"

build=build/asan
scripts/setup.sh
# Reports name the file and line of each frame (the same symbolizer as the asan test preset's).
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
# A configured tree reconfigures itself when a CMakeLists.txt changes.
if [[ ! -f "$build/build.ninja" ]]; then
  cmake --preset asan >/dev/null
fi
cmake --build --preset asan --target talyx-fuzzers
if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzzers.txt"
fi

run_target() {
  local name="$1"
  # Limits that turn unbounded allocation into a finding: no reader may reserve much ahead of
  # its input, and every target stays far below these.
  local common=(-rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=30 -print_final_stats=1)
  local work="$build/fuzz/corpus/$name"
  local findings="$build/fuzz/findings/$name"
  local log="$build/fuzz/logs/$name.log"
  local options=("${common[@]}" "-artifact_prefix=$findings/")
  if [[ "$mode" == runs ]]; then
    # A fresh folder each time: the check depends only on the committed corpus and the seed.
    work="$(mktemp -d)"
    options+=(-runs="$runs" -seed=1)
  else
    options+=(-max_total_time="$seconds")
  fi
  mkdir -p "$work" "$findings" "$build/fuzz/logs"
  local status=0
  "$build/fuzz/talyx-fuzz-$name" "${options[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1 ||
    status=$?
  if [[ "$mode" == runs ]]; then
    rm -rf "$work"
  fi
  local executed per_second
  executed="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  per_second="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  if ((status == 0)); then
    printf 'fuzz: %-18s passed  %10s runs  %7s exec/s\n' "$name" "${executed:-?}" "${per_second:-?}"
  else
    printf 'fuzz: %-18s FAILED (exit %d), see %s\n' "$name" "$status" "$log"
    tail -n 40 "$log"
  fi
  return "$status"
}
export -f run_target
export build mode seconds
export runs="${runs:-0}"

failed=0
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} || failed=1
total="${#targets[@]}"
if ((failed)); then
  echo "fuzz: at least one of $total targets failed"
  exit 1
fi
echo "fuzz: all $total targets passed"
