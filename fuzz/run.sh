#!/usr/bin/env bash
# Builds (if needed) and runs one fuzz target for a fixed time:
#   fuzz/run.sh NAME SECONDS     e.g. fuzz/run.sh pattern 60
# NAME selects the target NAME_fuzz and its checked-in corpus fuzz/corpus/NAME. New inputs
# go to a working corpus in the build folder, so the checked-in one stays as it is; a
# failing input is written there as well. The exit status is the fuzzer's: 0 when the run
# found nothing. FUZZ_BUILD names the build folder (default: build-fuzz).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 NAME SECONDS" >&2
  exit 2
fi
name=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
corpus=$root/fuzz/corpus/$name

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator="Unix Makefiles"
  if command -v ninja >/dev/null 2>&1; then generator=Ninja; fi
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G "$generator" \
    -DTALLY_FUZZ=ON -DTALLY_TESTS=OFF
fi
cmake --build "$build" --target "${name}_fuzz"

mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
# The engine's syntax messages go to standard output; libFuzzer reports on standard error.
"$build/${name}_fuzz" -max_total_time="$seconds" -timeout=${FUZZ_TIMEOUT:-10} \
  -artifact_prefix="$build/artifacts/$name/" \
  "$build/corpus/$name" "$corpus" >/dev/null
