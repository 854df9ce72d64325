#!/usr/bin/env bash
# clean-build-CODENAME: a newcomer's path on a bare Debian of release $1,
# from the source tarball of HEAD, as root types the lines: exactly the
# packages that the README's Quick start and doc/building.md's Debian
# package name, the README's build command (ending as the README shows) and
# test command, on a release other than CI's own machine's the checks that
# any Linux runs as CONTRIBUTING.md gives them, the README's install line and removal line,
# which leaves /usr/local as it found it, then the Debian package as
# doc/building.md makes and installs it.
# shellcheck disable=SC2016 # lines for the chroot's shell
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
release=$1
read -r ci_codename _ < <(awk '!/^#/ && NF && ++row == 2' packaging/ci-machine)
folder=$files/clean-build-$release
rm -rf "$folder"
mkdir -p "$folder/work/pipetap"
git archive HEAD | tar -xf - -C "$folder/work/pipetap"
{
    as_root README.md packages
    echo 'cd /root/work/pipetap'
    quick_start_script
    doc_block README.md test
    # Away from CI's own machine, the checks that any Linux runs, with the
    # packages that CONTRIBUTING.md names for them.
    if [ "$release" != "$ci_codename" ]; then
        as_root CONTRIBUTING.md "quick packages"
        doc_block CONTRIBUTING.md "local loop"
    fi
    echo 'find /usr/local -not -type d | sort >/root/before'
    as_root README.md install
    echo 'test "$(echo installed | /usr/local/bin/pipetap 2>/dev/null)" = installed'
    as_root README.md uninstall
    echo 'find /usr/local -not -type d | sort | cmp /root/before - && test ! -e /usr/local/share/doc/pipetap'
    as_root doc/building.md "debian package"
    echo 'test "$(echo packaged | /usr/bin/pipetap 2>/dev/null)" = packaged'
} >"$folder/work/run.sh"
cat "$folder/work/run.sh"
in_clean_debian "$folder" "$release"
rm -rf "$folder"
