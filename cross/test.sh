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
passed_total=0 failed_total=0 skipped_total=0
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
    ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$cross_jobs" \
        --timeout "${CROSS_TEST_TIMEOUT:-600}" 2>&1 | tee "$build/test-cross.log"
    ctest_status=${PIPESTATUS[0]}
    # CTest's closing line: "N% tests passed, F tests failed out of T".
    closing=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' \
        "$build/test-cross.log" | tail -n 1)
    failed=$(sed -E 's/.* passed, ([0-9]+) tests? failed.*/\1/' <<<"$closing")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$closing")
    # Skipped tests are listed as "  N - Name (Skipped)" and count among the passed.
    skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$build/test-cross.log")
    if [ -n "$closing" ]; then
        passed_total=$((passed_total + total - failed - skipped))
        failed_total=$((failed_total + failed))
        skipped_total=$((skipped_total + skipped))
    fi
    if [ "$ctest_status" -eq 0 ]; then
        outcome[$arch]="passed ($tests tests, $skipped of them skipped)"
    elif [ -n "$closing" ]; then
        outcome[$arch]="FAILED: $failed of $total tests failed under emulation (listed above)"
    else
        outcome[$arch]="FAILED: CTest did not finish (exit code $ctest_status)"
    fi
    binfmt_unregister
done

status=0
echo
for arch in "${archs[@]}"; do
    echo "test-cross $arch: ${outcome[$arch]}"
    [[ "${outcome[$arch]}" == passed* ]] || status=1
done
echo "test-cross: $passed_total passed, $failed_total failed, $skipped_total skipped"
exit $status
