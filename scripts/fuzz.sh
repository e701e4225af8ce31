#!/usr/bin/env bash
# Explores the configuration text rewrite with its fuzz target for longer than the test suite
# does, from a random seed. Not run by CI: the suite's fuzz test replays a fixed seed over the
# committed corpus, tests/fuzz_configtext.corpus/.
#
#   bash scripts/fuzz.sh [SECONDS] [JOBS]      default: 600 seconds, one job
#
# Builds the target in build/ when needed and works in build/fuzz-explore/. An input on which
# the rewrite and its model disagree, or which crashes, is left in build/fuzz-explore/finds/.
# Each such find goes into the corpus under a name that says what it shows, and into a table
# row of tests/tst_emulatorconfig.cpp, once the fault is mended. Inputs that reach code the
# corpus does not can be added with --merge:
#
#   bash scripts/fuzz.sh --merge                merges build/fuzz-explore/corpus into the corpus
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
fuzzer=$build/tests/fuzz_configtext
corpus=$top/tests/fuzz_configtext.corpus
work=$build/fuzz-explore

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target fuzz_configtext >/dev/null
mkdir -p "$work/corpus" "$work/finds"

if [ "${1:-}" = "--merge" ]; then
    "$fuzzer" -merge=1 -max_len=4096 "$corpus" "$work/corpus"
    git -C "$top" status --short -- "$corpus"
    exit 0
fi

seconds=${1:-600}
jobs=${2:-1}
parallel=()
# Parallel jobs write their logs (fuzz-N.log) into the current folder.
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
cd "$work"
# New inputs go to the first folder only, so the committed corpus is read, never written.
"$fuzzer" -max_total_time="$seconds" "${parallel[@]}" -max_len=4096 -timeout=10 \
    -print_final_stats=1 -dict="$top/tests/fuzz_configtext.dict" \
    -artifact_prefix="$work/finds/" "$work/corpus" "$corpus" && status=0 || status=$?
echo "Finds in $work/finds:"
ls -l "$work/finds"
exit "$status"
