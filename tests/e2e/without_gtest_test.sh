#!/usr/bin/env bash
# The build on a machine without GoogleTest, in scratch build folders: the configure says
# once that the tests are left out, `make run` builds the tool and counts the samples, and
# `make test` fails with the configure's sentence. Then, with GoogleTest, `make run`
# builds nothing but the tool and its library.
set -euo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The make that runs this test must not hand its jobserver or flags to the inner makes.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
    printf '%s\n' "$1"
    [ $# -lt 2 ] || printf '%s\n' "$2"
    exit 1
}

sentence="Tests left out: GoogleTest was not found (Debian package libgtest-dev); after installing it, configure again: cmake $scratch/bare"
expected_rows='gedicht.txt           143            24             8
kurz.txt               46             7             2
regeln.txt            129            20             4'

configure=$(cmake -S "$source" -B "$scratch/bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON 2>&1) ||
    fail "the configure without GoogleTest failed:" "$configure"
[ "$(grep -cF -- "$sentence" <<<"$configure")" = 1 ] ||
    fail "the configure does not say once that the tests are left out:" "$configure"

run=$(make -C "$source" --no-print-directory run BUILD="$scratch/bare" JOBS=2 2>&1) ||
    fail "make run failed without GoogleTest:" "$run"
rows=$(grep -E '^(gedicht|kurz|regeln)\.txt ' <<<"$run" | sort)
[ "$rows" = "$expected_rows" ] || fail "make run did not count the samples:" "$run"
grep -qE '^ +Gesamt +318 +51 +14$' <<<"$run" || fail "make run printed no totals:" "$run"

if test=$(make -C "$source" --no-print-directory test BUILD="$scratch/bare" JOBS=2 2>&1); then
    fail "make test passed without GoogleTest:" "$test"
fi
grep -qF -- "$sentence" <<<"$test" || fail "make test does not say why it fails:" "$test"

run=$(make -C "$source" --no-print-directory run BUILD="$scratch/full" JOBS=2 2>&1) ||
    fail "make run failed in a fresh build folder:" "$run"
[ -x "$scratch/full/tally" ] && [ -f "$scratch/full/libs/quarnel.library" ] ||
    fail "make run did not build the tool and its library:" "$run"
[ ! -e "$scratch/full/pattern_test" ] && [ ! -e "$scratch/full/e2e_test" ] ||
    fail "make run built the tests too:" "$run"
echo "built and ran without GoogleTest in $scratch"
