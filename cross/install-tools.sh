#!/usr/bin/env bash
# Makes sure that the Debian packages for cross builds and for make package are
# installed, and installs the missing ones with apt-get when run as root (as CI runs);
# otherwise names them and fails.
# Usage: cross/install-tools.sh [--host-tests] [--tests] [--package] [--package-tests] [ARCH...]
#   --host-tests:    strace, with which make test counts the system calls per file
#   ARCH (powerpc, aarch64): the cross compiler for each (enough for make cross)
#   --tests:         also qemu-user's static emulators and GoogleTest's source
#                    (for make test-cross)
#   --package:       dpkg-dev (dpkg-buildflags, dpkg-shlibdeps), file, which CPack uses
#                    to find the programs, and fakeroot, under which a user other than
#                    root packs files owned by root (for make package)
#   --package-tests: lintian, man-db and qemu-user's static emulators (for the package
#                    test)
# Recommended packages are left out: qemu's binfmt packages would register the
# emulators with the host kernel for good, and make test-cross registers them only
# for its own run.
set -euo pipefail

packages=()
while [ $# -gt 0 ]; do
    case "$1" in
    --host-tests) packages+=(strace) ;;
    --tests) packages+=(qemu-user-static googletest) ;;
    --package) packages+=(dpkg-dev file fakeroot) ;;
    --package-tests) packages+=(lintian man-db qemu-user-static) ;;
    powerpc) packages+=(g++-powerpc-linux-gnu) ;;
    aarch64) packages+=(g++-aarch64-linux-gnu) ;;
    *) echo "install-tools: unknown ARCH '$1' (known: powerpc, aarch64)" >&2; exit 2 ;;
    esac
    shift
done
[ ${#packages[@]} -gt 0 ] || {
    echo "usage: $0 [--host-tests] [--tests] [--package] [--package-tests] [powerpc|aarch64...]" >&2
    exit 2
}

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "install-tools: missing Debian packages: ${missing[*]}" >&2
    echo "install-tools: install them as root with:" >&2
    echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "install-tools: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet, or old ones.
if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}" || {
        echo "install-tools: apt-get could not install: ${missing[*]}" >&2
        exit 1
    }
fi
for package in "${missing[@]}"; do
    installed "$package" || { echo "install-tools: $package is still not installed" >&2; exit 1; }
done
