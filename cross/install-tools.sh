#!/usr/bin/env bash
# Makes sure that the Debian packages for cross builds are installed, and installs the
# missing ones with apt-get when run as root (as CI runs); otherwise names them and
# fails. Usage: cross/install-tools.sh [--tests] ARCH...   (ARCH: powerpc, aarch64)
#   without --tests: the cross compiler for each ARCH (enough for make cross)
#   with --tests:    also qemu-user's static emulators and GoogleTest's source
#                    (for make test-cross)
# Recommended packages are left out: qemu's binfmt packages would register the
# emulators with the host kernel for good, and make test-cross registers them only
# for its own run.
set -euo pipefail

tests=no
if [ "${1:-}" = --tests ]; then
    tests=yes
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--tests] powerpc|aarch64..." >&2; exit 2; }

packages=()
for arch in "$@"; do
    case "$arch" in
    powerpc) packages+=(g++-powerpc-linux-gnu) ;;
    aarch64) packages+=(g++-aarch64-linux-gnu) ;;
    *) echo "cross: unknown ARCH '$arch' (known: powerpc, aarch64)" >&2; exit 2 ;;
    esac
done
if [ "$tests" = yes ]; then
    packages+=(qemu-user-static googletest)
fi

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
    echo "cross: missing Debian packages: ${missing[*]}" >&2
    echo "cross: install them as root with:" >&2
    echo "    apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "cross: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have no package lists yet, or old ones.
if ! apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}" || {
        echo "cross: apt-get could not install: ${missing[*]}" >&2
        exit 1
    }
fi
for package in "${missing[@]}"; do
    installed "$package" || { echo "cross: $package is still not installed" >&2; exit 1; }
done
