#!/usr/bin/env bash
# Builds the three Debian packages with make package and checks what a user gets from
# each: the fields and the file list, the tree unpacked with dpkg-deb -x and its
# usr/bin/tally run on examples/ (the whole report compared with make run's), the man
# page rendered, lintian without errors or warnings, the ELF headers (processor,
# program interpreter, no RPATH or RUNPATH, the hardening flags), the PowerPC and
# aarch64 tools run under qemu-user, and the native package installed into and removed
# from a throwaway root with dpkg --root, the machine's own dpkg database untouched.
# Installs what it needs through cross/install-tools.sh.
# Usage: tests/package/package_test.sh
set -euo pipefail
# shellcheck source=cross/common.sh
source "$(dirname "$0")/../../cross/common.sh"
cd "$cross_root"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
    printf 'package test: %s\n' "$1" >&2
    [ $# -lt 2 ] || printf '%s\n' "$2" >&2
    exit 1
}

# The Debian architecture of each processor, and the program interpreter its port has.
declare -A debian_arch=([powerpc]=powerpc [aarch64]=arm64)
declare -A interpreter=([amd64]=/lib64/ld-linux-x86-64.so.2 [arm64]=/lib/ld-linux-aarch64.so.1
    [powerpc]=/lib/ld.so.1 [i386]=/lib/ld-linux.so.2)

bash cross/install-tools.sh --package --package-tests powerpc aarch64

# The report that make run prints for examples/, from its banner on (before it stands
# what the build says).
expected_report=$(make -s --no-print-directory run JOBS="$cross_jobs" | sed -n '/^tally /,$p')
[ -n "$expected_report" ] || fail "make run printed no report"

make -s --no-print-directory package JOBS="$cross_jobs"
for arch in powerpc aarch64; do
    make -s --no-print-directory package ARCH=$arch JOBS="$cross_jobs"
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
native=$(dpkg --print-architecture)
[ -n "$version" ] || fail "build-package/CMakeCache.txt names no project version"

# The newest version of the C library's symbols that the files use.
libc_floor() {
    readelf --wide --version-info "$@" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/Name: GLIBC_//' |
        sort -V | tail -n 1
}

# Mode, owner and path of each entry of a dpkg-deb -c or tar -tv listing, sorted.
tree_listing() {
    awk '{ $3 = $4 = $5 = ""; print }' | tr -s ' ' | sort
}

# check_package DEB DEBIAN_ARCH: the checks every package gets; leaves its tree
# unpacked in $scratch/DEBIAN_ARCH.
check_package() {
    local deb=$1 arch=$2 tree=$scratch/$2 field expected found
    [ -f "$deb" ] || fail "$deb was not built"
    [ -f "${deb%.deb}.tar.gz" ] || fail "${deb%.deb}.tar.gz was not built beside $deb"
    dpkg-deb -x "$deb" "$tree"
    local tool=$tree/usr/lib/tally/tally library=$tree/usr/lib/tally/libs/quarnel.library

    declare -A fields=([Package]=tally [Version]="$version-1" [Architecture]="$arch"
        [Section]=utils [Priority]=optional
        [Depends]="libc6 (>= $(libc_floor "$tool" "$library"))")
    for field in "${!fields[@]}"; do
        found=$(dpkg-deb -f "$deb" "$field")
        [ "$found" = "${fields[$field]}" ] ||
            fail "$deb: $field is '$found', not '${fields[$field]}'"
    done
    found=$(dpkg-deb -f "$deb" Description)
    [[ "$found" == *German* && "$found" == *AmigaDOS* ]] ||
        fail "$deb: the description says nothing of the German report or the AmigaDOS patterns" "$found"
    [[ "$(dpkg-deb -f "$deb" Maintainer)" == *?' <'*@*'>' ]] ||
        fail "$deb: the Maintainer has no name and address"

    # Modes, owners and paths of the whole package, links with their targets.
    expected='drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/tally/
drwxr-xr-x root/root ./usr/lib/tally/libs/
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tally/
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/de/
drwxr-xr-x root/root ./usr/share/man/de/man1/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/lib/tally/libs/quarnel.library
-rw-r--r-- root/root ./usr/share/doc/tally/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/tally/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/tally
-rw-r--r-- root/root ./usr/share/man/de/man1/tally.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/tally.1.gz
-rwxr-xr-x root/root ./usr/lib/tally/tally
lrwxrwxrwx root/root ./usr/bin/tally -> ../lib/tally/tally'
    found=$(dpkg-deb -c "$deb" | tree_listing)
    [ "$found" = "$(sort <<<"$expected")" ] || fail "$deb holds another tree:" "$found"
    # The tarball holds the same tree, below one folder of its name.
    found=$(tar -tvzf "${deb%.deb}.tar.gz" | tree_listing | sed 's| tally_[^/ ]*/| ./|')
    [ "$found" = "$(sort <<<"$expected")" ] ||
        fail "${deb%.deb}.tar.gz does not hold the tree of $deb:" "$found"

    # Built for the target's port, hardened and stripped.
    local headers dynamic sections symbols
    found=$(readelf -l "$tool" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    [ "$found" = "${interpreter[$arch]}" ] ||
        fail "$tool names the program interpreter '$found', not ${interpreter[$arch]}"
    for file in "$tool" "$library"; do
        headers=$(readelf -l "$file")
        dynamic=$(readelf -d "$file")
        sections=$(readelf -S "$file")
        [[ "$dynamic" != *RPATH* && "$dynamic" != *RUNPATH* ]] ||
            fail "$file carries a search path for libraries" "$dynamic"
        [[ "$dynamic" == *BIND_NOW* ]] || fail "$file was not linked with -z now"
        [[ "$headers" == *GNU_RELRO* ]] || fail "$file was not linked with -z relro"
        [[ "$sections" != *.symtab* ]] || fail "$file is not stripped"
        [[ "$sections" != *' .comment '* ]] || fail "$file keeps its .comment section"
    done
    [[ "$(readelf -d "$tool")" == *'Flags:'*PIE* ]] || fail "$tool is no position-independent executable"
    symbols=$(readelf --wide --dyn-syms "$tool")
    [[ "$symbols" == *__stack_chk_fail* ]] || fail "$tool was built without -fstack-protector-strong"
    grep -qE '__[a-z]+_chk@' <<<"$symbols" || fail "$tool was built without _FORTIFY_SOURCE"

    # The licence in the machine-readable format, the changelog of this version.
    found=$(cat "$tree/usr/share/doc/tally/copyright")
    [[ "$found" == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'* &&
        "$found" == *'Copyright: 2026 the tally developers'*'License: Expat'* &&
        "$found" == *' THE SOFTWARE IS PROVIDED "AS IS"'* ]] ||
        fail "$deb: the copyright file is not LICENSE in the machine-readable format" "$found"
    found=$(zcat "$tree/usr/share/doc/tally/changelog.Debian.gz" | head -n 1)
    [[ "$found" == "tally ($version-1) "* ]] || fail "$deb: the changelog begins with '$found'"

    lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings in $deb (above)"
    echo "package test: $deb passed its checks"
}

# check_report WHAT COMMAND...: COMMAND '#?.txt' in examples/ prints make run's report.
check_report() {
    local what=$1 found
    shift
    found=$(cd examples && "$@" '#?.txt') || fail "$what failed on examples/" "$found"
    [ "$found" = "$expected_report" ] ||
        fail "$what does not count examples/ as make run does:" "$found"
}

# check_version_screen WHAT PROCESSOR DEBIAN_ARCH COMMAND...: the build-environment block
# of COMMAND '?' has its twelve lines under their labels and names what the package
# build fixes: the target's processor, Debian architecture, word width and byte order,
# and no editor; nothing of this machine, such as its kernel's release. (That no host
# name, path or time is in the package, the reproducible package test shows.)
declare -A word=([x86_64]="64 Bit, Little-Endian" [aarch64]="64 Bit, Little-Endian"
    [powerpc]="32 Bit, Big-Endian" [i686]="32 Bit, Little-Endian")
check_version_screen() {
    local what=$1 processor=$2 arch=$3 screen block expected
    shift 3
    screen=$("$@" '?') || fail "$what '?' failed" "$screen"
    block=$(sed -n '/^Vers.info: /,$p' <<<"$screen" | tail -n +2)
    expected=$(printf '%s\n' ' Compiler: ' 'Assembler: ' '   Linker: ' '   Editor: ' \
        '    Tools: ' '           ' ' Hardware: ' '           ' '           ' '           ' \
        '           ' ' Amiga-OS: ')
    [ "$(cut -c 1-11 <<<"$block")" = "$expected" ] ||
        fail "$what '?' has not the twelve lines of the build environment:" "$screen"
    [ "$(sed -n 4p <<<"$block")" = "   Editor: keiner (Paketbau)" ] ||
        fail "$what '?' names an editor of the build:" "$screen"
    [ "$(sed -n 7p <<<"$block")" = " Hardware: Zielprozessor $processor" ] ||
        fail "$what '?' does not name the target processor $processor:" "$screen"
    [[ "$(sed -n 8p <<<"$block")" == "           Debian-Architektur $arch ($processor-"*")" ]] ||
        fail "$what '?' does not name the Debian architecture $arch:" "$screen"
    [ "$(sed -n 10p <<<"$block")" = "           ${word[$processor]}" ] ||
        fail "$what '?' does not name the word width and byte order of $processor:" "$screen"
    ! grep -qF "$(uname -r)" <<<"$screen" || fail "$what '?' names this machine's kernel:" "$screen"
}

check_package "build-package/tally_$version-1_$native.deb" "$native"
check_report "the unpacked usr/bin/tally" "$scratch/$native/usr/bin/tally"
check_version_screen "the unpacked usr/bin/tally" "$(dpkg-architecture -qDEB_HOST_GNU_CPU)" \
    "$native" "$scratch/$native/usr/bin/tally"

# The unpacked man page renders without a warning from man or groff.
page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$scratch/$native/usr/share/man/man1/tally.1.gz" \
    2>"$scratch/man-warnings" | col -b)
[ ! -s "$scratch/man-warnings" ] || fail "man -l warns about the page:" "$(cat "$scratch/man-warnings")"
[[ "$(head -n 1 <<<"$page")" == TALLY\(1\)*TALLY\(1\) ]] || fail "man -l rendered no title" "$page"
grep -q '^ *tally - count the characters, words and lines of files$' <<<"$page" ||
    fail "man -l rendered no NAME line" "$page"
grep -q "tally $version" <<<"$page" || fail "the rendered man page does not name tally $version"

# The German page, where Debian installs translations, renders without a warning too.
german=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l \
    "$scratch/$native/usr/share/man/de/man1/tally.1.gz" 2>"$scratch/man-warnings" | col -b)
[ ! -s "$scratch/man-warnings" ] || fail "man -l warns about the German page:" "$(cat "$scratch/man-warnings")"
[[ "$(head -n 1 <<<"$german")" == TALLY\(1\)*TALLY\(1\) ]] || fail "man -l rendered no German title" "$german"
grep -q "tally $version" <<<"$german" || fail "the rendered German page does not name tally $version"

for arch in powerpc aarch64; do
    deb_arch=${debian_arch[$arch]}
    check_package "build-package-$arch/tally_$version-1_$deb_arch.deb" "$deb_arch"
    for file in usr/lib/tally/tally usr/lib/tally/libs/quarnel.library; do
        [ "$(cross_elf_of "$scratch/$deb_arch/$file")" = "$(cross_elf_signature "$arch")" ] ||
            fail "$file of the $deb_arch package is no $arch ELF file"
    done
    check_report "the unpacked $deb_arch usr/bin/tally under qemu-user" \
        "$(cross_emulator "$arch")" -L "/usr/$arch-linux-gnu" "$scratch/$deb_arch/usr/bin/tally"
    check_version_screen "the unpacked $deb_arch usr/bin/tally under qemu-user" "$arch" "$deb_arch" \
        "$(cross_emulator "$arch")" -L "/usr/$arch-linux-gnu" "$scratch/$deb_arch/usr/bin/tally"
done

# Installed for real into a throwaway root and removed again. dpkg --root keeps the
# database in the root's var/lib/dpkg, so the machine's own stays as it was (checked);
# the root's database knows this machine's libc6, which the package depends on, and
# --path-include='*' undoes any path-exclude of the machine's dpkg configuration,
# which dpkg reads for --root too (minimal images leave out /usr/share/man). A user
# other than root installs through fakeroot.
install_root=$scratch/root
mkdir -p "$install_root"/var/lib/dpkg/{info,updates,triggers} "$install_root/var/log"
dpkg-query -s "libc6:$native" >"$install_root/var/lib/dpkg/status"
touch "$install_root/var/lib/dpkg/info/libc6:$native.list"
as_root=()
[ "$(id -u)" = 0 ] || as_root=(fakeroot)
dpkg_in_root() {
    "${as_root[@]}" dpkg --force-not-root --root="$install_root" \
        --log="$install_root/var/log/dpkg.log" --path-include='*' "$@" >/dev/null
}
machine_database=$(md5sum /var/lib/dpkg/status)
deb=build-package/tally_$version-1_$native.deb
dpkg_in_root -i "$deb" || fail "dpkg --root -i $deb failed"
found=$(dpkg-query --admindir="$install_root/var/lib/dpkg" -W -f='${Status} ${Version}' tally)
[ "$found" = "install ok installed $version-1" ] || fail "tally in the throwaway root: $found"
found=$(cd "$install_root" && find usr ! -type d | sort)
[ "$found" = "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub("^./", "", $6); print $6 }' | sort)" ] ||
    fail "dpkg --root -i installed another set of files:" "$found"
check_report "usr/bin/tally installed with dpkg --root" "$install_root/usr/bin/tally"
dpkg_in_root --purge tally || fail "dpkg --root --purge tally failed"
[ ! -e "$install_root/usr" ] ||
    fail "dpkg --root --purge left files behind:" "$(cd "$install_root" && find usr)"
[ "$(md5sum /var/lib/dpkg/status)" = "$machine_database" ] ||
    fail "installing into the throwaway root changed the machine's dpkg database"
echo "package test: $deb installed into a throwaway root with dpkg --root, run and purged"
echo "package test: passed"
