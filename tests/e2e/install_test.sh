#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed tool from another
# folder: it must find its library beside itself, wherever it is started from.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/tally"
test -f "$prefix/libs/quarnel.library"
test -f "$prefix/share/man/man1/tally.1"

printf 'one two\nthree\n' > "$work/a.txt"
cd "$work"
output=$("$prefix/tally" a.txt)
expected='tally 1.1.63-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern

a.txt                 14             3             2

    ====== Zeichen:   Worte:  Zeilen:
    Gesamt           14             3             2'
if [ "$output" != "$expected" ]; then
    printf 'unexpected output of the installed tool:\n%s\n' "$output"
    exit 1
fi
echo "installed tool runs from $work"
