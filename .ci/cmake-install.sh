#!/usr/bin/env bash
# cmake --install puts the program, its manual page, licence, changelog and
# page of descriptors
# where doc/building.md says, into a prefix and with DESTDIR, and the
# README's removal line, written for /usr/local, names every file of them:
# made to name them under the prefix, it leaves nothing.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
rm -rf build/prefix build/destdir
cmake --install build --prefix "$PWD/build/prefix"
test -x build/prefix/bin/pipetap
test -f build/prefix/share/man/man1/pipetap.1
test -f build/prefix/share/doc/pipetap/LICENSE
test -f build/prefix/share/doc/pipetap/CHANGELOG.md
test -f build/prefix/share/doc/pipetap/descriptors.md
# The README's removal line, its /usr/local made the prefix, from inside it.
removal=$(as_root README.md uninstall | sed 's|/usr/local/|./|g')
(cd build/prefix && sh -c "$removal")
if [ -n "$(find build/prefix -type f)" ] || [ -e build/prefix/share/doc/pipetap ]; then
    find build/prefix
    fail "the README's removal line left what is above"
fi
DESTDIR="$PWD/build/destdir" cmake --install build --prefix /usr/local
test -x build/destdir/usr/local/bin/pipetap
test -f build/destdir/usr/local/share/man/man1/pipetap.1
