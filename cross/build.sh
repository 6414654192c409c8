#!/usr/bin/env bash
# Cross-builds tally for one processor into build-ARCH/: the executable with
# libs/quarnel.library beside it, as in build/. With --tests, the tests too, with
# GoogleTest built from source for the target.
# Usage: cross/build.sh ARCH [--tests]   (ARCH: powerpc, aarch64)
set -euo pipefail
# shellcheck source=cross/common.sh
source "$(dirname "$0")/common.sh"

arch=${1:-}
tests=OFF
[ "${2:-}" = --tests ] && tests=ON
if ! cross_known "$arch"; then
    echo "cross: ARCH must be powerpc or aarch64, not '${arch}'" >&2
    exit 2
fi

if [ "$tests" = ON ]; then
    bash "$cross_root/cross/install-tools.sh" --tests "$arch"
else
    bash "$cross_root/cross/install-tools.sh" "$arch"
fi

build=$(cross_build_folder "$arch")
generator=()
if [ ! -f "$build/CMakeCache.txt" ]; then
    if command -v ninja >/dev/null; then generator=(-G Ninja); else generator=(-G "Unix Makefiles"); fi
fi
echo "cross: building for $arch in $build (tests $tests)"
cmake -S "$cross_root" -B "$build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$cross_root/cmake/toolchain-$arch.cmake" -DTALLY_TESTS="$tests"
cmake --build "$build" -j "$cross_jobs"

cross_check_elf "$arch" "$build/tally"
cross_check_elf "$arch" "$build/libs/quarnel.library"
echo "cross: built $build/tally and $build/libs/quarnel.library for $arch"
