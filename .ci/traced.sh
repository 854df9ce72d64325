#!/usr/bin/env bash
# traced: the suite with every call recorded by the tracer, which the static
# binaries need, rather than by the recording library: both must agree. The
# terminal is resized all the while, as a terminal tells its foreground
# process group: every process of the run gets SIGWINCH every 20 ms, which
# interrupts each traced call that waits, and the results stay the same.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
log=$files/traced.log
# A process group of its own, whose number is the command's.
PIPETAP_RECORDER=trace setsid ctest --test-dir build -j 2 --output-on-failure --no-tests=error \
    -E ^Windows >"$log" 2>&1 &
run=$!
# A line for each resize sent; the first may come before the group exists.
while :; do
    ! kill -WINCH -- -"$run" 2>/dev/null || echo
    sleep 0.02
done >"$files/resizes" &
resizer=$!
status=0
wait "$run" || status=$?
kill "$resizer"
cat "$log"
resizes=$(wc -l <"$files/resizes")
echo "$resizes terminal resizes sent during the run"
[ "$resizes" -gt 0 ] || fail "no resize reached the run"
exit "$status"
