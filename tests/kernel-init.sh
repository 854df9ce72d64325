#!/bin/busybox sh
# shellcheck shell=sh
# The first process of a booted test system that holds busybox, the probe
# and pipetap's programs (each line of /programs names one, its C library
# and, for one that must be traced, trace): runs the cases whose outcome the
# kernel decides on each program, one "case NAME: ok" or "case NAME: FAILED
# ..." line each, then the test program that /suite names (and the folder
# for its files) on each, and powers off. The last line it prints says that
# it got to the end: qemu's own status does not tell.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The loopback, for the suite's TCP connections.
ip link set lo up
# The root, unpacked from the initramfs, is a tmpfs, which takes sparse
# files; nothing is mounted over /tmp, where the build folder, and with it
# the test program, may be.
echo "kernel $(uname -r) $(uname -m)"
probe=/probe
chunk=65536

# The value of figure $1 in the probe's last "name value" lines.
figure() {
    sed -n "s/^$1 //p" /tmp/figures
}
verdict() { # case name, then 0 for a pass or what failed
    if [ "$2" = 0 ]; then
        echo "case $1: ok"
    else
        echo "case $1: FAILED: $2"
    fi
}

"$probe" facts | tee /tmp/figures
sigxfsz=$(figure sigxfsz)
head -c 1000000 /dev/urandom >/tmp/sample
while read -r program _; do
    echo "program $program"
    "$program" </tmp/sample >/tmp/out 2>/tmp/err
    status=$?
    if [ "$status" != 0 ]; then
        verdict copy "status $status"
    elif ! cmp /tmp/sample /tmp/out || ! cmp /tmp/sample /tmp/err; then
        verdict copy "the copies differ"
    else
        verdict copy 0
    fi

    "$probe" widened "$program" >/tmp/figures
    status=$(figure status) pipe_before=$(figure pipe_before) pipe_after=$(figure pipe_after)
    wanted=$((4 * chunk))
    [ "$pipe_before" -lt "$wanted" ] || wanted=$pipe_before
    echo "widened: a pipe of $pipe_before bytes to $pipe_after"
    if [ "$status" = 0 ] && [ "$pipe_after" = "$wanted" ]; then
        verdict widened 0
    else
        verdict widened "status $status, $pipe_after bytes, not $wanted"
    fi

    "$probe" nonblocking "$program" /tmp/sample >/tmp/out 2>/tmp/err
    if cmp /tmp/sample /tmp/out && grep -q '^status 0$' /tmp/err; then
        verdict nonblocking 0
    else
        verdict nonblocking "$(tr '\n' ' ' </tmp/err)"
    fi

    # Past a file size limit of one block, SIGXFSZ ends the run.
    (ulimit -f 1 && exec "$program" </tmp/sample >/tmp/limited 2>/dev/null)
    status=$?
    echo "file size limit: status $status"
    if [ "$status" = $((128 + sigxfsz)) ]; then
        verdict file-size-limit 0
    else
        verdict file-size-limit "status $status, not $((128 + sigxfsz))"
    fi

    # A sparse file past 4 GiB given as its own output is refused whole.
    truncate -s 4294967297 /tmp/big
    # shellcheck disable=SC2094 # the very case
    "$program" </tmp/big >>/tmp/big 2>/dev/null
    status=$?
    size=$(stat -c %s /tmp/big)
    if [ "$status" = 1 ] && [ "$size" = 4294967297 ]; then
        verdict own-output-past-4GiB 0
    else
        verdict own-output-past-4GiB "status $status, size $size"
    fi
    rm -f /tmp/big /tmp/out /tmp/err /tmp/limited
done </programs

# The target's whole test program, but its tests of the Windows program,
# on each of /programs, with the C library given there, and traced where
# that says so: the static binary, which the recording library cannot load
# into; and the cases of a failing file system, which need mkfs.ext4 and a
# loop device that this system has not (it runs on the CI machine's kernel).
# Nothing else may be skipped there: each skipped case is shown with the
# reason the test program gives, and fails the run. Its files go on a tmpfs
# of their own: the large-file cases make sparse files past 4 GiB. No clock
# bounds the suite here: each run that it starts has limits of its own, of
# processor time first, which a correct program passes however busy the
# machine that emulates this one, and qemu's processor time bounds the whole
# (.ci/kernel.sh).
{ read -r tests && read -r files; } </suite
mkdir -p "$files" /dev/pts
mount -t tmpfs tmpfs "$files"
mount -t devpts devpts /dev/pts
count() { # the count in the summary line of GoogleTest that $1 opens
    sed -n "s/^\\[$1\\] \\([0-9]*\\) tests\\{0,1\\}[ ,.].*/\\1/p" /tmp/suite | grep . || echo 0
}
while read -r program libc recorder; do
    PIPETAP_BINARY=$program PIPETAP_LIBC=$libc PIPETAP_RECORDER=$recorder "$tests" \
        --gtest_filter='-Windows*:FileSystems/*' >/tmp/suite 2>&1
    status=$?
    skipped=$(count '  SKIPPED ')
    echo "suite on $program: $(count '==========') run, $skipped skipped, $(count '  FAILED  ') failed"
    # Each skipped case and its reason: the line after the one that says
    # "Skipped".
    awk '/^\[ RUN      \]/ {name = $4} / Skipped$/ {getline; print "skipped " name ": " $0}' \
        /tmp/suite | head -n 20
    if [ "$status" != 0 ]; then
        grep -v -e '^\[ RUN      \]' -e '^\[       OK \]' /tmp/suite | sed 's/^/suite| /' | head -n 300
        verdict "suite $program" "status $status"
    elif [ "$skipped" != 0 ]; then
        verdict "suite $program" "$skipped skipped"
    else
        verdict "suite $program" 0
    fi
done </programs
echo "kernel checks: the end"
poweroff -f
