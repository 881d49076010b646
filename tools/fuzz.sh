#!/usr/bin/env bash
# Builds the table fuzzer with clang (AddressSanitizer and UBSan) and runs it for the given
# number of seconds, seeded from the real tables of the corpus and the generated samples.
#   tools/fuzz.sh [SECONDS]        (default 300)
# Findings land in fuzz-out/: crash-*, leak-*, timeout-* files to replay with
#   build-fuzz/tests/fuzz/fuzz-table FILE
# The seeds are made afresh in the build folder; the inputs the fuzzer evolves are kept in
# fuzz-out/inputs, so later runs continue where this one ended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
corpus=${ORVANE_CORPUS_DIR:-$(pwd)/../shared/corpus}
build=build-fuzz
out=fuzz-out

./tools/setup.sh
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_FUZZ=ON -DORVANE_GUI=OFF -DORVANE_BENCH=OFF -DORVANE_CORPUS_DIR="$corpus" >/dev/null
cmake --build "$build" -j2 --target fuzz-table fuzz-seeds orvane_samples >/dev/null

seeds=$build/fuzz-seeds
rm -rf "$seeds"
mkdir -p "$out/inputs" "$seeds"
if [ -d "$corpus" ]; then
  "$build/tests/fuzz/fuzz-seeds" "$corpus" "$seeds"
else
  echo "fuzz.sh: no corpus at $corpus; seeding from the sample tables only" >&2
fi
"$build/tests/fuzz/fuzz-seeds" "$build/samples" "$seeds"

"$build/tests/fuzz/fuzz-table" -max_total_time="$seconds" -max_len=131072 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/" "$out/inputs" "$seeds"
