#!/usr/bin/env bash
# The overview of the checks shows every check, each with what it proves,
# read from a configuration of the checks of its own: ctest, even when it
# only lists, takes over the log of a run in its build folder, which would
# be this very run's.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
build=$files/overview
rm -rf "$build"
cmake -S . -B "$build" -DPIPETAP_CI=ON >/dev/null
cmake -DBUILD="$build" -P .ci/overview.cmake | tee "$files/overview.txt"
checks=$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p')
grep -q "^$checks checks, " "$files/overview.txt" || fail "the overview does not show all $checks checks"
[ "$(grep -c '^    labels: ' "$files/overview.txt")" -eq "$checks" ] ||
    fail "the overview does not show each check's labels"
! grep -q -x '    ' "$files/overview.txt" || fail "the overview shows a check that proves nothing"
