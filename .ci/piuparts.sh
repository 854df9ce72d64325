#!/usr/bin/env bash
# piuparts-CODENAME: piuparts, Debian's judge of packages, on a bare Debian
# of release $1 installs the release's Debian package of each architecture
# that this machine runs itself, then purges it, and finds nothing left
# behind or changed; and it upgrades to it from an older pipetap package.
# The older package is made from the commit below, the first whose packages
# carry a snapshot version (which sorts before the release's) and whose
# build takes cmake/target.cmake, and is served by a local repository.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
release=$1
older=08943132694b28c514feca02f2c91f7db947b140
folder=$files/piuparts-$release
rm -rf "$folder"
mkdir -p "$folder"
git cat-file -e "$older^{commit}" 2>/dev/null ||
    fail "this clone lacks commit $older, whose package is the one upgraded from: clone it whole"
git clone -q --no-local . "$folder/older"
git -C "$folder/older" checkout -q "$older"
# apt's source line and the bind mount take no path with a space: the
# repository has a short folder of its own.
repository=$(mktemp -d /tmp/pipetap-piuparts.XXXXXX)
trap 'rm -rf "$repository"' EXIT

architectures=("$host")
if [ "$(runs linux-i686)" = natively ]; then
    architectures+=(i386)
else
    echo "i386 programs do not run on this machine: its package is left out"
fi
for arch in "${architectures[@]}"; do
    target=$(target_field arch "$arch" target)
    build=$folder/older-$arch
    cmake -S "$folder/older" -B "$build" --toolchain "$folder/older/cmake/target.cmake" \
        -DPIPETAP_TARGET="$target" -DCMAKE_BUILD_TYPE=Release -DPIPETAP_TESTS=OFF >/dev/null
    cmake --build "$build" --target pipetap >/dev/null
    # A UTF-8 locale, as cpack needs in a folder whose path is not ASCII alone.
    LC_ALL=C.UTF-8 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build" >/dev/null
    # A repository for each architecture: apt in the i386 system would take
    # the amd64 package too.
    mkdir "$repository/$arch"
    cp "$build"/pipetap_*.deb "$repository/$arch/"
    (cd "$repository/$arch" && dpkg-scanpackages . >Packages 2>/dev/null && ls ./*.deb)
done

for arch in "${architectures[@]}"; do
    package=$files/release/dist/$(released debian-package "$(target_field arch "$arch" target)")
    [ -f "$package" ] || fail "the release has no Debian package for $arch"
    log=$folder/$arch.log
    # Debian 13's debconf leaves that folder behind after any apt run;
    # piuparts 1.1.7, Debian 12's, does not know it yet.
    if ! piuparts --arch "$arch" -d "$release" --bindmount "$repository" \
        --extra-repo "deb [trusted=yes] file://$repository/$arch ./" \
        --ignore /var/cache/debconf/tmp.ci/ "$package" >"$log" 2>&1; then
        sed -n '/ERROR/,$p' "$log" | grep -v DEBUG | head -n 40 >&2
        fail "piuparts on $release ($arch): ${package##*/}"
    fi
    grep -E 'INFO: (PASS|Installation of)' "$log"
    grep -q 'PASS: Installation, upgrade and purging tests' "$log" ||
        fail "piuparts on $release ($arch) made no upgrade from the older package"
done
