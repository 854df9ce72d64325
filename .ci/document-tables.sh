#!/usr/bin/env bash
# document-tables: the documents say what the tables hold, both ways. Every
# package that a document tells users to install (apt-get install or apt
# install, in any tracked Markdown file) is one of packaging/packages, whose
# lines for targets stand for each target's package, and the lines that
# install what a purpose needs name each of its packages: the README's Quick
# start those for build and tests, bench/README.md those for bench,
# CONTRIBUTING.md's quick loop those for quick. The
# README's sentence on the Debian releases that CI proves names those of
# packaging/debian-releases, no more and no fewer, and CONTRIBUTING.md's
# sentence on CI's own machine the one of packaging/ci-machine.
#
# A command is read whole: in a code block up to the end of its line,
# continued past a backslash, and in the text up to the end of its inline
# code, wrapped or not; a sentence runs to its full stop, across lines.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
# shellcheck source=packaging/need.sh
source packaging/need.sh
listed=$(packages_for | cut -d ' ' -f 1)
[ -n "$listed" ] || fail "packaging/packages lists nothing"

# The document as one line: code blocks' lines end in ";", a backslash at
# the end of one joins it to the next, and the text's lines are joined.
one_line() {
    awk '/^ *```/ { fenced = !fenced; printf " ; "; next }
         fenced && sub(/\\$/, "") { printf "%s ", $0; next }
         fenced { printf "%s ; ", $0; next }
         { printf "%s ", $0 }' "$1"
}

# The packages that the install commands of the text on standard input
# name, one a line, sorted.
installed_by() {
    grep -o -E 'apt(-get)? install( [^`#;&|]*)?' | sed -E 's/^apt(-get)? install//' |
        tr ' ' '\n' | grep -v -E '^$|^-|/' | sort -u
}

# The tracked Markdown files; from a tarball, which holds nothing else, all.
# Build folders are never entered: other checks write there meanwhile, and
# a folder removed under find fails it.
documents=$(git ls-files '*.md' 2>/dev/null || find . -path './build*' -prune -o -name '*.md' -print)
named=0
for document in $documents; do
    while read -r package; do
        named=$((named + 1))
        grep -q -x -F -- "$package" <<<"$listed" ||
            fail "$document names $package, which packaging/packages does not list"
    done < <(one_line "$document" | installed_by)
done
[ "$named" -gt 0 ] || fail "no document names a package to install"
echo "$named packages named in the documents, each listed"

# Each package of the purposes, as the document's install lines name them.
names_all() { # document, its install lines, then the purposes
    local document=$1 lines=$2 wanted
    shift 2
    wanted=$(packages_for "$@" | grep -v -E 'TRIPLET|ARCH|MUSL|QEMU' | cut -d ' ' -f 1 | sort -u)
    [ "$(installed_by <<<"$lines")" = "$wanted" ] ||
        fail "$document installs $(installed_by <<<"$lines" | tr '\n' ' ')where packaging/packages lists for $*: $(tr '\n' ' ' <<<"$wanted")"
    echo "$document installs each package for $*"
}
names_all README.md "$(doc_block README.md packages)" build tests
names_all bench/README.md "$(one_line bench/README.md)" bench
names_all CONTRIBUTING.md "$(doc_block CONTRIBUTING.md "quick packages")" quick

# The sentence of document $1 that holds text $2, on one line.
sentence() {
    one_line "$1" | tr -s ' ' | grep -o -E "[^.;]*$2[^.]*\." | head -n 1
}
said=$(sentence README.md 'the releases that')
[ -n "$said" ] || fail "README.md has no sentence on the releases that CI proves"
table=$(awk '!/^#/ && NF && ++row > 1 {print $2}' packaging/debian-releases)
[ "$(grep -o -E 'Debian [0-9]+' <<<"$said" | sed 's/Debian //')" = "$table" ] ||
    fail "README.md's sentence on the releases that CI proves names other releases than packaging/debian-releases: $said"
echo "README.md names the releases of packaging/debian-releases: Debian $(tr '\n' ' ' <<<"$table")"
read -r _ version _ machine < <(awk '!/^#/ && NF && ++row == 2' packaging/ci-machine)
said=$(sentence CONTRIBUTING.md "CI's entry point")
grep -q -F "Debian $version $machine" <<<"$said" ||
    fail "CONTRIBUTING.md's sentence on CI's machine does not name Debian $version $machine: $said"
echo "CONTRIBUTING.md names CI's machine of packaging/ci-machine: Debian $version $machine"
