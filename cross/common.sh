# shellcheck shell=bash
# Sourced by the cross scripts: what they share about the targets.

cross_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck disable=SC2034 # read by the scripts that source this file
cross_jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cross_known() { [ "$1" = powerpc ] || [ "$1" = aarch64 ]; }

cross_emulator() {
    case "$1" in
    powerpc) echo /usr/bin/qemu-ppc-static ;;
    aarch64) echo /usr/bin/qemu-aarch64-static ;;
    esac
}

cross_build_folder() { echo "${CROSS_BUILD_PREFIX:-$cross_root/build-}$1"; }

# The ELF identification of a target's programs: class, byte order and machine bytes
# as od prints bytes 4, 5, 18 and 19 of the header.
cross_elf_signature() {
    case "$1" in
    powerpc) echo "01 02 00 14" ;; # 32-bit, big-endian, EM_PPC
    aarch64) echo "02 01 b7 00" ;; # 64-bit, little-endian, EM_AARCH64
    esac
}

cross_elf_of() {
    local file=$1
    echo "$(od -An -tx1 -j4 -N2 "$file") $(od -An -tx1 -j18 -N2 "$file")" | tr -s ' ' | sed 's/^ //; s/ $//'
}

# Fails with a message unless `file` is a program for `arch`.
cross_check_elf() {
    local arch=$1 file=$2 found
    if [ ! -f "$file" ]; then
        echo "cross: $file was not built" >&2
        return 1
    fi
    found=$(cross_elf_of "$file")
    if [ "$found" != "$(cross_elf_signature "$arch")" ]; then
        echo "cross: $file is not a $arch program (ELF bytes $found); the folder may have" >&2
        echo "been configured for another processor: remove $(dirname "$file") and build again" >&2
        return 1
    fi
}
