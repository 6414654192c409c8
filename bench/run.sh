#!/bin/bash
# make bench: generates the benchmark inputs (once; again when the generator changes),
# runs the micro-benchmarks of the counting core and of the matcher, then tally and its
# peers side by side (bench/compare.py), which prints the table of doc/PERFORMANCE.md.
# The inputs take about 3.3 GiB and 1,221,100 files; they live outside version control, in
# TALLY_BENCH_DATA (default: the folder data in the build folder).
#
#   bench/run.sh [BUILD]      BUILD: a build folder configured with -DTALLY_BENCH=ON
#
# TALLY_BENCH_RUNS sets the rounds of every shape (default 11); TALLY_BENCH_WRITE=1 puts
# the results into doc/PERFORMANCE.md, between its bench markers, and so does
# TALLY_BENCH_README=1.
set -euo pipefail

build=$(cd "${1:-build-bench}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=${TALLY_BENCH_DATA:-$build/data}
runs=${TALLY_BENCH_RUNS:-11}
mkdir -p "$data"
data=$(cd "$data" && pwd)

# Inputs made by another version of the generator are made again.
generator=$(sha1sum "$here/make_corpus.cpp" | cut -d' ' -f1)
if [ "$(cat "$data/.generator" 2>/dev/null)" != "$generator" ]; then
    rm -rf "$data/text-1g.txt" "$data/text-10m.txt" "$data/longline-256m.txt" \
        "$data/longline-1g.txt" "$data/shortlines-256m.txt" "$data/nuls-256m.txt" \
        "$data/small" "$data/entries" "$data/longnames" "$data/tree" "$data/emptytree"
fi

# make KIND SIZE NAME: writes NAME under a temporary name first, so that an
# interrupted run leaves nothing half made behind.
make_input() {
    if [ ! -e "$data/$3" ]; then
        echo "making $data/$3" >&2
        rm -rf "$data/$3.part"
        "$build/make_corpus" "$1" "$2" "$data/$3.part"
        mv "$data/$3.part" "$data/$3"
    fi
}
make_input text 1G text-1g.txt
make_input text 10M text-10m.txt
make_input small 20000 small
make_input tree 100000 tree
make_input entries 100000 entries
make_input longline 256M longline-256m.txt
make_input longline 1G longline-1g.txt
make_input emptytree 1000000 emptytree
make_input shortlines 256M shortlines-256m.txt
make_input nuls 256M nuls-256m.txt
make_input longnames 1100 longnames
echo "$generator" > "$data/.generator"

echo "== Counting core: bytes per second of each scanner, and whole files through the stream"
TALLY_BENCH_DATA="$data" "$build/count_bench" --benchmark_min_time=0.3 \
    --benchmark_out="$build/count_bench.json" --benchmark_out_format=json
rm -f "$data/count_bench-64m.txt"

echo
echo "== Pattern matcher: names per second"
"$build/match_bench" --benchmark_min_time=0.3 \
    --benchmark_out="$build/match_bench.json" --benchmark_out_format=json

echo
echo "== tally and its peers"
# With TALLY_BENCH_WRITE=1 the results also replace the marked part of doc/PERFORMANCE.md.
page=()
if [ "${TALLY_BENCH_WRITE:-0}" = 1 ] || [ "${TALLY_BENCH_README:-0}" = 1 ]; then
    page=(--page "$here/../doc/PERFORMANCE.md")
fi
python3 "$here/compare.py" --build "$build" --data "$data" --runs "$runs" \
    --micro "$build/count_bench.json" "$build/match_bench.json" \
    --markdown "$build/bench-results.md" "${page[@]}"
echo
echo "(written to $build/bench-results.md)"
