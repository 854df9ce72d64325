#!/usr/bin/env bash
# reprotest, Debian's judge of reproducible builds, makes the whole release
# (a snapshot of HEAD) twice, the second time with every variation that it
# can bring about here, and every file must come out the same. One cannot:
# user_group, because reprotest 0.7.23 runs sudo -h localhost, which Debian
# 12's sudo refuses; domain_host runs without sudo, in a namespace of its
# own. The release check's own two runs prove what reprotest cannot: a
# signed and an unsigned release differ by the signature alone.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
folder=$files/reprotest
rm -rf "$folder"
git clone -q --no-local . "$folder/pipetap"
cd "$folder/pipetap"
# What it varied and found, without the shell scripts that it runs.
if ! reprotest --verbosity 1 --vary=-user_group --source-root . \
    'packaging/release --snapshot dist >/dev/null' 'dist/*' 2>&1 | grep -v '^ '; then
    fail "reprotest found the release unreproducible, or could not build it"
fi
