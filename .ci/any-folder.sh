#!/usr/bin/env bash
# any-folder: the scripts that hand paths to other tools work from a clone
# whose path has a space, a quote and a non-ASCII letter, as a user's may:
# bench/run --quick (valgrind, strace), packaging/release (cmake, tar, zip,
# with a TMPDIR in that folder too) and the README's install lines on a
# bare Debian (mmdebstrap's hooks), with this clone's files for the checks
# in that folder too.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
top="$files/any folder"
folder="$top/it's é"
rm -rf "$top"
mkdir -p "$folder/files/release"
git clone -q --no-local . "$folder/pipetap"
cp -a "$files/release/dist" "$folder/files/release/"
cd "$folder/pipetap"
export PIPETAP_CI_FILES=$folder/files
bench/run --quick
mkdir "$folder/tmp"
TMPDIR=$folder/tmp packaging/release --snapshot "$folder/snapshot" >/dev/null
.ci/clean-install.sh "$(grep -v '^#' packaging/debian-releases | awk 'NR == 2 {print $1}')"
rm -rf "$top"
