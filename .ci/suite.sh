#!/usr/bin/env bash
# The README's test command, as the README has it (in the quick loop, in
# a build folder of its own): the whole suite, the documents' examples
# among it.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
sh -c "$(readme_block test)"
