#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed tool from another
# folder: it must find its library beside itself in lib/tally, wherever it is started
# from, also when it is started through bin/tally, the link for PATH, or through a link
# to that link, and after the whole tree has been moved. DESTDIR must put the same tree
# below itself. An install that strips keeps the module's seal. VERSION is the project's
# version.
# Usage: install_test.sh BUILD VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
work=$(mktemp -d)
moved=$(mktemp -d)
staged=$(mktemp -d)
trap 'rm -rf "$prefix" "$work" "$moved" "$staged"' EXIT

# Every file and link of the tree, with its kind, one per line and sorted.
tree_of() {
    (cd "$1" && find . -mindepth 1 \( -type l -printf '%p link\n' \) -o \( -type f -printf '%p file\n' \) | sort)
}
expected_tree='./bin/tally link
./lib/tally/libs/quarnel.library file
./lib/tally/tally file
./share/man/de/man1/tally.1 file
./share/man/man1/tally.1 file'

cmake --install "$build" --prefix "$prefix" >/dev/null
if [ "$(tree_of "$prefix")" != "$expected_tree" ]; then
    printf 'the installed tree is not the expected one:\n%s\n' "$(tree_of "$prefix")"
    exit 1
fi
test -x "$prefix/lib/tally/tally"
DESTDIR=$staged cmake --install "$build" --prefix /usr/local >/dev/null
if [ "$(tree_of "$staged/usr/local")" != "$expected_tree" ]; then
    printf 'DESTDIR=%s did not receive the tree below usr/local:\n%s\n' "$staged" "$(tree_of "$staged")"
    exit 1
fi
# Each manual page, the English and the German one, names the version that it describes
# in its title line.
for page in man/man1 man/de/man1; do
    title=$(head -n 1 "$prefix/share/$page/tally.1")
    if [[ "$title" != ".TH TALLY 1 "*" \"tally $version\" "* ]]; then
        printf 'the manual page %s does not name tally %s: %s\n' "$page" "$version" "$title"
        exit 1
    fi
done
# A relative link, so the installed tree can be moved as a whole.
[ "$(readlink "$prefix/bin/tally")" = ../lib/tally/tally ]
mkdir "$work/links"
ln -s "$prefix/bin/tally" "$work/links/tally"

printf 'one two\nthree\n' > "$work/a.txt"
cd "$work"
expected="tally $version"'-PPC+PowerUP (6.9.99), geschrieben von den tally-Entwicklern

a.txt                 14             3             2

    ====== Zeichen:   Worte:  Zeilen:
    Gesamt           14             3             2'
check() {
    if [ "$2" != "$expected" ]; then
        printf 'unexpected output of the installed tool run as %s:\n%s\n' "$1" "$2"
        exit 1
    fi
}
check "$prefix/lib/tally/tally" "$("$prefix/lib/tally/tally" a.txt)"
check "tally on PATH" "$(PATH="$prefix/bin:$PATH" tally a.txt)"
check "a link to bin/tally" "$("$work/links/tally" a.txt)"
# The installed tree moved as a whole still works through its link.
mv "$prefix" "$moved/tree"
check "bin/tally of the moved tree" "$("$moved/tree/bin/tally" a.txt)"
# An install that strips the module drops its seal, and seals it again: the module
# loads, and ends with one seal, as it does when installed again without stripping.
seals() { grep -c QUARNEL-SHA256: "$1/lib/tally/libs/quarnel.library"; }
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
check "the tool installed stripped" "$("$prefix/lib/tally/tally" a.txt)"
[ "$(seals "$prefix")" = 1 ] || { echo "the stripped module has $(seals "$prefix") seals"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
check "the tool installed again" "$("$prefix/lib/tally/tally" a.txt)"
[ "$(seals "$prefix")" = 1 ] || { echo "the module installed again has $(seals "$prefix") seals"; exit 1; }
echo "installed tool runs from $work"
