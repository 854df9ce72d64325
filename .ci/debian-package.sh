#!/usr/bin/env bash
# The Debian package of the build, as doc/building.md makes it, passes
# lintian.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
rm -f build/pipetap_*.deb
# In a UTF-8 locale, as doc/building.md asks for in a folder whose path is
# not ASCII alone.
(cd build && LC_ALL=C.UTF-8 cpack -G DEB)
lintian --fail-on warning build/pipetap_*_"$host".deb
