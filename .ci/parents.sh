#!/usr/bin/env bash
# parents: the programs that users run build/pipetap from (shells with
# their pipelines and job control, Python, Node.js, socat as a socket
# launcher, script, xargs and make) each give it descriptors of their own
# and wait in their own way, and get the bytes and statuses that the manual
# gives, without a hang. cram runs tests/parents.t, from a copy, as it
# writes a failed run's output beside the file.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/parents.t "$work/"
PATH=$PWD/build:$PATH TMPDIR=$work cram3 "$work/parents.t"
