// Test-only tracer, for a pipetap that the recording library cannot be
// loaded into (a static one): runs it, stopping it at each system call
// (ptrace), and records and scripts its calls on the standard descriptors as
// that library does (calls.h), so that the same tests run on it.
//
//   tracer PROGRAM [ARGUMENT...]
//
// Its exit status is the program's, and a signal that ends the program ends
// the tracer too. The program is seized rather than attached, so that a
// stop (SIGSTOP, Ctrl+Z) leaves it stopped until SIGCONT, as untraced; a
// call that a signal interrupts and the kernel makes again is logged once,
// with the same scripted action. It follows x86-64 and i386 programs from an
// x86-64 machine, and the programs of its own machine on i386, arm64, ARM,
// riscv64, ppc64le, s390x and little-endian MIPS; elsewhere, under
// qemu-user, or where it may not trace, it runs nothing, makes no TAP_LOADED
// and exits with status 125. An allocation is made to fail as the system
// makes it fail: no more memory for the heap or for large anonymous
// mappings, from the start of the program.

#include "calls.h"

#include <elf.h>
#include <limits.h>
#include <linux/audit.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>

namespace
{

[[noreturn]] void give_up(const char *what)
{
    // Standard error is the program's, which the tests compare: any word
    // here fails the test, as it should.
    dprintf(STDERR_FILENO, "tracer: %s: %s\n", what, strerror(errno));
    exit(125);
}

// The calls the tracer looks at, by their numbers on each machine; -1 for
// one that the machine does not have.
struct CallNumbers {
    long read, write, close, poll, ppoll, select, newselect, pselect6, pselect6_time64, brk, mmap,
        restart_syscall, nanosleep, clock_nanosleep, clock_nanosleep_time64;
    bool narrow_time; // a struct timespec of two 32-bit words, but for the _time64 calls
};

// What an interrupted call that the kernel makes again returns at its exit,
// from ERESTARTSYS to ERESTART_RESTARTBLOCK: never seen by the program.
bool restarts(long result)
{
    return result <= -512 && result >= -516;
}

#if defined(__x86_64__)
constexpr CallNumbers x86_64_calls{0,  1,  3, 7,   271, 23,  -1, 270,
                                   -1, 12, 9, 219, 35,  230, -1, false};
// mmap2
constexpr CallNumbers i386_calls{3,   4,  6,   168, 309, -1,  142, 308,
                                 413, 45, 192, 0,   162, 267, 407, true};

// The calls of a program of machine arch, an AUDIT_ARCH value; null for
// one that the tracer does not follow.
const CallNumbers *numbers_of(unsigned arch)
{
    return arch == AUDIT_ARCH_X86_64 ? &x86_64_calls
           : arch == AUDIT_ARCH_I386 ? &i386_calls
                                     : nullptr;
}

// An i386 program's registers, seen from x86-64, hold its arguments in the
// order ebx, ecx, edx; an x86-64 program's in rdi, rsi, rdx. PTRACE_GETREGS
// shows both in the 64-bit layout, where NT_PRSTATUS, as the other machines
// use it below, would show an i386 program in its own.
template <typename Edit> void edit_registers(pid_t pid, Edit edit)
{
    struct user_regs_struct registers;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &registers) != 0)
        give_up("PTRACE_GETREGS");
    edit(registers);
    if (ptrace(PTRACE_SETREGS, pid, nullptr, &registers) != 0)
        give_up("PTRACE_SETREGS");
}

// At the call's entry: make no call at all; its result is set at its exit.
void skip_call(pid_t pid)
{
    edit_registers(pid, [](auto &registers) { registers.orig_rax = ~0ULL; });
}

// The third argument, a read's or write's count, the same register for an
// i386 program. Set at the call's entry, it is set back at its exit: the
// registers keep the arguments across the call, and the C library may read
// them again after it.
void set_count(pid_t pid, unsigned long value)
{
    edit_registers(pid, [&](auto &registers) { registers.rdx = value; });
}

// At the call's exit: what it returns.
void set_result(pid_t pid, long value)
{
    edit_registers(pid,
                   [&](auto &registers) { registers.rax = static_cast<unsigned long>(value); });
}

constexpr bool can_trace = true;
#elif defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv) ||         \
    defined(__powerpc64__) || defined(__s390x__) || (defined(__mips__) && defined(__MIPSEL__))
// Elsewhere the tracer follows programs of its own machine, by the calls'
// numbers that its headers give.
#ifndef SYS_poll
#define SYS_poll -1
#endif
#ifndef SYS_select
#define SYS_select -1
#endif
#ifndef SYS__newselect
#define SYS__newselect -1
#endif
#ifndef SYS_pselect6_time64
#define SYS_pselect6_time64 -1
#endif
#ifndef SYS_mmap2
#define SYS_mmap2 SYS_mmap
#endif
#ifndef SYS_nanosleep
#define SYS_nanosleep -1
#endif
#ifndef SYS_clock_nanosleep_time64
#define SYS_clock_nanosleep_time64 -1
#endif
constexpr CallNumbers native_calls{
    SYS_read,         SYS_write,           SYS_close,
    SYS_poll,         SYS_ppoll,           SYS_select,
    SYS__newselect,   SYS_pselect6,        SYS_pselect6_time64,
    SYS_brk,          SYS_mmap2,           SYS_restart_syscall,
    SYS_nanosleep,    SYS_clock_nanosleep, SYS_clock_nanosleep_time64,
    sizeof(long) == 4};

// Where the registers that NT_PRSTATUS gives hold the call's number, its
// third argument and its result, as words; -1 for a number that is set by
// other means.
#if defined(__i386__)
using Word = unsigned long;
constexpr unsigned native_arch = AUDIT_ARCH_I386;
constexpr int number_word = 11, count_word = 2, result_word = 6; // orig_eax, edx, eax
#elif defined(__aarch64__)
using Word = unsigned long long;
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
constexpr int number_word = -1, count_word = 2, result_word = 0; // x2, x0
#elif defined(__arm__)
using Word = unsigned long;
constexpr unsigned native_arch = AUDIT_ARCH_ARM;
constexpr int number_word = -1, count_word = 2, result_word = 0; // r2, r0
#elif defined(__riscv)
using Word = unsigned long;
constexpr unsigned native_arch = AUDIT_ARCH_RISCV64;
constexpr int number_word = 17, count_word = 12, result_word = 10; // a7, a2, a0
#elif defined(__powerpc64__)
using Word = unsigned long;
constexpr unsigned native_arch = AUDIT_ARCH_PPC64LE;
constexpr int number_word = 0, count_word = 5, result_word = 3; // r0, r5, r3
constexpr int condition_word = 38, trap_word = 40;              // ccr, trap
#elif defined(__s390x__)
using Word = unsigned long;
constexpr unsigned native_arch = AUDIT_ARCH_S390X;
// gprs[2] holds the number at the call's entry.
constexpr int number_word = 4, count_word = 6, result_word = 4;
#elif defined(__mips__)
using Word = unsigned long;
// The registers follow six words of padding in a 32-bit kernel's layout.
#if _MIPS_SIM == _ABIO32
constexpr unsigned native_arch = AUDIT_ARCH_MIPSEL;
constexpr int first_register = 6;
#else
constexpr unsigned native_arch = AUDIT_ARCH_MIPSEL64;
constexpr int first_register = 0;
#endif
constexpr int number_word = first_register + 2, count_word = first_register + 6,
              result_word = first_register + 2, error_word = first_register + 7; // v0, a2, v0, a3
#endif

const CallNumbers *numbers_of(unsigned arch)
{
    return arch == native_arch ? &native_calls : nullptr;
}

template <typename Edit> void edit_registers(pid_t pid, Edit edit)
{
    Word registers[64] = {};
    struct iovec all = {registers, sizeof registers};
    if (ptrace(PTRACE_GETREGSET, pid, NT_PRSTATUS, &all) != 0)
        give_up("PTRACE_GETREGSET");
    edit(registers);
    if (ptrace(PTRACE_SETREGSET, pid, NT_PRSTATUS, &all) != 0)
        give_up("PTRACE_SETREGSET");
}

void skip_call(pid_t pid)
{
#if defined(__aarch64__)
    int none = -1;
    struct iovec number = {&none, sizeof none};
    if (ptrace(PTRACE_SETREGSET, pid, NT_ARM_SYSTEM_CALL, &number) != 0)
        give_up("PTRACE_SETREGSET");
#elif defined(__arm__)
    if (ptrace(PTRACE_SET_SYSCALL, pid, nullptr, -1) != 0)
        give_up("PTRACE_SET_SYSCALL");
#else
    edit_registers(pid, [](Word *registers) { registers[number_word] = ~Word{0}; });
#endif
}

void set_count(pid_t pid, unsigned long value)
{
    edit_registers(pid, [&](Word *registers) { registers[count_word] = value; });
}

void set_result(pid_t pid, long value)
{
    edit_registers(pid, [&](Word *registers) {
        registers[result_word] = static_cast<Word>(value);
#if defined(__mips__)
        // A failed call returns the error's positive number, and a3 says so.
        registers[result_word] = static_cast<Word>(value < 0 ? -value : value);
        registers[error_word] = value < 0;
#elif defined(__powerpc64__)
        // A call made by sc, not scv, fails with the error's positive number
        // and the summary overflow bit of the condition register set.
        const Word summary_overflow = 0x10000000;
        if ((registers[trap_word] & ~Word{0xf}) != 0x3000) {
            registers[condition_word] &= ~summary_overflow;
            if (value < 0) {
                registers[result_word] = static_cast<Word>(-value);
                registers[condition_word] |= summary_overflow;
            }
        }
#endif
    });
}

constexpr bool can_trace = true;
#else
const CallNumbers *numbers_of(unsigned)
{
    return nullptr;
}
void skip_call(pid_t)
{
}
void set_count(pid_t, unsigned long)
{
}
void set_result(pid_t, long)
{
}
constexpr bool can_trace = false;
#endif

calls::Scripts scripts;
calls::Log call_log(write);
const bool allocations_fail = calls::malloc_fails();
long program_break = 0; // where the heap ends, as brk last told the program

// A call between its entry and its exit.
struct Pending {
    enum Kind { None, Transfer, Poll, Pause, Select, Close } kind = None;
    long number = -1;
    const char *name = "";
    int fd = -1;
    size_t asked = 0;
    bool output = false;
    calls::Action action = {}; // its script's, for it and for the same call made again
    unsigned long polled = 0;  // the address of a poll's struct pollfd
    bool forced = false;       // its result is the one below, not the system's
    long result = 0;
    short reported = 0;         // the events that a poll reports without running
    long pause = 0;             // a pause's milliseconds
    bool brk = false;           // a brk that the program makes to learn where its heap ends
    bool count_changed = false; // its count, asked, was changed
};

struct pollfd polled_descriptor(pid_t pid, unsigned long address)
{
    struct pollfd wanted;
    struct iovec here = {&wanted, sizeof wanted};
    struct iovec there = {reinterpret_cast<void *>(address), sizeof wanted};
    if (process_vm_readv(pid, &here, 1, &there, 1, 0) != sizeof wanted)
        give_up("process_vm_readv");
    return wanted;
}

// The milliseconds of the struct timespec at address in the program, of two
// 32-bit words where narrow, else of two 64-bit ones.
long milliseconds_at(pid_t pid, unsigned long address, bool narrow)
{
    int64_t wide[2] = {};
    int32_t small[2] = {};
    struct iovec here = {narrow ? static_cast<void *>(small) : static_cast<void *>(wide),
                         narrow ? sizeof small : sizeof wide};
    struct iovec there = {reinterpret_cast<void *>(address), here.iov_len};
    if (process_vm_readv(pid, &here, 1, &there, 1, 0) != static_cast<ssize_t>(here.iov_len))
        give_up("process_vm_readv");
    return narrow ? small[0] * 1000L + small[1] / 1000000 : wide[0] * 1000 + wide[1] / 1000000;
}

// Applies the action of call at its entry.
void apply(pid_t pid, Pending *call)
{
    const calls::Action &action = call->action;
    if (action.kind == calls::Action::Limit && action.most < call->asked) {
        set_count(pid, action.most);
        call->count_changed = true;
    }
    if (action.kind == calls::Action::Zero || action.kind == calls::Action::Fail ||
        action.kind == calls::Action::Report) {
        // A close is made all the same.
        if (call->kind != Pending::Close)
            skip_call(pid);
        call->forced = true;
        call->result = action.kind == calls::Action::Fail     ? -action.error
                       : action.kind == calls::Action::Report ? 1
                                                              : 0;
        call->reported = action.kind == calls::Action::Report ? action.events : 0;
    }
}

// Decides at a call's entry what becomes of it. restarted is the call that
// the kernel is to make again, if any: it keeps its action.
Pending enter(pid_t pid, const struct __ptrace_syscall_info &info, const CallNumbers &numbers,
              const Pending &restarted)
{
    const long number = static_cast<long>(info.entry.nr);
    const auto *args = info.entry.args;
    const int fd = static_cast<int>(args[0]);
    if (restarted.kind != Pending::None &&
        (number == restarted.number || number == numbers.restart_syscall)) {
        Pending again = restarted;
        again.count_changed = false;
        again.forced = false;
        apply(pid, &again);
        return again;
    }
    Pending call;
    calls::Script *script = nullptr;
    if (number == numbers.read && fd == 0) {
        call = {.kind = Pending::Transfer,
                .name = "read",
                .fd = fd,
                .asked = static_cast<size_t>(args[2])};
        script = &scripts.read0;
    } else if (number == numbers.write && (fd == 1 || fd == 2)) {
        call = {.kind = Pending::Transfer,
                .name = "write",
                .fd = fd,
                .asked = static_cast<size_t>(args[2])};
        script = fd == 1 ? &scripts.write1 : &scripts.write2;
    } else if ((number == numbers.poll || number == numbers.ppoll) && args[1] == 0) {
        // A poll's timeout in milliseconds, a ppoll's as a struct timespec,
        // or none.
        call = {.kind = Pending::Pause,
                .name = "poll none",
                .pause = number == numbers.poll ? static_cast<long>(static_cast<int>(args[2]))
                         : args[2] == 0         ? -1
                                        : milliseconds_at(pid, args[2], numbers.narrow_time)};
        script = &scripts.pause;
    } else if (number == numbers.nanosleep || number == numbers.clock_nanosleep ||
               number == numbers.clock_nanosleep_time64) {
        const unsigned long asked = number == numbers.nanosleep ? args[0] : args[2];
        call = {.kind = Pending::Pause,
                .name = "nanosleep",
                .pause = milliseconds_at(
                    pid, asked, numbers.narrow_time && number != numbers.clock_nanosleep_time64)};
        script = &scripts.pause;
    } else if ((number == numbers.poll || number == numbers.ppoll) && args[1] == 1) {
        struct pollfd wanted = polled_descriptor(pid, args[0]);
        if (wanted.fd < 0 || wanted.fd > 2)
            return call;
        call = {.kind = Pending::Poll,
                .fd = wanted.fd,
                .output = (wanted.events & POLLOUT) != 0,
                .polled = static_cast<unsigned long>(args[0])};
        script = &scripts.poll;
    } else if ((number == numbers.select || number == numbers.newselect ||
                number == numbers.pselect6 || number == numbers.pselect6_time64) &&
               args[0] >= 1 && args[0] <= 3 && (args[1] == 0) != (args[2] == 0)) {
        // A wait on the one descriptor below the count, to read or to write.
        call = {.kind = Pending::Select, .fd = fd - 1, .output = args[2] != 0};
        script = &scripts.select;
    } else if (number == numbers.close && (fd == 1 || fd == 2)) {
        call = {.kind = Pending::Close, .fd = fd};
        script = fd == 1 ? &scripts.close1 : &scripts.close2;
    } else if (allocations_fail) {
        // The heap cannot grow: asked to, brk only tells where it ends, as
        // the program last learned. The call is not made with another
        // argument, which some kernels (riscv64) do not take at the call's
        // entry.
        if (number == numbers.brk && args[0] == 0)
            return {.brk = true};
        if (number == numbers.brk) {
            skip_call(pid);
            return {.forced = true, .result = program_break};
        }
        if (number == numbers.mmap && (args[3] & MAP_ANONYMOUS) != 0 &&
            (args[3] & MAP_FIXED) == 0 && args[1] >= ChunkSize) {
            skip_call(pid);
            return {.forced = true, .result = -ENOMEM};
        }
        return call;
    } else {
        return call;
    }
    call.number = number;
    call.action = script->next();
    apply(pid, &call);
    return call;
}

// Sets the result of the call at its exit, if scripted, and records it.
// Returns whether the kernel makes the call again.
bool leave(pid_t pid, const struct __ptrace_syscall_info &info, const Pending &call)
{
    long result = call.forced ? call.result : static_cast<long>(info.exit.rval);
    if (call.forced)
        set_result(pid, result);
    if (call.brk)
        program_break = result;
    if (call.count_changed)
        set_count(pid, call.asked);
    if (restarts(result))
        return call.kind != Pending::None;
    int error = result < 0 ? static_cast<int>(-result) : 0;
    long shown = result < 0 ? -1 : result;
    bool invalid = false;
    if (call.kind == Pending::Poll && result > 0) {
        struct pollfd wanted = polled_descriptor(pid, call.polled);
        if (call.reported != 0) {
            wanted.revents = call.reported;
            struct iovec here = {&wanted, sizeof wanted};
            struct iovec there = {reinterpret_cast<void *>(call.polled), sizeof wanted};
            if (process_vm_writev(pid, &here, 1, &there, 1, 0) != sizeof wanted)
                give_up("process_vm_writev");
        }
        invalid = (wanted.revents & POLLNVAL) != 0;
    }
    switch (call.kind) {
    case Pending::Transfer:
        call_log.transfer(call.name, call.fd, call.asked, shown, error);
        break;
    case Pending::Poll:
        call_log.wait("poll", call.fd, call.output, shown, error, invalid);
        break;
    case Pending::Pause:
        call_log.pause(call.name, call.pause, shown, error);
        break;
    case Pending::Select:
        call_log.wait("select", call.fd, call.output, shown, error);
        break;
    case Pending::Close:
        call_log.close_call(call.fd, shown, error);
        break;
    case Pending::None:
        break;
    }
    return false;
}

// Gives up unless the program runs as itself: one of another machine runs
// inside its emulator (qemu, through binfmt_misc), whose calls are not the
// program's own.
void runs_itself(pid_t pid, const char *program)
{
    char running[PATH_MAX];
    char asked[PATH_MAX];
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(exe.c_str(), running, sizeof running - 1);
    if (length < 0 || realpath(program, asked) == nullptr)
        give_up("the program's path");
    running[length] = '\0';
    if (strcmp(running, asked) != 0) {
        kill(pid, SIGKILL);
        errno = ENOEXEC;
        give_up("the program runs inside another, which this tracer does not follow");
    }
}

// Ends the tracer as the program ended.
[[noreturn]] void end_as(int status)
{
    if (WIFEXITED(status))
        exit(WEXITSTATUS(status));
    int signal_number = WTERMSIG(status);
    // Its core, if any, was the program's to dump.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);
    sigset_t just_that;
    sigemptyset(&just_that);
    sigaddset(&just_that, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_that, nullptr);
    raise(signal_number);
    exit(128 + signal_number);
}

int wait_stop(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            give_up("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status))
        end_as(status);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        dprintf(STDERR_FILENO, "usage: tracer PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    if (!can_trace) {
        errno = ENOSYS;
        give_up("this tracer does not follow programs on this machine");
    }
    // The child waits for its tracer before it starts the program: until
    // the write end of the pipe closes.
    int started_pipe[2];
    if (pipe2(started_pipe, O_CLOEXEC) != 0)
        give_up("pipe2");
    pid_t pid = fork();
    if (pid < 0)
        give_up("fork");
    if (pid == 0) {
        close(started_pipe[1]);
        char unused;
        while (read(started_pipe[0], &unused, 1) < 0 && errno == EINTR) {
        }
        execv(argv[1], argv + 1);
        give_up(argv[1]);
    }
    close(started_pipe[0]);
    // Seized, not attached: the program's stops (SIGSTOP, Ctrl+Z) are shown
    // as such, and it stays stopped until it is continued. Killed with the
    // tracer, on its time limit say.
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SEIZE, pid, nullptr, options) != 0) {
        // Killed while it waits, so that it never runs the program untraced.
        const int error = errno;
        kill(pid, SIGKILL);
        errno = error;
        give_up("PTRACE_SEIZE");
    }
    close(started_pipe[1]);

    bool started = false; // past the exec, at the program's first call
    bool execed = false;
    Pending call;
    Pending restarted; // a call that the kernel makes again
    for (;;) {
        int status = wait_stop(pid);
        const int stop = WSTOPSIG(status);
        const int event = status >> 16;
        __ptrace_request resume = PTRACE_SYSCALL;
        int passed_signal = 0;
        if (event == PTRACE_EVENT_EXEC) {
            execed = true;
            runs_itself(pid, argv[1]);
        } else if (event == PTRACE_EVENT_STOP) {
            // A group stop stays a stop until SIGCONT; any other, after
            // one, is resumed.
            if (stop == SIGSTOP || stop == SIGTSTP || stop == SIGTTIN || stop == SIGTTOU)
                resume = PTRACE_LISTEN;
        } else if (stop != (SIGTRAP | 0x80)) {
            passed_signal = stop; // a signal for the program, passed on
        } else if (execed) {
            struct __ptrace_syscall_info info;
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0)
                give_up("PTRACE_GET_SYSCALL_INFO");
            const CallNumbers *numbers = numbers_of(info.arch);
            if (numbers == nullptr) {
                kill(pid, SIGKILL);
                errno = ENOEXEC;
                give_up("a program of a machine this tracer does not know");
            }
            if (!started) {
                started = true;
                calls::announce_loading();
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                call = enter(pid, info, *numbers, restarted);
                restarted = {};
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                if (leave(pid, info, call))
                    restarted = call;
                call = {};
            }
        }
        if (ptrace(resume, pid, nullptr, passed_signal) != 0)
            give_up(resume == PTRACE_LISTEN ? "PTRACE_LISTEN" : "PTRACE_SYSCALL");
    }
}
