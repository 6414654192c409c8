#!/usr/bin/env bash
# Builds this machine's package twice, from two copies of the tree at paths of different
# lengths, each on a host name of its own (a UTS namespace of unshare), with another
# umask, time zone, locale, number of processors (taskset) and jobs, and at another
# time, and requires the same bytes of the .deb and of the tarball beside it. The
# copies hold the tree as it is, uncommitted changes of tracked files included. Where
# no UTS namespace can be made (no root and no user namespaces), it is skipped with
# the reason.
# Usage: tests/package/reproducible_test.sh
set -euo pipefail
# shellcheck source=cross/common.sh
source "$(dirname "$0")/../../cross/common.sh"
cd "$cross_root"

fail() {
    printf 'reproducible package test: %s\n' "$1" >&2
    [ $# -lt 2 ] || printf '%s\n' "$2" >&2
    exit 1
}

# A command that runs its arguments in a UTS namespace of their own, as root or in a
# user namespace of this user.
in_uts=()
for candidate in "unshare --uts" "unshare --user --map-root-user --uts"; do
    read -r -a command <<<"$candidate"
    if "${command[@]}" true 2>/dev/null; then
        in_uts=("${command[@]}")
        break
    fi
done
if [ ${#in_uts[@]} = 0 ]; then
    reason=$(unshare --user --map-root-user --uts true 2>&1 || true)
    echo "reproducible package test: skipped, unshare makes no UTS namespace here: ${reason:-no reason given}"
    exit 0
fi

bash cross/install-tools.sh --package

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The tree as it is: a commit of the working tree's tracked files, made without
# touching a branch or the stash. git stash create fails where the index's file times
# are stale (files touched or copied since), so they are refreshed first, as git status
# does.
git update-index -q --refresh >/dev/null || true
revision=$(git stash create) || fail "git stash create cannot take the working tree"
revision=${revision:-HEAD}
first=$scratch/a
second=$scratch/copy-at-a-longer-path/of/the/tree
mkdir -p "$first" "$second"
git archive -o "$scratch/tree.tar" "$revision" || fail "git archive cannot write the tree"
tar -x -f "$scratch/tree.tar" -C "$first"
tar -x -f "$scratch/tree.tar" -C "$second"
# The second copy's files two days older, as those of a clone made earlier.
find "$second" -exec touch -d '2 days ago' {} +

# build HOST_NAME FOLDER UMASK ENV...: make package in FOLDER on HOST_NAME, with the
# umask and the environment given; its output in FOLDER.log.
build() {
    local host_name=$1 folder=$2 mask=$3
    shift 3
    # The host name is read back, so that a namespace that did not take it shows.
    env "$@" "${in_uts[@]}" bash -c '
        set -e
        hostname "$1" 2>/dev/null || echo "$1" >/proc/sys/kernel/hostname
        [ "$(uname -n)" = "$1" ] || { echo "host name not set: $(uname -n)" >&2; exit 1; }
        umask "$2"
        cd "$3"
        make -s --no-print-directory package' \
        bash "$host_name" "$mask" "$folder" >"$folder.log" 2>&1 ||
        fail "make package in $folder on $host_name failed:" "$(tail -n 30 "$folder.log")"
}

processors=$(nproc)
one_processor=()
if [ "$processors" -gt 1 ] && command -v taskset >/dev/null; then
    one_processor=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')")
fi
build tally-first-builder "$first" 022 TZ=UTC LC_ALL=C JOBS="$processors"
build second.builder.example.org "$second" 077 TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 JOBS=1 \
    "${one_processor[@]}"

native=$(dpkg --print-architecture)
for file in "$first"/build-package/tally_*_"$native".{deb,tar.gz}; do
    [ -f "$file" ] || fail "$file was not built"
    other=$second/build-package/$(basename "$file")
    [ -f "$other" ] || fail "$other was not built"
    cmp -s "$file" "$other" ||
        fail "$(basename "$file") differs between the two builds" \
            "$(cmp "$file" "$other" || true)"
done

# check_dates WHAT EPOCH: every file of the package and of the tarball, and every member
# of the .deb, is dated EPOCH.
deb=$(echo "$first"/build-package/tally_*_"$native".deb)
check_dates() {
    local stamp found
    stamp=$(date -u -d "@$2" '+%Y-%m-%d %H:%M')
    found=$(TZ=UTC dpkg-deb -c "$deb" | awk '{ print $4, $5 }' | sort -u)
    [ "$found" = "$stamp" ] || fail "$1: the files of $deb are not dated $stamp:" "$found"
    found=$(TZ=UTC tar -tvzf "${deb%.deb}.tar.gz" | awk '{ print $4, $5 }' | sort -u)
    [ "$found" = "$stamp" ] || fail "$1: the files of ${deb%.deb}.tar.gz are not dated $stamp:" "$found"
    found=$(TZ=UTC ar tv "$deb" | awk '{ print $4, $5, $6, $7 }' | sort -u)
    [ "$found" = "$(LC_ALL=C date -u -d "@$2" '+%b %-d %H:%M %Y')" ] ||
        fail "$1: the members of $deb are not dated $stamp:" "$found"
}
# Where SOURCE_DATE_EPOCH is not set, every time stamp is the changelog's latest entry;
# where it is set, that time.
check_dates "SOURCE_DATE_EPOCH not set" "$(dpkg-parsechangelog -l packaging/changelog -STimestamp)"
(cd "$first" && SOURCE_DATE_EPOCH=1700000000 make -s --no-print-directory package) \
    >"$first.log" 2>&1 || fail "make package with SOURCE_DATE_EPOCH failed:" "$(tail -n 30 "$first.log")"
check_dates "SOURCE_DATE_EPOCH=1700000000" 1700000000
echo "reproducible package test: passed, $(basename "$deb") and its tarball the same from two trees on two host names"
