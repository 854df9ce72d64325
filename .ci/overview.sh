#!/usr/bin/env bash
# The overview of the checks shows every check on a line of its own, then
# each label, and in full, on request, each check with what it proves; read
# from a configuration of the checks of its own: ctest, even when it only
# lists, takes over the log of a run in its build folder, which would be
# this very run's.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
build=$files/overview
rm -rf "$build"
cmake -S . -B "$build" -DPIPETAP_CI=ON >/dev/null
cmake -DBUILD="$build" -P .ci/overview.cmake | tee "$files/overview.txt"
checks=$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p')
grep -q "^$checks checks, " "$files/overview.txt" || fail "the overview does not show all $checks checks"
labels=$(grep -c '^label [a-z0-9_-]*: [0-9]* checks, ' "$files/overview.txt") ||
    fail "the overview shows no label"
[ "$(wc -l <"$files/overview.txt")" -eq $((checks + 2 + labels)) ] ||
    fail "the overview is not one line a check and one a label"
cmake -DBUILD="$build" -DCHECK='.*' -P .ci/overview.cmake >"$files/overview-full.txt"
[ "$(grep -c '^    proves: .' "$files/overview-full.txt")" -eq "$checks" ] ||
    fail "the overview in full does not show what each check proves"
echo "in full, each of the $checks checks with what it proves: cmake -DCHECK='.*' -P .ci/overview.cmake"
