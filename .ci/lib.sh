# shellcheck shell=bash
# Sourced by each CI check's script, .ci/NAME.sh, which .ci/CMakeLists.txt
# runs as a CTest test: strict mode, the source folder as the working
# folder, and what the checks share.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C
# Files that checks make for other checks: the release, the sample.
files=${PIPETAP_CI_FILES:-$PWD/build-ci/files}
mkdir -p "$files"
# shellcheck disable=SC2034 # for the checks that source this
{
    host=$(dpkg --print-architecture)
    version=$(cmake -P cmake/version.cmake)
    # The README's build folder, as the README names it; the quick loop has
    # one of its own (PIPETAP_CI_BUILD), where a contributor's build/ and the
    # options cached there play no part.
    build=${PIPETAP_CI_BUILD:-build}
}

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Prints the fenced block that follows the line <!-- $2 --> in document $1:
# the commands and outputs that CI takes from the documents, as they stand.
doc_block() {
    local block
    block=$(awk -v marker="<!-- $2 -->" '
        !found && $0 ~ /^ *<!-- / { sub(/^ +/, ""); if ($0 == marker) found = 1; next }
        found && /^ *```/ { if (inside) exit; inside = 1; match($0, /^ */); indent = RLENGTH; next }
        inside { print substr($0, indent + 1) }' "$1")
    [ -n "$block" ] || fail "$1 has no block after <!-- $2 -->"
    printf '%s\n' "$block"
}

# Prints the README's block after <!-- $1 --> with its build folder made
# $build: the block as it stands where that is build.
readme_block() {
    doc_block README.md "$1" | sed -E "s#(-B |--build |--test-dir |\./)build( |/|\$)#\1$build\2#g"
}

# Prints a script that runs the README's build command, shows its output and
# fails unless it ends with the lines that the README shows after it. The
# command runs untraced: a shell's trace of a pipeline's commands (sh -x, as
# in the chroot) would mingle with their output.
quick_start_script() {
    local command expected
    command=$(readme_block "build and run")
    expected=$(doc_block README.md "build and run: last lines")
    cat <<SCRIPT
expected=\$(cat <<'END'
$expected
END
)
output=\$({
set +x
$command
} 2>&1) || { printf '%s\n' "\$output"; exit 1; }
printf '%s\n' "\$output"
[ "\$(printf '%s\n' "\$output" | tail -n $(wc -l <<<"$expected"))" = "\$expected" ] || {
    echo "the README's build command does not end as the README shows" >&2
    exit 1
}
SCRIPT
}

# Field $3 of the target whose field $1 is $2, from packaging/targets.
target_field() {
    cmake -P cmake/targets.cmake "$1" "$3" | awk -v value="$2" '$1 == value {print $2}'
}

# How this machine runs the programs of target $1: "natively" where its
# kernel does (its own architecture's; i386's on most x86-64 kernels),
# "qemu" where a binfmt_misc entry hands them to qemu (.ci/install registers
# one only where the kernel cannot), or "not at all", as a small static
# program of the target, tried, shows.
runs() {
    local entry probe
    if [ "$(target_field target "$1" arch)" = "$host" ]; then
        echo natively
        return
    fi
    entry=/proc/sys/fs/binfmt_misc/$(target_field target "$1" qemu)
    if grep -q -x enabled "${entry%-static}" 2>/dev/null; then
        echo qemu
        return
    fi
    probe=$(mktemp)
    printf 'int main(void) { return 0; }\n' |
        "$(target_field target "$1" triplet)-gcc" -static -x c -o "$probe" - 2>/dev/null
    if "$probe" 2>/dev/null; then echo natively; else echo "not at all"; fi
    rm -f "$probe"
}

# The C library of target $1's static binary, as PIPETAP_LIBC names it:
# musl, or glibc-static where Debian has no musl for it.
static_libc() {
    local libc
    libc=$(target_field target "$1" libc)
    [ "$libc" = musl ] || libc=glibc-static
    echo "$libc"
}

# A file of 300,000 random bytes for checks that copy something, made once,
# and whole before any check can see it.
sample() {
    if [ ! -e "$files/sample" ]; then
        head -c 300000 /dev/urandom >"$files/sample.$$"
        mv "$files/sample.$$" "$files/sample"
    fi
    echo "$files/sample"
}

# Fails unless the Linux program $1 needs neither a loader nor a library.
fully_static() {
    local headers
    headers=$(readelf -lWd "$1")
    if grep -E 'INTERP|NEEDED' <<<"$headers"; then
        fail "$1 needs the loader or libraries above"
    fi
}

# The symbols that file $2, a program or (with a third argument) an object
# file of system $1, takes from elsewhere, one a line.
imported_by() {
    local system=$1 file=$2
    case $system in
    macos) llvm-nm -u "$file" | awk '{print $NF}' | sed 's/^_//' ;; # Mach-O's leading _
    windows)
        if [ $# -gt 2 ]; then
            llvm-nm -u "$file" | awk '{print $NF}' | sed 's/^__imp_//'
        else
            llvm-objdump -p "$file" |
                awk '/DLL Name:/ {listed = 1; next} listed && NF == 2 && $1 ~ /^[0-9]+$/ {print $2}'
        fi
        ;;
    *)
        if [ $# -gt 2 ]; then
            llvm-nm -u "$file" | awk '{print $NF}'
        else
            llvm-nm -D -u "$file" | awk '{print $NF}' | sed 's/@.*//'
        fi
        ;;
    esac | sort -u
}

# Fails unless the program $1, for system $2 (glibc, macos, freebsd, netbsd
# or windows), calls only what doc/building.md lists, judged against a
# program that does nothing (cmake/empty.cpp) built in the build folder $3,
# which built $1 or one alike: beyond what the empty program's object file
# and program take, pipetap's object file (which shows a call that the
# start-up imports too, as MinGW's does abort and fprintf) and its program
# take only the listed calls and what is named here, each with its reason:
# the systems' names for listed calls, errno's home, and what hardening and
# the toolchain add.
imports_only_listed() {
    local binary=$1 system=$2 build=$3 calls names='' errno='' hardening='' linked='' allowed
    local object empty_object empty own added symbol
    calls=$(doc_block doc/building.md calls)
    case $system in
    glibc)
        # Built with 64-bit file offsets: fstat, lseek and fcntl by their
        # 64-bit names alone, on 32-bit machines as on 64-bit ones.
        calls=$(sed -E 's/\b(fcntl|fstat|lseek)\b/\164/g' <<<"$calls")
        errno=__errno_location
        # the stack protector (its guard, where not in a register; i386's
        # local entry); fortified snprintf and FD_SET
        hardening='__stack_chk_fail __stack_chk_guard __stack_chk_fail_local __snprintf_chk
            __fdelt_chk'
        # no calls: the tables that the linker makes for position-independent
        # code on i386, ARM, POWER and 32-bit MIPS
        linked='_GLOBAL_OFFSET_TABLE_ .TOC. _gp_disp' ;;
    macos)
        # shellcheck disable=SC2016 # symbols' names
        names='fstat$INODE64 select$1050' # x86-64's: with 64-bit inodes; the POSIX select
        errno=__error
        # the stack protector; FD_SET's bounds check, which the SDK always makes
        hardening='__stack_chk_fail __stack_chk_guard __darwin_check_fd_set_overflow' ;;
    freebsd)
        errno=__error
        hardening='__stack_chk_fail __stack_chk_guard' ;; # the stack protector
    netbsd)
        names='__fstat50 __select50 __nanosleep50' # the current versions of those three
        errno=__errno
        hardening='__stack_chk_fail __stack_chk_guard' ;; # the stack protector
    windows)
        calls=$(doc_block doc/building.md "windows calls")
        # snprintf is MinGW's own, linked in
        names=__mingw_snprintf
        # the stack protector, whose guard is random
        hardening='__stack_chk_fail __stack_chk_guard CryptAcquireContextA CryptGenRandom
            CryptReleaseContext _open _write _close _exit'
        # MinGW's snprintf: locales, wide characters
        linked='localeconv wcslen ___lc_codepage_func ___mb_cur_max_func IsDBCSLeadByteEx
            MultiByteToWideChar WideCharToMultiByte fputc memset' ;;
    *) fail "no import list known here for $system" ;;
    esac
    object=$(find "$build/CMakeFiles/pipetap.dir" -name pipetap.cpp.o -o -name pipetap.cpp.obj)
    cmake --build "$build" --target empty >/dev/null ||
        fail "the program that does nothing does not build in $build"
    empty_object=$(find "$build/CMakeFiles/empty.dir" -name empty.cpp.o -o -name empty.cpp.obj)
    empty=$build/empty
    [ "$system" != windows ] || empty=$empty.exe
    if [ ! -f "$object" ] || [ ! -f "$empty_object" ]; then
        fail "no object files of pipetap and empty in $build"
    fi

    echo "the empty program imports: $(imported_by "$system" "$empty" | tr '\n' ' ')"
    own=$(comm -23 <(imported_by "$system" "$object" object) \
        <(imported_by "$system" "$empty_object" object))
    added=$(comm -23 <(imported_by "$system" "$binary") <(imported_by "$system" "$empty"))
    if [ -z "$own" ] || [ -z "$added" ]; then
        fail "no calls found in $object or $binary"
    fi
    echo "pipetap's own code calls: $(tr '\n' ' ' <<<"$own")"
    echo "$binary imports beyond it: $(tr '\n' ' ' <<<"$added")"
    allowed=" $(tr -s ' \n' ' ' <<<"$calls $names $errno $hardening $linked") "
    for symbol in $own; do
        [[ $allowed == *" $symbol "* ]] ||
            fail "pipetap calls $symbol, which doc/building.md does not list (built in $build)"
    done
    for symbol in $added; do
        [[ $allowed == *" $symbol "* ]] ||
            fail "$binary imports $symbol, which doc/building.md does not list and the program that does nothing does not import"
    done
    echo "beyond the start-up, only the calls doc/building.md lists and what $system's hardening adds"
}

# Fails unless the Windows program $1 imports only DLLs that come with
# Windows: those that MinGW-w64's programs import, or those that match the
# pattern $2.
windows_dlls_only() {
    local dlls
    dlls=$(llvm-objdump -p "$1" | awk '/DLL Name/ {print $3}')
    echo "$dlls"
    [ -n "$dlls" ] || fail "no imports found in $1"
    if grep -v -i -x -E "${2:-kernel32\.dll|msvcrt\.dll|advapi32\.dll}" <<<"$dlls"; then
        fail "$1 needs the DLLs above"
    fi
    echo "only Windows' own DLLs"
}

# The release's file of kind $1 for target $2 ("-" for the source), from its
# MANIFEST.
released() {
    awk -v kind="$1" -v target="$2" 'NR > 1 && $2 == kind && $3 == target {print $1}' \
        "$files/release/dist/MANIFEST"
}

# Builds a bare Debian of release $2 (a codename of packaging/debian-releases;
# minbase) with mmdebstrap, copies folder $1/work into it as /root/work, and
# runs the script /root/work/run.sh there as root. Nothing is added: no
# sudo, which the documents tell root to leave out, and no automatic yes to
# apt, which takes only what the lines say; apt installs no recommended
# packages there, as mmdebstrap sets it up, so the packages that the
# documents name must be all that is needed. The chroot lives in $1 while
# it runs and is gone afterwards.
# shellcheck disable=SC2016 # lines for mmdebstrap's shell
in_clean_debian() {
    local folder=$1 release=$2
    # The work folder reaches the hook through the environment, not spliced
    # into it: mmdebstrap splits a hook as a shell would, at any space or
    # quote in the path.
    PIPETAP_CHROOT_WORK=$folder/work TMPDIR=$folder mmdebstrap --variant=minbase \
        --customize-hook='cp -a "$PIPETAP_CHROOT_WORK" "$1/root/work"' \
        --customize-hook='chroot "$1" sh -eux /root/work/run.sh' \
        "$release" /dev/null
}

# Prints the lines of the documents' block $2 of document $1 as root types
# them: without sudo, as the README says.
as_root() {
    doc_block "$1" "$2" | sed 's/\bsudo //g'
}
