#!/usr/bin/env bash
# kernel-KERNEL: on Debian's own kernel $1 of packaging/kernels, booted under
# qemu-system, the release's static binary and its Debian package's program
# copy byte for byte, widen their output pipes, wait on non-blocking
# descriptors, end by SIGXFSZ with the status a shell reports, and refuse a
# sparse file past 4 GiB as their own output; then the target's whole test
# program, as its cross build made it, runs there on those two, the static
# binary traced, and skips nothing. Its output names the kernel package and
# version, the page size, the default pipe, each case, and the test
# program's cases run, skipped (each with its reason) and failed on each
# program. The cache of packages keeps only what the kernels of
# packaging/kernels need today.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
read -r kernel target release arch package qemu machine cpu console memory icount dtb append < <(
    grep -v '^#' packaging/kernels | awk -v kernel="$1" 'NR > 1 && $1 == kernel')
[ "${kernel:-}" = "$1" ] || fail "packaging/kernels has no kernel $1"
triplet=$(target_field target "$target" triplet)
# What the booted system may take of this machine's processor time: more
# than twice the time on the clock that the slowest kernel check took beside
# the mutation check (s390x, 646 s, 2026-12-16); its processor time was not
# measured.
guest_cpu_seconds=1500

# Debian's packages for the kernel's release and architecture, through an
# apt of their own, cached in the build folder between runs.
cache=$files/kernels/$release-$arch
mkdir -p "$cache/lists/partial" "$cache/archives/partial"
# No package counts as installed: this machine's own say nothing of them.
touch "$cache/status"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $release main" \
    >"$cache/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$cache/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$cache/lists" -o "Dir::State::status=$cache/status"
    -o "Dir::Cache=$cache" -o "APT::Architecture=$arch"
    -o "APT::Architectures::=$arch" -o APT::Sandbox::User=root -o Debug::NoLocking=1 -qq)
apt-get "${apt_options[@]}" update
# The versioned package that the meta package depends on today.
versioned=$(apt-cache "${apt_options[@]}" depends "$package" |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ {print $2; exit}')
[ -n "$versioned" ] || fail "$release's archive has no kernel for $package ($arch)"
(cd "$cache/archives" && apt-get "${apt_options[@]}" download "$versioned" busybox-static \
    libc6 libstdc++6 libgcc-s1) ||
    fail "could not fetch $versioned, busybox-static and the C and C++ libraries for $arch from $release"
deb_of() {
    find "$cache/archives" -maxdepth 1 -name "${1}_*_$arch.deb" | sort -V | tail -n 1
}
# Only today's packages are kept: older versions of them, and the caches of
# releases and architectures that no kernel of the table names any more.
kept=()
for name in "$versioned" busybox-static libc6 libstdc++6 libgcc-s1; do
    kept+=("$(deb_of "$name")")
done
find "$cache/archives" -maxdepth 1 -name '*.deb' | while read -r deb; do
    [[ " ${kept[*]} " == *" $deb "* ]] || rm -f "$deb"
done
named=$(grep -v '^#' packaging/kernels | awk 'NR > 1 {print $3 "-" $4}')
for folder in "$files"/kernels/*; do
    grep -q -x -F "${folder##*/}" <<<"$named" || rm -rf "$folder"
done
kernel_version=$(dpkg-deb -f "$(deb_of "$versioned")" Version)
echo "kernel package: $versioned $kernel_version ($release, $arch)"

# The system: busybox as its first process, running tests/kernel-init.sh.
work=$files/kernel-$kernel
rm -rf "$work"
mkdir -p "$work/boot" "$work/root/bin" "$work/root/dev" "$work/root/proc" "$work/root/sys" "$work/root/tmp"
dpkg-deb -x "$(deb_of "$versioned")" "$work/boot"
dpkg-deb -x "$(deb_of busybox-static)" "$work/busybox"
cp "$(find "$work/busybox" -path '*/bin/busybox' -type f)" "$work/root/bin/"
for library in libc6 libstdc++6 libgcc-s1; do
    dpkg-deb -x "$(deb_of "$library")" "$work/root"
done
# A merged /usr, as from Debian 13, has the loader's folder in /usr alone.
for folder in lib lib64; do
    [ ! -d "$work/root/usr/$folder" ] || [ -e "$work/root/$folder" ] || ln -s "usr/$folder" "$work/root/$folder"
done
dpkg-deb -x "$files/release/dist/$(released debian-package "$target")" "$work/package"
mkdir -p "$work/root/usr/bin"
cp "$work/package/usr/bin/pipetap" "$work/root/usr/bin/"
tar -xzf "$files/release/dist/$(released static-tarball "$target")" -C "$work"
cp "$work"/pipetap-*-"$target"/pipetap "$work/root/pipetap"
printf '%s\n' "/pipetap $(static_libc "$target") trace" "/usr/bin/pipetap glibc" >"$work/root/programs"
# The suite's test program, with what it starts, where its cross build
# put them: it names them by those paths.
build=$PWD/build-$target
for file in tests/pipetap_tests tests/libinterpose.so tests/tracer; do
    [ -f "$build/$file" ] || fail "$build/$file is missing: the check suite-$target builds it"
    mkdir -p "$work/root$(dirname "$build/$file")"
    cp "$build/$file" "$work/root$build/$file"
done
printf '%s\n' "$build/tests/pipetap_tests" "$build/tests/files" >"$work/root/suite"
"$triplet-g++" -std=c++20 -O2 -static -Wall -Wextra -Werror -Itests -o "$work/root/probe" \
    tests/kernel-probe.cpp
cp tests/kernel-init.sh "$work/root/init"
chmod 0755 "$work/root/init"
mknod "$work/root/dev/console" c 5 1
(cd "$work/root" && find . | cpio -o -H newc --quiet | gzip -1 >"$work/initrd.gz")

options=()
[ "$cpu" = - ] || options+=(-cpu "$cpu")
[ "$icount" = - ] || options+=(-icount "$icount")
[ "$dtb" = - ] || options+=(-dtb "$(find "$work/boot/usr/lib" -name "$dtb" | head -n 1)")
[ "$append" != - ] || append=
image=$(find "$work/boot/boot" -name 'vmlinu[xz]-*' | head -n 1)
start=$(date +%s)
# qemu ends well even when the first process dies; the last line that it
# prints says whether it got to the end. A machine with no way to power
# off (the Raspberry Pi) halts and stays, so qemu is ended a few seconds
# after that line. A busy machine stretches the run on the clock, but not
# qemu's processor time, which bounds it (a panic reboots, which ends qemu);
# the check's own timeout is for a system that hangs idle.
(
    ulimit -t "$guest_cpu_seconds"
    exec "$qemu" -machine "$machine" "${options[@]}" -m "$memory" -nographic -nic none \
        -vga none -no-reboot -kernel "$image" -initrd "$work/initrd.gz" \
        -append "console=$console rdinit=/init quiet panic=-1 $append" </dev/null >"$work/console.log" 2>&1
) &
qemu_pid=$!
ended=
for ((waited = 0; ; waited++)); do
    kill -0 "$qemu_pid" 2>/dev/null || break
    [ -n "$ended" ] || ! tr -d '\r' <"$work/console.log" | grep -q -a '^kernel checks: the end' ||
        ended=$waited
    [ -z "$ended" ] || [ $((waited - ended)) -lt 5 ] || break
    sleep 1
done
kill "$qemu_pid" 2>/dev/null || true
wait "$qemu_pid" || true
tr -d '\r' <"$work/console.log" | grep -E '^(kernel|page|pipe_|sigxfsz|program|case|widened|file size|suite|skipped)' |
    tee "$work/results"
echo "booted, checked and stopped in $(($(date +%s) - start)) s"
grep -q '^kernel checks: the end' "$work/results" || {
    tail -n 30 "$work/console.log" >&2
    fail "the system on $versioned did not get to the end of its checks"
}
! grep -q FAILED "$work/results" || fail "a case failed on $versioned"
