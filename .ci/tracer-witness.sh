#!/usr/bin/env bash
# tracer-witness: strace, a second witness, records the same calls and
# results on descriptors 0 to 2 as tests/tracer's call log, for a few runs
# of build/pipetap: whole chunks and a remainder, empty input, a closed
# standard output, and reads interrupted until the program pauses, where
# poll cannot, in nanosleep; and a tracer that cannot seize its child (under
# strace) runs nothing. strace writes no such log, hence the sed below that
# turns its lines into the log's.
# shellcheck source=.ci/lib.sh
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# strace's lines, such as 'write(1, ""..., 5) = -1 EBADF (Bad file
# descriptor)', as the log's: "write 1 5 = -1 EBADF".
as_call_log() {
    sed -n -E \
        -e 's/^(read)\((0), .*, ([0-9]+)\) += (-?[0-9]+)( ([A-Z]+))?.*$/\1 \2 \3 = \4 \6/p' \
        -e 's/^(write)\(([12]), .*, ([0-9]+)\) += (-?[0-9]+)( ([A-Z]+))?.*$/\1 \2 \3 = \4 \6/p' \
        -e 's/^close\(([12])\) += (-?[0-9]+)( ([A-Z]+))?.*$/close \1 = \2 \4/p' \
        -e 's/^poll\(\[\{fd=([0-2]), events=POLLIN\}\], 1, -1\) += (-?[0-9]+)( ([A-Z]+))?.*$/poll \1 in = \2 \4/p' \
        -e 's/^poll\(\[\{fd=([0-2]), events=POLLOUT\}\], 1, -1\) += (-?[0-9]+)( ([A-Z]+))?.*$/poll \1 out = \2 \4/p' \
        -e 's/^poll\(NULL, 0, ([0-9]+)\) += (-?[0-9]+)( ([A-Z]+))?.*$/poll none \1 = \2 \4/p' \
        -e 's/^(clock_)?nanosleep\((CLOCK_REALTIME, 0, )?\{tv_sec=0, tv_nsec=([0-9]+)000000\}.*\) += (-?[0-9]+)( ([A-Z]+))?.*$/nanosleep \3 = \4 \6/p' |
        sed 's/ *$//'
}

# Runs build/pipetap under each witness with standard input from file $2
# and the redirections $3 (for sh) of its outputs, and compares what each
# recorded, its status and its outputs. Where faults are made, $4 scripts
# them for the tracer (its TAP_ variables) and $5 for strace (its -e
# inject options), alike.
witnessed() {
    local name=$1 input=$2 outputs=$3 scripts=${4:-} injected=${5:-} witness
    for witness in tracer strace; do
        local run="\"$PWD/build/pipetap\" <\"$input\" $outputs"
        case $witness in
        tracer) run="$scripts TAP_LOG=\"$work/$name.log\" \"$PWD/build/tests/tracer\" $run" ;;
        strace) run="strace -qq -e signal=none -s 0 -e trace=read,write,close,poll,nanosleep,clock_nanosleep $injected -o \"$work/$name.strace\" $run" ;;
        esac
        (cd "$work" && sh -c "$run"; echo "exit $?" >"$work/$name.$witness.status") || true
        [ ! -e "$work/out" ] || mv "$work/out" "$work/$name.$witness.out"
        [ ! -e "$work/err" ] || mv "$work/err" "$work/$name.$witness.err"
    done
    as_call_log <"$work/$name.strace" >"$work/$name.strace.log"
    [ -s "$work/$name.log" ] || fail "$name: the tracer recorded no call"
    diff -u "$work/$name.strace.log" "$work/$name.log" ||
        fail "$name: the tracer's log differs from strace's calls"
    cmp "$work/$name.tracer.status" "$work/$name.strace.status" ||
        fail "$name: ended otherwise under the tracer"
    for output in out err; do
        [ ! -e "$work/$name.strace.$output" ] ||
            cmp "$work/$name.strace.$output" "$work/$name.tracer.$output" ||
            fail "$name: standard $output differs under the tracer"
    done
    echo "$name: $(wc -l <"$work/$name.log") calls alike, $(cat "$work/$name.tracer.status")"
}

witnessed chunks "$(sample)" '>out 2>err'
witnessed empty /dev/null '>out 2>err'
witnessed closed-output "$(sample)" '>&- 2>err'
# strace counts every read, the loader's of the C library first.
witnessed paused "$(sample)" '>out 2>err' "TAP_READ0='EINTR EINTR EINTR' TAP_PAUSE='ENOSYS - ENOSYS -'" \
    '-e inject=read:error=EINTR:when=2..4 -e inject=poll:error=ENOSYS'

# Under strace, which holds the tracer itself, the tracer cannot seize its
# child: it must give up with status 125 and run nothing. strace follows
# the child too (-f), and ends only once the child has.
status=0
echo ran | strace -f -o /dev/null build/tests/tracer build/pipetap >"$work/untraced.out" \
    2>"$work/untraced.err" || status=$?
[ "$status" = 125 ] || fail "the tracer that cannot seize ended with status $status, not 125"
grep -q '^tracer: PTRACE_SEIZE: ' "$work/untraced.err" ||
    fail "the tracer that cannot seize does not say so: $(cat "$work/untraced.err")"
! grep -q ran "$work/untraced.out" "$work/untraced.err" ||
    fail "the tracer that cannot seize ran the program untraced"
echo "under strace: status 125, the program not run"
