#!/usr/bin/env bash
# Builds the Debian package of tally with CPack, and a tarball of the same tree: for
# this machine's processor in build-package/, or for PowerPC or aarch64 with Debian's
# cross compilers in build-package-ARCH/. Each is a build of its own, for release,
# without the tests, with Debian's build flags and every hardening feature; a cross
# build's programs are made for a real machine of the target (its standard program
# interpreter, no search path into this machine's sysroot), not for make test-cross.
# The build is reproducible: the same sources and tools give the same bytes whatever
# the machine, its host name, the path of the tree, the umask and the time, with every
# time stamp SOURCE_DATE_EPOCH, by default the date of the changelog's latest entry.
# Usage: packaging/build.sh [ARCH]   (ARCH: powerpc, aarch64; none: this machine's)
set -euo pipefail
# shellcheck source=cross/common.sh
source "$(dirname "$0")/../cross/common.sh"
cd "$cross_root"

arch=${1:-}
# This machine's own processor named as ARCH is the native package.
[ "$arch" = "$(uname -m)" ] && arch=""
if [ -n "$arch" ] && ! cross_known "$arch"; then
    echo "package: ARCH must be powerpc or aarch64, or none for this machine's, not '$arch'" >&2
    exit 2
fi

# The tools' version lines and option lists, which the version screen shows,
# untranslated whatever the caller's locale.
export LC_ALL=C
# The modes of what the build writes: CPack takes those of the package's folders and of
# the .deb's own members from the files it stages, whatever the caller's umask.
umask 022

cmake_options=(-DCMAKE_BUILD_TYPE=Release -DTALLY_TESTS=OFF -DTALLY_DEBIAN_PACKAGE=ON
    -DCMAKE_INSTALL_PREFIX=/usr)
if [ -z "$arch" ]; then
    bash cross/install-tools.sh --package
    build=$cross_root/build-package
    dpkg_architecture=()
else
    bash cross/install-tools.sh --package "$arch"
    build=$cross_root/build-package-$arch
    # dpkg-architecture checks the cross compiler's target against the one asked for.
    dpkg_architecture=(env CC="$arch-linux-gnu-gcc" dpkg-architecture -t "$arch-linux-gnu" -c)
    cmake_options+=(-DCMAKE_TOOLCHAIN_FILE="$cross_root/cmake/toolchain-$arch.cmake"
        -DTALLY_CROSS_FOR_QEMU=OFF)
fi

# As dpkg-buildpackage sets it: the time of the changelog's latest entry, which every
# time stamp of the package and the tarball takes (CPack reads it too).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH

# dpkg-buildflags as a Debian package build gets them, for the target's architecture:
# _FORTIFY_SOURCE, -fstack-protector-strong, PIE, -z relro and -z now, and every
# reproducibility feature: run from the top of the tree, its -ffile-prefix-map leaves no
# path of this machine in the programs (CMake adds its own for the tree as well), and
# -Wdate-time stops the build at a __DATE__ or __TIME__.
build_flag() {
    DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=+all" "${dpkg_architecture[@]}" \
        dpkg-buildflags --get "$1"
}
cxx_flags="$(build_flag CPPFLAGS) $(build_flag CXXFLAGS)"
linker_flags=$(build_flag LDFLAGS)
cmake_options+=(-DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags"
    -DCMAKE_MODULE_LINKER_FLAGS="$linker_flags" -DCMAKE_SHARED_LINKER_FLAGS="$linker_flags")

generator=()
if [ ! -f "$build/CMakeCache.txt" ]; then
    if command -v ninja >/dev/null; then generator=(-G Ninja); else generator=(-G "Unix Makefiles"); fi
fi
echo "package: building for ${arch:-$(uname -m)} in $build"
cmake -S "$cross_root" -B "$build" "${generator[@]}" "${cmake_options[@]}"
cmake --build "$build" -j "$cross_jobs"
if [ -n "$arch" ]; then
    cross_check_elf "$arch" "$build/tally"
    cross_check_elf "$arch" "$build/libs/quarnel.library"
fi
rm -f "$build"/tally_*.deb "$build"/tally_*.tar.gz
# The staged files are root's only under fakeroot for another user; the Debian package
# is root's in any case.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(fakeroot)
(cd "$build" && "${as_root[@]}" cpack -C Release)
debs=("$build"/tally_*.deb)
if [ ${#debs[@]} != 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "package: cpack built no .deb, or more than one, in $build" >&2
    exit 1
fi
deb=${debs[0]}

# The tarball holds the package's tree below a folder of the package's name, in the
# order of the names, root's, with the package's modes and SOURCE_DATE_EPOCH as every
# time: unpacked from the package and packed again, since CPack's archives take the
# order in which the file system lists the files.
name=$(basename "$deb" .deb)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --fsys-tarfile "$deb" | tar -x --preserve-permissions --no-same-owner -C "$tree"
LC_ALL=C tar -c --format=gnu --sort=name --owner=root:0 --group=root:0 \
    --mtime="@$SOURCE_DATE_EPOCH" --transform="s|^|$name/|S" -C "$tree" usr |
    gzip -9n >"$build/$name.tar.gz"
for file in "$deb" "$build/$name.tar.gz"; do
    echo "package: built $file"
done
