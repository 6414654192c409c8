# shellcheck shell=bash
# Sourced by cross/test.sh: registers qemu-user with the kernel's binfmt_misc for one
# test run, so that the programs the tests start themselves (the tool, through bash,
# setsid, setpriv, with LD_PRELOAD) run as they would on the target. The entry has a
# name of this run's own and goes again when the run ends, whatever the host had
# registered before stays as it was, and binfmt_misc is unmounted again when this run
# mounted it.
#
# The interpreter is qemu's static build: a dynamically linked one would get the
# test's LD_PRELOAD itself and complain about a library of the wrong class. Flag F
# opens it at registration, P hands the program its own argv[0].

binfmt_folder=/proc/sys/fs/binfmt_misc
binfmt_entry=""
binfmt_mounted_here=no

# The ELF header of a target's executables and shared objects: magic, then mask.
binfmt_magic() {
    case "$1" in
    powerpc)
        printf '%s' '\x7fELF\x01\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x14:'
        printf '%s' '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff' ;;
    aarch64)
        printf '%s' '\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:'
        printf '%s' '\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff' ;;
    *) return 1 ;;
    esac
}

binfmt_unregister() {
    if [ -n "$binfmt_entry" ] && [ -e "$binfmt_folder/$binfmt_entry" ]; then
        echo -1 > "$binfmt_folder/$binfmt_entry" || true
    fi
    binfmt_entry=""
    if [ "$binfmt_mounted_here" = yes ]; then
        # Another run's entry still there: that run unmounts it.
        local others=("$binfmt_folder"/tally-*)
        if [ ! -e "${others[0]}" ]; then
            umount "$binfmt_folder" || true
        fi
        binfmt_mounted_here=no
    fi
}

# binfmt_register ARCH EMULATOR: fails with a message when it cannot be done.
binfmt_register() {
    local arch=$1 emulator=$2 magic
    magic=$(binfmt_magic "$arch") || { echo "binfmt: no ELF header known for $arch" >&2; return 1; }
    if [ ! -w "$binfmt_folder/register" ]; then
        if [ "$(id -u)" != 0 ]; then
            echo "binfmt: the end-to-end tests start the $arch tool as a program, which needs qemu" >&2
            echo "registered with binfmt_misc; that needs root (CI runs as root): run as root" >&2
            return 1
        fi
        if ! mount -t binfmt_misc binfmt_misc "$binfmt_folder"; then
            echo "binfmt: cannot mount binfmt_misc at $binfmt_folder (kernel without" >&2
            echo "CONFIG_BINFMT_MISC, or a container that does not allow it)" >&2
            return 1
        fi
        binfmt_mounted_here=yes
    fi
    if [ "$(cat "$binfmt_folder/status")" != enabled ]; then
        echo "binfmt: binfmt_misc is disabled on this host ($binfmt_folder/status)" >&2
        return 1
    fi
    binfmt_entry="tally-$arch-$$"
    # Kernels before 5.12 know no P: the tool then sees its full path as argv[0].
    if ! printf ':%s:M::%s:%s:FP' "$binfmt_entry" "$magic" "$emulator" > "$binfmt_folder/register" 2>/dev/null &&
        ! printf ':%s:M::%s:%s:F' "$binfmt_entry" "$magic" "$emulator" > "$binfmt_folder/register"; then
        echo "binfmt: the kernel refused the entry for $emulator" >&2
        binfmt_entry=""
        return 1
    fi
}
