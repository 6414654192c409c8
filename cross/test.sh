#!/usr/bin/env bash
# Cross-builds tally with its tests for each processor and runs every CTest test under
# qemu-user: the test programs through CMake's emulator setting, and the programs they
# start themselves (the tool, through bash) through qemu registered with binfmt_misc
# for the length of the run. Needs root for binfmt_misc (CI runs as root).
# Usage: cross/test.sh [ARCH...]   (default: powerpc aarch64)
set -uo pipefail
# shellcheck source=cross/common.sh
source "$(dirname "$0")/common.sh"
# shellcheck source=cross/binfmt.sh
source "$cross_root/cross/binfmt.sh"

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(powerpc aarch64)
for arch in "${archs[@]}"; do
    cross_known "$arch" || { echo "cross: unknown ARCH '$arch' (known: powerpc, aarch64)" >&2; exit 2; }
done

trap binfmt_unregister EXIT
trap 'binfmt_unregister; exit 130' INT TERM

bash "$cross_root/cross/install-tools.sh" --tests "${archs[@]}" || exit 1

declare -A outcome
for arch in "${archs[@]}"; do
    build=$(cross_build_folder "$arch")
    if ! bash "$cross_root/cross/build.sh" "$arch" --tests; then
        outcome[$arch]="FAILED: the cross build did not succeed (see above)"
        continue
    fi
    tests=$(ctest --test-dir "$build" -N 2>/dev/null | sed -n 's/^Total Tests: //p')
    if [ -z "$tests" ] || [ "$tests" -eq 0 ]; then
        outcome[$arch]="FAILED: no tests were built in $build (GoogleTest for the target not found?)"
        continue
    fi
    if ! binfmt_register "$arch" "$(cross_emulator "$arch")"; then
        outcome[$arch]="FAILED: qemu could not be registered with binfmt_misc (see above)"
        continue
    fi
    # The tool started as a program, as the end-to-end tests start it.
    if ! version=$("$build/tally" '?' 2>&1) || [[ "$version" != *Versionsinformation* ]]; then
        echo "$version" >&2
        outcome[$arch]="FAILED: $build/tally does not run as a program under binfmt_misc and qemu"
        binfmt_unregister
        continue
    fi
    echo "cross: running the $tests tests for $arch under $(cross_emulator "$arch")"
    if ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$cross_jobs" \
        --timeout "${CROSS_TEST_TIMEOUT:-600}"; then
        outcome[$arch]="passed ($tests tests)"
    else
        outcome[$arch]="FAILED: tests failed under emulation (see the list above)"
    fi
    binfmt_unregister
done

status=0
echo
for arch in "${archs[@]}"; do
    echo "test-cross $arch: ${outcome[$arch]}"
    [[ "${outcome[$arch]}" == passed* ]] || status=1
done
exit $status
