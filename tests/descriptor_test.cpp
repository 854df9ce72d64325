// Every kind of descriptor that a parent gives as standard input, output or
// error, in the situations whose outcome can differ: a normal end; a reader
// that leaves with bytes still to come, after taking everything, or with
// bytes unread; a non-blocking descriptor and a full one; a record too long
// to take whole. Each case states the bytes on each output, the status and
// the message, as its entry in doc/descriptors.md gives them.
#include "descriptors_page.h"
#include "harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/netlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sstream>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

enum class Kind {
    Pipe,
    Fifo,
    StreamSocket,         // a Unix socket pair, as Node.js gives its children
    SeqpacketSocket,      // a Unix socket pair of records
    DatagramSocket,       // a Unix socket pair of datagrams
    Tcp,                  // a TCP connection on the loopback
    Listening,            // a listening Unix socket, as a launcher that accepts
                          // no connection of its own gives it
    UnconnectedStream,    // a Unix socket of each type that never had a peer
    UnconnectedSeqpacket, //
    UnconnectedDatagram,  //
    Terminal,             // a pseudo-terminal
    File,                 // a regular file, empty at the start
    Appended,             // a regular file that holds a line, opened for appending
    Null,                 // /dev/null
    Full,                 // /dev/full
    KernelFile,           // a file of the kernel's that takes its value and refuses an
                          // empty write: the test's own /proc/PID/coredump_filter
    Closed,               // no descriptor at all
};

enum class Situation {
    End,            // the input ends and every reader reads to its end
    LeavesMidway,   // a reader takes the first line and leaves before the second comes
    LeavesAfterAll, // a reader takes all there is and leaves before the input ends
    LeavesUnread,   // a reader leaves with a line written to it still unread
    NonBlocking,    // the program's descriptor is non-blocking, and its other end slow
    Filled,         // a reader that waits until the program is held up on a full
                    // output before it reads; a file past its size limit
    LongRecord,     // a datagram or record one byte longer than a chunk
    FullAtTheEnd,   // a non-blocking socket that holds less than one datagram and
                    // its overhead, read once the program waits on it at the end
    EmptyInput,     // nothing to copy: the zero-byte writes are the only ones
    ResetsAfterAll, // a TCP reader takes all there is and leaves by a reset
                    // (SO_LINGER of 0) before the input ends
};

constexpr size_t All = std::string::npos;

struct KindCase {
    std::string name;
    int fd; // 0, 1 or 2: where the kind is; 3: both outputs, as with 2>&1
    Kind kind;
    Situation situation;
    bool ignore_sigpipe = false;
    std::string ended = "exit 0";
    size_t out = All;    // how much of the input standard output gets
    size_t err = All;    // how much of it standard error gets
    std::string message; // after standard error's data, where that is a file
};

void PrintTo(const KindCase &kind, std::ostream *out)
{
    *out << kind.name;
}

const std::string previous_content = "an earlier line\n";
const std::string sigxfsz = "signal " + std::to_string(SIGXFSZ);

// Both ends of a descriptor: the program's, and the one from which the test
// feeds it or reads it (-1 where there is none); each closed once.
struct Ends {
    int program = -1;
    int test = -1;
    Ends() = default;
    Ends(const Ends &) = delete;
    Ends &operator=(const Ends &) = delete;
    ~Ends()
    {
        close_program();
        close_test();
    }
    void close_program()
    {
        if (program >= 0)
            close(program);
        program = -1;
    }
    void close_test()
    {
        if (test >= 0)
            close(test);
        test = -1;
    }
};

void set_flag(int fd, int flag, bool on)
{
    int flags = fcntl(fd, F_GETFL);
    ASSERT_GE(flags, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, on ? flags | flag : flags & ~flag), 0);
}

// Makes ends of kind for the program to read (input) or write, in dir; a
// file or device kind opens "kind" in dir or the device.
void make_ends(Kind kind, bool input, const TempDir &dir, Ends *ends)
{
    int pair[2];
    switch (kind) {
    case Kind::Pipe: {
        ASSERT_EQ(pipe2(pair, O_CLOEXEC), 0);
        ends->program = pair[input ? 0 : 1];
        ends->test = pair[input ? 1 : 0];
        return;
    }
    case Kind::Fifo: {
        // The reading end first, without waiting for a writer.
        const std::string path = dir.path("fifo");
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        int &reader = input ? ends->program : ends->test;
        int &writer = input ? ends->test : ends->program;
        reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(writer, 0);
        set_flag(reader, O_NONBLOCK, false);
        return;
    }
    case Kind::StreamSocket:
    case Kind::SeqpacketSocket:
    case Kind::DatagramSocket: {
        const int type = kind == Kind::StreamSocket      ? SOCK_STREAM
                         : kind == Kind::SeqpacketSocket ? SOCK_SEQPACKET
                                                         : SOCK_DGRAM;
        ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
        ends->program = pair[0];
        ends->test = pair[1];
        return;
    }
    case Kind::UnconnectedStream:
    case Kind::UnconnectedSeqpacket:
    case Kind::UnconnectedDatagram: {
        const int type = kind == Kind::UnconnectedStream      ? SOCK_STREAM
                         : kind == Kind::UnconnectedSeqpacket ? SOCK_SEQPACKET
                                                              : SOCK_DGRAM;
        ends->program = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        ASSERT_GE(ends->program, 0);
        return;
    }
    case Kind::Listening: {
        // Bound to an address that Linux picks, of no file: a path in the
        // test's folder could be too long for one.
        ends->program = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(ends->program, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        ASSERT_EQ(bind(ends->program, reinterpret_cast<sockaddr *>(&address), sizeof(sa_family_t)),
                  0);
        ASSERT_EQ(listen(ends->program, 1), 0);
        return;
    }
    case Kind::Tcp: {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
        ends->test = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(ends->test, reinterpret_cast<sockaddr *>(&address), size), 0)
            << "no TCP on the loopback: " << strerror(errno);
        ends->program = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        ASSERT_GE(ends->program, 0);
        return;
    }
    case Kind::Terminal: {
        ASSERT_EQ(openpty(&ends->test, &ends->program, nullptr, nullptr, nullptr), 0);
        fcntl(ends->test, F_SETFD, FD_CLOEXEC);
        fcntl(ends->program, F_SETFD, FD_CLOEXEC);
        // Output unprocessed, so that bytes pass unchanged; input in line
        // mode without echo, as typed.
        struct termios mode;
        ASSERT_EQ(tcgetattr(ends->program, &mode), 0);
        if (input) {
            mode.c_lflag |= ICANON;
            mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        } else {
            cfmakeraw(&mode);
        }
        ASSERT_EQ(tcsetattr(ends->program, TCSANOW, &mode), 0);
        return;
    }
    case Kind::File:
        ends->program = input ? open_input(dir.path("kind")) : open_output(dir.path("kind"));
        return;
    case Kind::Appended:
        write_file(dir.path("kind"), previous_content);
        ends->program = open_appending(dir.path("kind"));
        return;
    case Kind::Null:
        ends->program = input ? open_input("/dev/null") : open_output("/dev/null");
        return;
    case Kind::Full:
        ends->program = input ? open_input("/dev/full") : open_output("/dev/full");
        return;
    case Kind::KernelFile:
        ends->program = open("/proc/self/coredump_filter", O_WRONLY | O_CLOEXEC);
        // A chroot's or a container's /proc may be mounted read-only.
        if (ends->program < 0 && (errno == EROFS || errno == EACCES))
            GTEST_SKIP() << "/proc/self/coredump_filter cannot be written here: "
                         << strerror(errno);
        ASSERT_GE(ends->program, 0) << strerror(errno);
        return;
    case Kind::Closed:
        return;
    }
}

// Reads fd to its end, and says whether the end came: end of file, the empty
// datagram that ends a datagram socket's data, or a pseudo-terminal's EIO
// once its other side is closed; failing that, the run's end with nothing
// left to read. With slowly, a millisecond between reads.
std::string read_to_end(int fd, pid_t pid, bool *end_came, bool slowly = false)
{
    std::string data;
    static char block[ChunkSize];
    *end_came = false;
    while (data.size() < static_cast<size_t>(RunFileSizeLimit)) {
        struct pollfd ready = {fd, POLLIN, 0};
        int count = poll(&ready, 1, 100);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0) {
            if (has_ended(pid) && poll(&ready, 1, 0) == 0)
                break;
            continue;
        }
        ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) {
            *end_came = true;
            break;
        }
        data.append(block, static_cast<size_t>(got));
        if (slowly)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return data;
}

// Feeds input to fd in pieces of the given size, each a record or datagram
// on such a socket, a pause after each where slowly, then ends it: an empty
// datagram on a datagram socket, the end-of-input key on a terminal, or
// closing, which the caller does.
void feed(Kind kind, int fd, const std::string &input, size_t piece, bool slowly)
{
    for (size_t done = 0; done < input.size(); done += piece) {
        write_all(fd, input.substr(done, piece));
        if (slowly)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    if (kind == Kind::DatagramSocket) {
        // A program that has ended already, as on a record too long, has
        // closed its end; the case's outcome tells whether it should have.
        ASSERT_TRUE(send(fd, "", 0, 0) == 0 || errno == ECONNREFUSED) << strerror(errno);
    } else if (kind == Kind::Terminal) {
        struct termios mode;
        ASSERT_EQ(tcgetattr(fd, &mode), 0);
        write_all(fd, std::string(1, static_cast<char>(mode.c_cc[VEOF])));
    }
}

// The offset of descriptor fd of process pid, from /proc.
long long offset_of(pid_t pid, int fd)
{
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    for (std::string field; info >> field;)
        if (field == "pos:" && info >> field)
            return std::stoll(field);
    return -1;
}

// Waits up to timeout_ms until the program waits, with input of size bytes
// from its file still unread, or, at_the_end, all read: held up by a full
// output. A program that has ended is held up by nothing.
bool held_up(pid_t program, off_t size, int timeout_ms, bool at_the_end = false)
{
    for (int waited = 0; waited < timeout_ms && !has_ended(program); waited += 5) {
        const long long offset = offset_of(program, 0);
        if (reaches_state(program, "S", 0) && (at_the_end ? offset == size : offset < size))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits up to timeout_ms until TCP socket fd has taken its peer's reset.
// Taking it, Linux sets the socket's error (ECONNRESET), then closes it both
// ways: a poll between the two, on another core, sees POLLERR alone. Either
// is the reset's, and the program's next write fails on either.
bool reset_arrives(int fd, int timeout_ms)
{
    struct pollfd closed = {fd, 0, 0};
    int count = 0;
    while ((count = poll(&closed, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    return count == 1 && (closed.revents & (POLLERR | POLLHUP)) != 0;
}

// The input that each situation feeds, where the kind is not on standard
// input: the file "in", or, where readers leave, a pipe fed line by line.
std::string input_for(const KindCase &kind)
{
    if (kind.kind == Kind::KernelFile && kind.situation != Situation::EmptyInput) {
        // The value it holds, read in hexadecimal and written back so.
        std::ifstream file("/proc/self/coredump_filter");
        std::string value;
        file >> value;
        return "0x" + value + "\n";
    }
    switch (kind.situation) {
    case Situation::EmptyInput:
        return "";
    case Situation::LeavesMidway:
        return "first\nsecond\n";
    case Situation::LeavesAfterAll:
    case Situation::LeavesUnread:
    case Situation::ResetsAfterAll:
        return "hello\n";
    case Situation::Filled:
        return kind.fd == 0 ? std::string(1 << 20, '\0') : every_byte(4 << 20, 5);
    case Situation::LongRecord:
        return every_byte(ChunkSize + 1);
    default:
        break;
    }
    if (kind.fd != 0 || kind.kind != Kind::Terminal)
        return every_byte(300000, 3);
    // Lines as typed, which a terminal in line mode passes unchanged.
    std::string lines;
    for (int line = 0; lines.size() < 100000; ++line)
        lines += "line " + std::to_string(line) + " of what is typed\n";
    return lines;
}

using Kinds = testing::TestWithParam<KindCase>;

const std::string broken = failure_message(1, "Broken pipe");

// The name of a kind in its cases' names.
std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::Pipe:
        return "pipe";
    case Kind::Fifo:
        return "fifo";
    case Kind::StreamSocket:
        return "stream_socket";
    case Kind::SeqpacketSocket:
        return "seqpacket_socket";
    case Kind::DatagramSocket:
        return "datagram_socket";
    case Kind::Tcp:
        return "tcp";
    case Kind::Listening:
        return "listening_socket";
    case Kind::UnconnectedStream:
        return "unconnected_stream_socket";
    case Kind::UnconnectedSeqpacket:
        return "unconnected_seqpacket_socket";
    case Kind::UnconnectedDatagram:
        return "unconnected_datagram_socket";
    case Kind::Terminal:
        return "terminal";
    case Kind::File:
        return "file";
    case Kind::Appended:
        return "appended_file";
    case Kind::Null:
        return "null";
    case Kind::Full:
        return "full";
    case Kind::KernelFile:
        return "kernel_file";
    case Kind::Closed:
        return "closed";
    }
    return "?";
}

// A case of kind on descriptor fd in situation, named for them: "out_pipe"
// and a suffix for the situation, "_reader_leaves_midway".
KindCase kind_case(int fd, Kind kind, Situation situation, const std::string &suffix = "")
{
    const char *const where[] = {"in_", "out_", "err_", "both_"};
    return {.name = where[fd] + kind_name(kind) + suffix,
            .fd = fd,
            .kind = kind,
            .situation = situation};
}

// The case, failing with status 1 and, where fd is not standard error, the
// message for reason after standard error's data.
KindCase failing(KindCase row, const std::string &reason)
{
    row.ended = "exit 1";
    if (row.fd != 2)
        row.message = failure_message(row.fd == 0 ? 0 : 1, reason);
    return row;
}

// Kinds that a reader leaves: SIGPIPE ends the run at the next write, or the
// write fails with reason.
struct LeftKind {
    Kind kind;
    std::string reason; // "" where SIGPIPE ends the run
};
const std::vector<LeftKind> left_kinds = {{Kind::Pipe, ""},
                                          {Kind::Fifo, ""},
                                          {Kind::StreamSocket, ""},
                                          {Kind::SeqpacketSocket, "Broken pipe"},
                                          {Kind::DatagramSocket, "Connection refused"},
                                          {Kind::Tcp, ""},
                                          {Kind::Terminal, "Input/output error"}};

std::vector<KindCase> kind_cases()
{
    std::vector<KindCase> cases;
    const std::string not_connected = "Transport endpoint is not connected";

    // Standard input of every kind, read to its end, records of a whole
    // chunk among it; /dev/full reads as endless zeros, until the outputs'
    // size limit.
    for (Kind kind : {Kind::Pipe, Kind::Fifo, Kind::StreamSocket, Kind::SeqpacketSocket,
                      Kind::DatagramSocket, Kind::Tcp, Kind::Terminal, Kind::File})
        cases.push_back(kind_case(0, kind, Situation::End));
    KindCase null_input = kind_case(0, Kind::Null, Situation::End);
    null_input.out = null_input.err = 0;
    cases.push_back(null_input);
    KindCase full_input = kind_case(0, Kind::Full, Situation::Filled);
    full_input.ended = sigxfsz;
    cases.push_back(full_input);
    for (auto [kind, reason] : {std::pair{Kind::Listening, "Invalid argument"},
                                std::pair{Kind::Closed, "Bad file descriptor"}}) {
        KindCase unreadable = failing(kind_case(0, kind, Situation::End), reason);
        unreadable.out = unreadable.err = 0;
        cases.push_back(unreadable);
    }
    // A record longer than the buffer cannot be copied whole.
    for (Kind kind : {Kind::SeqpacketSocket, Kind::DatagramSocket}) {
        KindCase long_record = failing(
            kind_case(0, kind, Situation::LongRecord, "_record_past_a_chunk"), "Message too long");
        long_record.out = long_record.err = 0;
        cases.push_back(long_record);
    }
    for (Kind kind : {Kind::StreamSocket, Kind::DatagramSocket, Kind::Tcp, Kind::Terminal})
        cases.push_back(kind_case(0, kind, Situation::NonBlocking, "_nonblocking"));

    // Outputs of every kind, read to their end.
    for (Kind kind :
         {Kind::Pipe, Kind::Fifo, Kind::StreamSocket, Kind::SeqpacketSocket, Kind::DatagramSocket,
          Kind::Tcp, Kind::Terminal, Kind::File, Kind::Appended, Kind::Null})
        cases.push_back(kind_case(1, kind, Situation::End));
    for (auto [kind, reason] : {std::pair{Kind::Full, "No space left on device"},
                                std::pair{Kind::Listening, not_connected.c_str()},
                                std::pair{Kind::Closed, "Bad file descriptor"},
                                std::pair{Kind::UnconnectedStream, not_connected.c_str()}}) {
        KindCase refusing = failing(kind_case(1, kind, Situation::End), reason);
        refusing.err = 0;
        cases.push_back(refusing);
    }
    // A kernel file takes the value and refuses only the empty write after
    // it: nothing is lost.
    cases.push_back(kind_case(1, Kind::KernelFile, Situation::End, "_refusing_empty_writes"));

    // Empty input: the zero-byte writes are the run's only writes, and an
    // output that refuses them refused all it was given. One that takes no
    // writes fails as it would with any input; a kernel file, as with a
    // value it does not take.
    for (Kind kind : {Kind::Pipe, Kind::DatagramSocket})
        cases.push_back(kind_case(1, kind, Situation::EmptyInput, "_empty_input"));
    for (auto [kind, reason] : {std::pair{Kind::Full, "No space left on device"},
                                std::pair{Kind::Closed, "Bad file descriptor"},
                                std::pair{Kind::Listening, not_connected.c_str()},
                                std::pair{Kind::UnconnectedStream, not_connected.c_str()},
                                std::pair{Kind::UnconnectedSeqpacket, not_connected.c_str()},
                                std::pair{Kind::UnconnectedDatagram, not_connected.c_str()},
                                std::pair{Kind::KernelFile, "Invalid argument"}})
        cases.push_back(failing(kind_case(1, kind, Situation::EmptyInput, "_empty_input"), reason));
    cases.push_back(failing(kind_case(2, Kind::Full, Situation::EmptyInput, "_empty_input"), ""));
    for (Kind kind : {Kind::StreamSocket, Kind::Terminal, Kind::Null})
        cases.push_back(kind_case(2, kind, Situation::End));
    // Standard output takes the first chunk; standard error cannot take
    // it, nor a message.
    for (Kind kind : {Kind::Full, Kind::Closed}) {
        KindCase refusing = failing(kind_case(2, kind, Situation::End), "");
        refusing.out = ChunkSize;
        cases.push_back(refusing);
    }

    // A reader that leaves with a line still to come: SIGPIPE where the
    // system raises it, otherwise the failed write. Over TCP the next
    // write is taken, and the one after it fails: here the zero-byte
    // write at the end.
    for (const LeftKind &left : left_kinds)
        for (int fd : {1, 2})
            for (bool ignored : {false, true}) {
                if (ignored && !left.reason.empty())
                    continue;
                KindCase row = kind_case(fd, left.kind, Situation::LeavesMidway,
                                         ignored ? "_reader_leaves_midway_sigpipe_ignored"
                                                 : "_reader_leaves_midway");
                if (left.reason.empty() && !ignored)
                    row.ended = "signal " + std::to_string(SIGPIPE);
                else
                    row = failing(row, ignored ? "Broken pipe" : left.reason);
                row.ignore_sigpipe = ignored;
                (fd == 1 ? row.out : row.err) = 6;
                if (fd == 1 && left.kind != Kind::Tcp)
                    row.err = 6;
                cases.push_back(row);
            }

    // A reader that leaves after taking everything: nothing is lost, and
    // the zero-byte writes at the end fail nothing, on any kind; nor with
    // one socket for both outputs, where on a datagram socket the second
    // zero-byte write finds it no longer connected at all.
    for (const LeftKind &left : left_kinds)
        for (int fd : {1, 2})
            cases.push_back(
                kind_case(fd, left.kind, Situation::LeavesAfterAll, "_reader_leaves_after_all"));
    KindCase ignored = kind_case(1, Kind::StreamSocket, Situation::LeavesAfterAll,
                                 "_reader_leaves_after_all_sigpipe_ignored");
    ignored.ignore_sigpipe = true;
    cases.push_back(ignored);
    for (Kind kind : {Kind::StreamSocket, Kind::DatagramSocket})
        cases.push_back(kind_case(3, kind, Situation::LeavesAfterAll, "_reader_leaves_after_all"));

    // A reader that leaves bytes written to it unread: they are gone with
    // it, unseen, as from a pipe, but where the system reports them. A TCP
    // reader that resets after reading everything cannot be told from one
    // that left bytes unread: the run fails the same way.
    for (const LeftKind &left : left_kinds) {
        KindCase row =
            kind_case(1, left.kind, Situation::LeavesUnread, "_reader_leaves_bytes_unread");
        if (left.kind == Kind::SeqpacketSocket || left.kind == Kind::Tcp)
            row = failing(row, "Connection reset by peer");
        row.out = 0;
        cases.push_back(row);
    }
    cases.push_back(
        failing(kind_case(1, Kind::Tcp, Situation::ResetsAfterAll, "_reader_resets_after_all"),
                "Connection reset by peer"));

    // Non-blocking outputs, read slowly (a pipe's, with its calls, is
    // System.NonBlocking's); the empty datagram at the end waits for room
    // like any other.
    for (Kind kind : {Kind::StreamSocket, Kind::SeqpacketSocket, Kind::DatagramSocket, Kind::Tcp,
                      Kind::Terminal})
        cases.push_back(kind_case(1, kind, Situation::NonBlocking, "_nonblocking"));
    cases.push_back(kind_case(1, Kind::DatagramSocket, Situation::FullAtTheEnd,
                              "_nonblocking_full_at_the_end"));

    // Full outputs: a reader that only reads once the program waits on it,
    // and a file past its size limit, where SIGXFSZ ends the run.
    for (Kind kind :
         {Kind::Pipe, Kind::StreamSocket, Kind::DatagramSocket, Kind::Tcp, Kind::Terminal})
        cases.push_back(kind_case(1, kind, Situation::Filled, "_filled"));
    KindCase past_limit = kind_case(1, Kind::File, Situation::Filled, "_past_its_size_limit");
    past_limit.ended = sigxfsz;
    past_limit.out = 4096;
    past_limit.err = 0;
    cases.push_back(past_limit);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Kinds, testing::ValuesIn(kind_cases()), case_name<KindCase>);

TEST_P(Kinds, GetWhatTheirEntrySays)
{
    const KindCase &kind = GetParam();
    const bool on_input = kind.fd == 0;
    TempDir dir;
    if (on_input && kind.kind == Kind::File)
        write_file(dir.path("kind"), input_for(kind));
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(make_ends(kind.kind, on_input, dir, &ends));
    if (IsSkipped())
        return;
    if (kind.situation == Situation::NonBlocking || kind.situation == Situation::FullAtTheEnd) {
        ASSERT_NO_FATAL_FAILURE(set_flag(ends.program, O_NONBLOCK, true));
    }
    std::string input = input_for(kind);
    if (kind.situation == Situation::FullAtTheEnd) {
        // The least that the system allows; a datagram a little shorter
        // fills it, with its overhead.
        int room = 1;
        socklen_t size = sizeof room;
        ASSERT_EQ(setsockopt(ends.program, SOL_SOCKET, SO_SNDBUF, &room, size), 0);
        ASSERT_EQ(getsockopt(ends.program, SOL_SOCKET, SO_SNDBUF, &room, &size), 0);
        input = every_byte(static_cast<size_t>(room) - 64);
    }

    // Standard input: the kind, a pipe fed line by line where readers
    // leave, or the file "in"; the outputs that are not the kind: files.
    Pipe lines;
    Launch how;
    if (on_input) {
        how.in = ends.program;
    } else if (kind.situation == Situation::LeavesMidway ||
               kind.situation == Situation::LeavesAfterAll ||
               kind.situation == Situation::LeavesUnread ||
               kind.situation == Situation::ResetsAfterAll) {
        how.in = lines.read_end;
    } else {
        write_file(dir.path("in"), input);
        how.in = open_input(dir.path("in"));
    }
    how.out = kind.fd == 1 || kind.fd == 3 ? ends.program : open_output(dir.path("out"));
    how.err = kind.fd == 2 || kind.fd == 3 ? ends.program : open_output(dir.path("err"));
    how.ignore_sigpipe = kind.ignore_sigpipe;
    if (kind.situation == Situation::Filled && kind.kind == Kind::File)
        how.file_size_limit = 4096;
    if (kind.situation == Situation::Filled && on_input)
        how.file_size_limit = static_cast<long long>(input.size());
    const pid_t pid = launch(how);
    for (int fd : {how.in, how.out, how.err})
        if (fd >= 0 && fd != ends.program && fd != lines.read_end)
            close(fd);
    // A TCP reader that has gone answers the program's next bytes with a
    // reset, which a slow machine may deliver only after the program's last
    // write; the test keeps the program's end to see the reset come before
    // the input ends.
    const bool reset_comes =
        kind.kind == Kind::Tcp &&
        (kind.situation == Situation::LeavesMidway || kind.situation == Situation::LeavesUnread ||
         kind.situation == Situation::ResetsAfterAll);
    if (!reset_comes)
        ends.close_program();
    lines.close_read();

    const bool slowly = kind.situation == Situation::NonBlocking;
    const size_t copies = kind.fd == 3 ? 2 : 1;
    std::string got;       // what the test's end read
    bool end_came = false; // and whether it read to the end
    switch (kind.situation) {
    case Situation::LeavesMidway:
    case Situation::LeavesAfterAll:
    case Situation::ResetsAfterAll: {
        const std::string first = kind.situation == Situation::LeavesMidway ? "first\n" : input;
        write_all(lines.write_end, first);
        got = read_some(ends.test, copies * first.size(), 5000);
        if (kind.situation == Situation::ResetsAfterAll) {
            const struct linger abort_on_close = {.l_onoff = 1, .l_linger = 0};
            ASSERT_EQ(setsockopt(ends.test, SOL_SOCKET, SO_LINGER, &abort_on_close,
                                 sizeof abort_on_close),
                      0);
        }
        ends.close_test();
        write_all(lines.write_end, input.substr(first.size()));
        if (reset_comes) {
            EXPECT_TRUE(reset_arrives(ends.program, 5000)) << "no reset came";
        }
        lines.close_write();
        break;
    }
    case Situation::LeavesUnread: {
        write_all(lines.write_end, input);
        struct pollfd ready = {ends.test, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 5000), 1) << "the line never reached the reader";
        ends.close_test();
        if (reset_comes) {
            EXPECT_TRUE(reset_arrives(ends.program, 5000)) << "no reset came";
        }
        lines.close_write();
        break;
    }
    case Situation::Filled:
    case Situation::FullAtTheEnd:
        if (ends.test >= 0) {
            const bool at_the_end = kind.situation == Situation::FullAtTheEnd;
            EXPECT_TRUE(held_up(pid, static_cast<off_t>(input.size()), 10000, at_the_end))
                << "the output never held the program up";
            got = read_to_end(ends.test, pid, &end_came);
        }
        break;
    default:
        if (on_input) {
            // Whole chunks are the longest records that a read takes whole.
            const size_t piece = kind.situation == Situation::LongRecord ? input.size()
                                 : slowly                                ? 5000
                                                                         : ChunkSize;
            if (ends.test >= 0)
                feed(kind.kind, ends.test, input, piece, slowly);
            // A terminal that closed would lose the lines not yet read.
            if (kind.kind != Kind::Terminal)
                ends.close_test();
        } else if (ends.test >= 0) {
            got = read_to_end(ends.test, pid, &end_came, slowly);
        }
        break;
    }
    EXPECT_EQ(wait_for(pid), kind.ended);
    // A reader that reads to the end sees it come, on a datagram socket too.
    if (!on_input && ends.test >= 0 && kind.ended == "exit 0") {
        EXPECT_TRUE(end_came) << "the reader's end never came";
    }

    // What each output holds: a file's content, or what the kind's reader got.
    auto holds = [&](int fd) {
        if (kind.fd != fd)
            return read_file(dir.path(fd == 1 ? "out" : "err"));
        if (kind.kind == Kind::File || kind.kind == Kind::Appended)
            return read_file(dir.path("kind"));
        return got;
    };
    if (kind.fd == 3) {
        EXPECT_BYTES(got, each_chunk_twice(input.substr(0, kind.out)));
        return;
    }
    const bool unseen = kind.kind == Kind::Null || kind.kind == Kind::Full ||
                        kind.kind == Kind::Closed || kind.kind == Kind::Listening ||
                        kind.kind == Kind::UnconnectedStream ||
                        kind.kind == Kind::UnconnectedSeqpacket ||
                        kind.kind == Kind::UnconnectedDatagram || kind.kind == Kind::KernelFile;
    for (int fd : {1, 2}) {
        if (kind.fd == fd && unseen)
            continue;
        const std::string earlier =
            kind.fd == fd && kind.kind == Kind::Appended ? previous_content : "";
        const std::string message = fd == 2 ? kind.message : "";
        EXPECT_BYTES(holds(fd), earlier + input.substr(0, fd == 1 ? kind.out : kind.err) + message)
            << "descriptor " << fd;
    }
}

// Standard input of the kinds that a parent can give beyond a stream of
// bytes: sockets shut down for reading, the kernel's event descriptors,
// descriptors that cannot be read, files whose stated size is wrong, and a
// pseudo-terminal whose other side has closed. Each gets what it reads
// first, then ends, with those bytes copied; or fails at once; or waits for
// more, as an input that has not ended does: asleep, never spinning.
struct OddInput {
    std::string name;
    // Makes the program's descriptor (and the test's end, kept open through
    // the run), and returns what the program copies; none for a socket shut
    // down for reading, of the type and protocol below.
    std::string (*make)(const TempDir &dir, Ends *ends) = nullptr;
    int socket_type = 0;
    int protocol = 0;
    bool nonblocking = false;
    std::string ended = "exit 0"; // "waits": asleep with its bytes copied, then ended
    std::string message;
    Script script = {};           // scripted calls, where the case needs them
    bool output_is_input = false; // standard output is the same descriptor
};

// The kernel's count, in its byte order. qemu-user on a machine of the other
// order swaps it only for the descriptors that its own process made, not for
// those that the program is given: there the copy is the count's 8 bytes
// either way round, alike on both outputs.
bool same_count(const std::string &copy, const std::string &count)
{
    return copy == count || copy == std::string(count.rbegin(), count.rend());
}

void PrintTo(const OddInput &odd, std::ostream *out)
{
    *out << odd.name;
}

const std::string waits = "waits";
const std::string one_line = "one\n";

// Two UDP sockets on the loopback, each connected to the other.
std::vector<int> udp_pair()
{
    std::vector<int> fds;
    sockaddr_in address[2] = {};
    socklen_t size = sizeof address[0];
    for (int i = 0; i < 2; ++i) {
        fds.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        address[i].sin_family = AF_INET;
        address[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fds[i], reinterpret_cast<sockaddr *>(&address[i]), size) != 0 ||
            getsockname(fds[i], reinterpret_cast<sockaddr *>(&address[i]), &size) != 0)
            return {};
    }
    for (int i = 0; i < 2; ++i)
        if (connect(fds[i], reinterpret_cast<sockaddr *>(&address[1 - i]), size) != 0)
            return {};
    return fds;
}

// A socket of type, a Unix socket pair or, for IPPROTO_UDP or IPPROTO_TCP,
// two on the loopback, whose program's end has a line to read and is then
// shut down for reading, as a parent does to wake its readers.
std::string shut_down_socket(int type, int protocol, const TempDir &dir, Ends *ends)
{
    if (protocol == IPPROTO_TCP) {
        make_ends(Kind::Tcp, true, dir, ends);
    } else if (protocol == IPPROTO_UDP) {
        std::vector<int> fds = udp_pair();
        EXPECT_EQ(fds.size(), 2u) << strerror(errno);
        if (fds.size() == 2) {
            ends->program = fds[0];
            ends->test = fds[1];
        }
    } else {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
        ends->program = pair[0];
        ends->test = pair[1];
    }
    write_all(ends->test, one_line);
    // Only once the line is there: a shut-down socket takes nothing more.
    int held = 0;
    for (int waited = 0; waited < 1000 * static_cast<int>(run_time_limit()) && held == 0;
         ++waited) {
        EXPECT_EQ(ioctl(ends->program, FIONREAD, &held), 0);
        if (held == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(shutdown(ends->program, SHUT_RD), 0) << strerror(errno);
    return one_line;
}

// A count of 8 bytes, as eventfd and timerfd give them.
std::string count_bytes(uint64_t count)
{
    return std::string(reinterpret_cast<const char *>(&count), sizeof count);
}

// A timer that expired once, long ago.
int expired_timer()
{
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const struct itimerspec once_long_ago = {.it_interval = {}, .it_value = {0, 1}};
    EXPECT_EQ(timerfd_settime(timer, TFD_TIMER_ABSTIME, &once_long_ago, nullptr), 0);
    return timer;
}

// What a file of the kernel's holds, however large it says it is.
std::string kernel_file(const char *path, Ends *ends)
{
    ends->program = open(path, O_RDONLY | O_CLOEXEC);
    EXPECT_GE(ends->program, 0) << path << ": " << strerror(errno);
    return read_file(path);
}

// The master side of a pseudo-terminal whose other side wrote a line and
// closed.
std::string widowed_terminal(const TempDir &, Ends *ends)
{
    int other = -1;
    EXPECT_EQ(openpty(&ends->program, &other, nullptr, nullptr, nullptr), 0);
    fcntl(ends->program, F_SETFD, FD_CLOEXEC);
    struct termios mode;
    EXPECT_EQ(tcgetattr(other, &mode), 0);
    cfmakeraw(&mode);
    EXPECT_EQ(tcsetattr(other, TCSANOW, &mode), 0);
    write_all(other, one_line);
    close(other);
    return one_line;
}

// The test's own folder, opened for reading.
std::string test_folder(const TempDir &dir, Ends *ends)
{
    ends->program = open(dir.path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return std::string();
}

// A counter that holds 5.
std::string eventfd_of_five(const TempDir &, Ends *ends)
{
    ends->program = eventfd(5, EFD_CLOEXEC);
    return count_bytes(5);
}

// Sockets of each type shut down for reading, blocking and not.
std::vector<OddInput> shut_down_sockets()
{
    struct Shut {
        const char *name;
        int type;
        int protocol;
    };
    std::vector<OddInput> rows;
    for (const Shut &socket :
         {Shut{"stream_socket", SOCK_STREAM, 0}, Shut{"seqpacket_socket", SOCK_SEQPACKET, 0},
          Shut{"datagram_socket", SOCK_DGRAM, 0}, Shut{"tcp", SOCK_STREAM, IPPROTO_TCP},
          Shut{"udp", SOCK_DGRAM, IPPROTO_UDP}})
        for (bool nonblocking : {false, true})
            rows.push_back({.name = std::string(socket.name) + "_shut_down" +
                                    (nonblocking ? "_nonblocking" : ""),
                            .socket_type = socket.type,
                            .protocol = socket.protocol,
                            .nonblocking = nonblocking});
    return rows;
}

using OddInputs = testing::TestWithParam<OddInput>;

std::vector<OddInput> odd_inputs()
{
    std::vector<OddInput> rows = shut_down_sockets();
    rows.insert(
        rows.end(),
        {// Event descriptors give their records of 8 or more bytes as they
         // come, and never end by themselves.
         OddInput{.name = "eventfd", .make = eventfd_of_five, .ended = waits},
         OddInput{.name = "eventfd_nonblocking",
                  .make = eventfd_of_five,
                  .nonblocking = true,
                  .ended = waits},
         OddInput{.name = "timerfd_expired_nonblocking",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          ends->program = expired_timer();
                          return count_bytes(1);
                      },
                  .nonblocking = true,
                  .ended = waits},
         OddInput{.name = "signalfd_nonblocking",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          sigset_t signals;
                          sigemptyset(&signals);
                          sigaddset(&signals, SIGUSR1);
                          ends->program = signalfd(-1, &signals, SFD_CLOEXEC);
                          return std::string();
                      },
                  .nonblocking = true,
                  .ended = waits},
         OddInput{.name = "inotify_nonblocking",
                  .make =
                      [](const TempDir &dir, Ends *ends) {
                          // A folder of its own, where nothing happens.
                          EXPECT_EQ(mkdir(dir.path("watched").c_str(), 0700), 0);
                          ends->program = inotify_init1(IN_CLOEXEC);
                          EXPECT_GE(inotify_add_watch(ends->program, dir.path("watched").c_str(),
                                                      IN_ALL_EVENTS),
                                    0);
                          return std::string();
                      },
                  .nonblocking = true,
                  .ended = waits},

         // Descriptors that cannot be read fail at once with the system's reason.
         OddInput{.name = "epoll",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          ends->program = epoll_create1(EPOLL_CLOEXEC);
                          return std::string();
                      },
                  .ended = "exit 1",
                  .message = failure_message(0, "Invalid argument")},
         OddInput{.name = "pidfd",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          ends->program = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
                          EXPECT_GE(ends->program, 0) << strerror(errno);
                          return std::string();
                      },
                  .ended = "exit 1",
                  .message = failure_message(0, "Invalid argument")},
         OddInput{.name = "directory",
                  .make = test_folder,
                  .ended = "exit 1",
                  .message = failure_message(0, "Is a directory")},
         // As with pipetap <. >&0: no file to refuse as its own output, and
         // the read says why.
         OddInput{.name = "directory_as_output_too",
                  .make = test_folder,
                  .ended = "exit 1",
                  .message = failure_message(0, "Is a directory"),
                  .output_is_input = true},
         OddInput{.name = "path_only",
                  .make =
                      [](const TempDir &dir, Ends *ends) {
                          write_file(dir.path("file"), one_line);
                          ends->program = open(dir.path("file").c_str(), O_PATH | O_CLOEXEC);
                          return std::string();
                      },
                  .ended = "exit 1",
                  .message = failure_message(0, "Bad file descriptor")},
         OddInput{.name = "file_open_for_writing_only",
                  .make =
                      [](const TempDir &dir, Ends *ends) {
                          write_file(dir.path("file"), one_line);
                          ends->program = open_output(dir.path("file"));
                          return std::string();
                      },
                  .ended = "exit 1",
                  .message = failure_message(0, "Bad file descriptor")},

         // Files read to their end, whatever size they state: a memfd, a file
         // of /proc that says 0 bytes and one of /sys that says 4096.
         OddInput{.name = "memfd",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          ends->program = memfd_create("input", MFD_CLOEXEC);
                          write_all(ends->program, one_line);
                          EXPECT_EQ(lseek(ends->program, 0, SEEK_SET), 0);
                          return one_line;
                      }},
         OddInput{.name = "proc_file",
                  .make = [](const TempDir &,
                             Ends *ends) { return kernel_file("/proc/version", ends); }},
         OddInput{.name = "sys_file",
                  .make =
                      [](const TempDir &, Ends *ends) {
                          return kernel_file("/sys/devices/system/cpu/online", ends);
                      }},

         // Once its other side has closed, a pseudo-terminal's master side
         // gives what is left, then EIO: that is its end.
         OddInput{.name = "terminal_master_widowed", .make = widowed_terminal},
         // Past the end, a read that fails otherwise is still a failure.
         OddInput{.name = "terminal_master_widowed_then_EPERM",
                  .make = widowed_terminal,
                  .ended = "exit 1",
                  .message = failure_message(0, "Operation not permitted"),
                  .script = {.read0 = "- - EPERM"}},
         OddInput{.name = "terminal_master_widowed_then_EBADF",
                  .make = widowed_terminal,
                  .ended = "exit 1",
                  .message = failure_message(0, "Bad file descriptor"),
                  .script = {.read0 = "- - EBADF"}},
         // Where whether the other side has gone cannot be asked (poll
         // fails, as under an open-files limit of 0), its EIO may be a
         // failure: the run fails, with everything copied.
         OddInput{.name = "terminal_master_widowed_unasked",
                  .make = widowed_terminal,
                  .ended = "exit 1",
                  .message = failure_message(0, "Input/output error"),
                  .script = {.poll = "EINVAL"}},
         OddInput{.name = "terminal_master_widowed_nonblocking",
                  .make = widowed_terminal,
                  .nonblocking = true}});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, OddInputs, testing::ValuesIn(odd_inputs()),
                         case_name<OddInput>);

TEST_P(OddInputs, EndFailOrWaitAsleep)
{
    const OddInput &odd = GetParam();
    TempDir dir;
    Ends ends;
    const std::string copied = odd.make != nullptr
                                   ? odd.make(dir, &ends)
                                   : shut_down_socket(odd.socket_type, odd.protocol, dir, &ends);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(ends.program, 0) << strerror(errno);
    if (odd.nonblocking) {
        ASSERT_NO_FATAL_FAILURE(set_flag(ends.program, O_NONBLOCK, true));
    }
    Launch how;
    how.in = ends.program;
    how.out = odd.output_is_input ? ends.program : open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    if (!odd.script.read0.empty() || !odd.script.poll.empty()) {
        SKIP_UNLESS_RECORDED();
        record_calls(&how, dir.path("log"), odd.script);
    }
    pid_t pid = launch(how);
    if (!odd.output_is_input)
        close(how.out);
    close(how.err);
    ends.close_program();

    if (odd.ended == waits) {
        // Copied what it had, then asleep, waiting for more: a spin would
        // keep it running.
        const pid_t program = pid; // run untraced: its calls are not recorded
        bool asleep = false;
        for (int waited = 0; waited < 1000 * static_cast<int>(run_time_limit()) && !asleep;
             ++waited) {
            asleep = file_size(dir.path("err")) == static_cast<off_t>(copied.size()) &&
                     reaches_state(program, "S", 0);
            if (!asleep)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(asleep) << "never asleep with its bytes copied";
        kill(program, SIGTERM);
        EXPECT_EQ(wait_for(pid), "signal " + std::to_string(SIGTERM));
    } else {
        EXPECT_EQ(wait_for(pid), odd.ended);
    }
    const std::string out = odd.output_is_input ? copied : read_file(dir.path("out"));
    if (odd.ended == waits && copied.size() == sizeof(uint64_t)) {
        EXPECT_TRUE(same_count(out, copied)) << "not the count: " << testing::PrintToString(out);
        EXPECT_BYTES(read_file(dir.path("err")), out);
        return;
    }
    EXPECT_BYTES(out, copied);
    EXPECT_BYTES(read_file(dir.path("err")), copied + odd.message);
}

// The message of a failed zero-byte write at the end of empty input reaches
// a standard error that is a Unix socket whole, as any message does.
TEST(Descriptors, MessageAfterAFailedEndReachesASocket)
{
    TempDir dir;
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(make_ends(Kind::StreamSocket, false, dir, &ends));
    Launch how;
    how.in = open_input("/dev/null");
    how.out = open_output("/dev/full");
    how.err = ends.program;
    pid_t pid = launch_and_close(how);
    ends.program = -1;
    EXPECT_EQ(wait_for(pid), "exit 1");
    bool end_came = false;
    EXPECT_BYTES(read_to_end(ends.test, pid, &end_came),
                 failure_message(1, "No space left on device"));
}

// Whether command runs to its end with status 0.
bool runs(std::vector<std::string> command)
{
    Launch how;
    how.command = {command.front()};
    how.args.assign(command.begin() + 1, command.end());
    how.out = open_output("/dev/null");
    how.err = open_output("/dev/null");
    return wait_for(launch_and_close(how)) == "exit 0";
}

// Makes an ext4 file system of 8 MiB in dir, on a loop device (of 512-byte
// sectors), mounted where no other process sees it, and returns what open_there
// opened in its folder. Empty, with the reason in *skipped, where that
// cannot be done here: it needs mkfs.ext4, root and a loop device.
std::vector<int> on_ext4(const TempDir &dir, std::string *skipped,
                         const std::function<std::vector<int>(const std::string &)> &open_there)
{
    const std::string image = dir.path("image");
    const std::string folder = dir.path("mounted");
    int made = open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0 || ftruncate(made, 8 << 20) != 0 || close(made) != 0 ||
        mkdir(folder.c_str(), 0700) != 0) {
        *skipped = std::string("the image could not be made: ") + strerror(errno);
        return {};
    }
    if (access("/sbin/mkfs.ext4", X_OK) != 0 || !runs({"/sbin/mkfs.ext4", "-q", "-F", image})) {
        *skipped = "no mkfs.ext4 here";
        return {};
    }
    std::vector<int> fds = open_in_own_mounts([&] {
        if (!runs({"/bin/mount", "-o", "loop", image, folder}))
            return std::vector<int>{};
        return open_there(folder);
    });
    if (fds.empty())
        *skipped = "no file system image can be mounted here (that needs root and a loop device)";
    return fds;
}

// A file system that fails after taking every byte and before the input
// ends, as ext4 does when its device fails (here shut down on purpose): the
// zero-byte write at the end is refused, the file system says that the bytes
// are not safe, and the run fails, with the refusal's reason. Where the
// refusal is scripted, its reason differs from the file system's.
struct FailedFileSystem {
    std::string name;
    Script script;
    std::string reason;
};

void PrintTo(const FailedFileSystem &failed, std::ostream *out)
{
    *out << failed.name;
}

using FileSystems = testing::TestWithParam<FailedFileSystem>;

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FileSystems,
    testing::Values(FailedFileSystem{.name = "refusing_the_end", .reason = "Input/output error"},
                    FailedFileSystem{.name = "refusing_the_end_for_another_reason",
                                     .script = {.write1 = "- ENOSPC"},
                                     .reason = "No space left on device"}),
    case_name<FailedFileSystem>);

TEST_P(FileSystems, OneThatFailsBeforeTheEndFailsTheRun)
{
    const FailedFileSystem &failed = GetParam();
    if (!failed.script.write1.empty()) {
        SKIP_UNLESS_RECORDED();
    }
    TempDir dir;
    std::string skipped;
    std::vector<int> fds = on_ext4(dir, &skipped, [](const std::string &folder) {
        return std::vector<int>{
            open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
            open((folder + "/out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};
    });
    if (fds.size() != 2)
        GTEST_SKIP() << skipped;
    Pipe input;
    Launch how;
    how.in = input.read_end;
    how.out = fds[1];
    how.err = open_output(dir.path("err"));
    if (!failed.script.write1.empty())
        record_calls(&how, dir.path("log"), failed.script);
    pid_t pid = launch(how);
    input.close_read();
    close(how.err);

    write_all(input.write_end, "hello\n");
    // Once the file holds the line, the file system fails.
    struct stat out = {};
    for (int waited = 0; waited < 1000 * static_cast<int>(run_time_limit()) && out.st_size < 6;
         ++waited) {
        ASSERT_EQ(fstat(fds[1], &out), 0);
        if (out.st_size < 6)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(out.st_size, 6);
    const unsigned long shut_down = _IOR('X', 125, uint32_t); // EXT4_IOC_SHUTDOWN
    uint32_t without_flushing_the_log = 2;
    if (ioctl(fds[0], shut_down, &without_flushing_the_log) != 0) {
        input.close_write();
        wait_for(pid);
        for (int fd : fds)
            close(fd);
        GTEST_SKIP() << "the file system cannot be shut down here: " << strerror(errno);
    }
    input.close_write();

    EXPECT_EQ(wait_for(pid), "exit 1");
    EXPECT_BYTES(read_file(dir.path("err")), "hello\n" + failure_message(1, failed.reason));
    for (int fd : fds)
        close(fd);
}

// A file opened for direct I/O (O_DIRECT) on a file system that demands it,
// whose reads and writes take only a buffer aligned to its sector: as input,
// copied whole; as the output of whole chunks, written whole; as the output
// of a piece that is not a whole number of sectors, refused as it refuses
// any program.
struct DirectFile {
    std::string name;
    bool input;  // the file is standard input; else standard output
    size_t size; // of the input
    std::string ended = "exit 0";
    std::string message; // what standard error gets after the data
};

void PrintTo(const DirectFile &direct, std::ostream *out)
{
    *out << direct.name;
}

using DirectIo = testing::TestWithParam<DirectFile>;

INSTANTIATE_TEST_SUITE_P(
    FileSystems, DirectIo,
    testing::Values(DirectFile{.name = "input", .input = true, .size = 3 * ChunkSize + 3392},
                    DirectFile{
                        .name = "output_of_whole_chunks", .input = false, .size = 3 * ChunkSize},
                    DirectFile{.name = "output_of_a_part_of_a_sector",
                               .input = false,
                               .size = 1000,
                               .ended = "exit 1",
                               .message = failure_message(1, "Invalid argument")}),
    case_name<DirectFile>);

TEST_P(DirectIo, TakesTheOneBuffer)
{
    const DirectFile &direct = GetParam();
    TempDir dir;
    const std::string input = every_byte(direct.size, 3);
    std::string skipped;
    std::vector<int> fds = on_ext4(dir, &skipped, [&](const std::string &folder) {
        const std::string file = folder + "/direct";
        if (direct.input)
            write_file(file, input);
        const int flags = direct.input ? O_RDONLY : O_WRONLY | O_CREAT;
        return std::vector<int>{open(file.c_str(), flags | O_DIRECT | O_CLOEXEC, 0600),
                                open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    });
    if (fds.size() != 2)
        GTEST_SKIP() << skipped;
    ASSERT_GE(fds[0], 0) << "no direct I/O here";
    write_file(dir.path("in"), input);
    Launch how;
    how.in = direct.input ? fds[0] : open_input(dir.path("in"));
    how.out = direct.input ? open_output(dir.path("out")) : fds[0];
    how.err = open_output(dir.path("err"));
    EXPECT_EQ(wait_for(launch_and_close(how)), direct.ended);
    const std::string copied = drain(fds[1]);
    close(fds[1]);
    const std::string expected = direct.ended == "exit 0" ? input : "";
    EXPECT_BYTES(direct.input ? read_file(dir.path("out")) : copied, expected);
    EXPECT_BYTES(read_file(dir.path("err")), expected + direct.message);
}

// Over TCP, a refusal of the zero-byte write at the end after every byte was
// taken fails the run even where it is EPIPE, which a Unix-domain socket
// gives for a reader that closed it having read everything: over TCP it is
// a reset that came after the reader had closed its side. Scripted, as the
// kernel gives it only where the reader left bytes unread.
TEST(Descriptors, TcpRefusingTheEndWithEPIPEFailsTheRun)
{
    SKIP_UNLESS_RECORDED();
    TempDir dir;
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(make_ends(Kind::Tcp, false, dir, &ends));
    write_file(dir.path("in"), "hello\n");
    Launch how;
    how.in = open_input(dir.path("in"));
    how.out = ends.program;
    how.err = open_output(dir.path("err"));
    record_calls(&how, dir.path("log"), {.write1 = "- EPIPE"});
    pid_t pid = launch(how);
    close(how.in);
    close(how.err);
    ends.close_program();
    bool end_came = false;
    EXPECT_BYTES(read_to_end(ends.test, pid, &end_came), "hello\n");
    EXPECT_EQ(wait_for(pid), "exit 1");
    EXPECT_BYTES(read_file(dir.path("err")), "hello\n" + failure_message(1, "Broken pipe"));
}

// Sockets of datagrams that take each datagram of a run and refuse the empty
// one at its end for its emptiness, or for a reader that has gone: that
// refusal says nothing of the datagrams before it, and the run succeeds. Each
// is made in a network namespace of its own.
struct DatagramOutput {
    std::string name;
    // Returns the program's socket and the test's, which sees what arrives.
    std::vector<int> (*make)();
    std::string input;  // one datagram, as the socket takes it
    bool both = false;  // both outputs on the socket; else standard error is a file
    size_t arrives = 0; // how many bytes the test's socket gets, at least
};

void PrintTo(const DatagramOutput &output, std::ostream *out)
{
    *out << output.name;
}

// A connected ICMP echo socket, the kind that ping uses without privilege;
// its replies come back to it.
std::vector<int> icmp_echo()
{
    const char *groups = "/proc/sys/net/ipv4/ping_group_range";
    int range = open(groups, O_WRONLY | O_CLOEXEC);
    if (range < 0 || write(range, "0 0", 3) != 3)
        return {};
    close(range);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return {};
    return {fd, dup(fd)};
}

// A packet socket bound to the loopback, and another that sees its frames.
std::vector<int> packet_on_loopback()
{
    std::vector<int> fds;
    for (int i = 0; i < 2; ++i) {
        fds.push_back(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(0x88b5)));
        sockaddr_ll address = {};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(0x88b5); // for local experiments
        address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (fds[i] < 0 || bind(fds[i], reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return {};
    }
    return fds;
}

// A route netlink socket; the kernel answers nothing to what the test sends.
std::vector<int> route_netlink()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return {};
    return {fd};
}

std::string echo_request()
{
    const char request[] = "\x08\0\0\0\x12\x34\0\x01hello\n"; // type 8, id 0x1234, sequence 1
    return std::string(request, sizeof request - 1);
}

std::string ethernet_frame()
{
    // To and from no address, of the experimental type, with a line.
    return std::string(12, '\0') + "\x88\xb5" + "a frame of pipetap's\n";
}

std::string netlink_done()
{
    const struct nlmsghdr done = {.nlmsg_len = NLMSG_LENGTH(0),
                                  .nlmsg_type = NLMSG_DONE,
                                  .nlmsg_flags = 0,
                                  .nlmsg_seq = 1,
                                  .nlmsg_pid = 0};
    return std::string(reinterpret_cast<const char *>(&done), sizeof done);
}

using DatagramOutputs = testing::TestWithParam<DatagramOutput>;

INSTANTIATE_TEST_SUITE_P(Descriptors, DatagramOutputs,
                         testing::Values(DatagramOutput{.name = "icmp_echo",
                                                        .make = icmp_echo,
                                                        .input = echo_request(),
                                                        .arrives = echo_request().size()},
                                         DatagramOutput{.name = "packet_socket_on_loopback",
                                                        .make = packet_on_loopback,
                                                        .input = ethernet_frame(),
                                                        .arrives = ethernet_frame().size()},
                                         DatagramOutput{.name = "route_netlink",
                                                        .make = route_netlink,
                                                        .input = netlink_done()},
                                         // Standard output's empty datagram finds the reader gone,
                                         // and the port unreachable refuses standard error's.
                                         DatagramOutput{.name = "both_udp_reader_leaves_after_all",
                                                        .make = udp_pair,
                                                        .input = "hello\n",
                                                        .both = true,
                                                        .arrives = 12}),
                         case_name<DatagramOutput>);

TEST_P(DatagramOutputs, RefuseTheEmptyOneAndLoseNothing)
{
    const DatagramOutput &output = GetParam();
    std::vector<int> fds = open_in_own_mounts(output.make, true);
    if (fds.empty())
        GTEST_SKIP() << "no network namespace of its own, or no such socket in it, here";
    TempDir dir;
    Pipe input;
    Launch how;
    how.in = input.read_end;
    how.out = fds[0];
    how.err = output.both ? fds[0] : open_output(dir.path("err"));
    pid_t pid = launch(how);
    input.close_read();
    if (!output.both)
        close(how.err);
    close(fds[0]);

    write_all(input.write_end, output.input);
    std::string got;
    if (fds.size() > 1) {
        got = read_some(fds[1], output.arrives, 5000);
        EXPECT_GE(got.size(), output.arrives) << "what the program sent never arrived";
        if (output.both)
            close(fds[1]);
    }
    input.close_write();
    EXPECT_EQ(wait_for(pid), "exit 0");
    if (!output.both) {
        EXPECT_BYTES(read_file(dir.path("err")), output.input);
    }
    if (fds.size() > 1 && !output.both)
        close(fds[1]);
}

// Sockets whose error queue holds a message, which only MSG_ERRQUEUE reads,
// so that poll calls them ready for ever: a zero-copy send's completion, or a
// transmit timestamp. The program waits on them with a pause between its
// waits, never spinning, and copies what comes later whole. A timer slack
// that the parent set, which exec keeps (systemd's TimerSlackNSec=), would
// stretch each pause by up to as much: the program's pauses take the
// kernel's default of 50 us instead.
struct ErrorQueue {
    std::string name;
    int fd; // 0 or 1: where the socket is
    // Makes the program's socket, its error queue filled, and the test's end.
    void (*make)(Ends *ends);
};

void PrintTo(const ErrorQueue &queue, std::ostream *out)
{
    *out << queue.name;
}

// A TCP socket whose zero-copy send waits on its error queue to be reported.
void tcp_zero_copy(Ends *ends)
{
    make_ends(Kind::Tcp, true, TempDir(), ends);
    int on = 1;
    if (setsockopt(ends->program, SOL_SOCKET, SO_ZEROCOPY, &on, sizeof on) != 0)
        GTEST_SKIP() << "no zero-copy sends here: " << strerror(errno);
    ASSERT_EQ(send(ends->program, "request\n", 8, MSG_ZEROCOPY), 8) << strerror(errno);
    EXPECT_EQ(read_some(ends->test, 8, 5000), "request\n");
}

// Transmit timestamps in software, each reported on the error queue.
void stamp_what_is_sent(int fd)
{
    const int stamps =
        SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &stamps, sizeof stamps) != 0)
        GTEST_SKIP() << "no transmit timestamps here: " << strerror(errno);
}

// A UDP socket that sent a datagram with its timestamp asked for.
void udp_stamped(Ends *ends)
{
    std::vector<int> fds = udp_pair();
    ASSERT_EQ(fds.size(), 2u);
    ends->program = fds[0];
    ends->test = fds[1];
    ASSERT_NO_FATAL_FAILURE(stamp_what_is_sent(ends->program));
    if (testing::Test::IsSkipped())
        return;
    ASSERT_EQ(send(ends->program, "request\n", 8, 0), 8);
    EXPECT_EQ(read_some(ends->test, 8, 5000), "request\n");
}

// A TCP socket that stamps what the program sends through it.
void tcp_stamped(Ends *ends)
{
    make_ends(Kind::Tcp, false, TempDir(), ends);
    ASSERT_NO_FATAL_FAILURE(stamp_what_is_sent(ends->program));
}

using ErrorQueues = testing::TestWithParam<ErrorQueue>;

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ErrorQueues,
    testing::Values(ErrorQueue{.name = "tcp_zero_copy_input", .fd = 0, .make = tcp_zero_copy},
                    ErrorQueue{.name = "udp_stamped_input", .fd = 0, .make = udp_stamped},
                    ErrorQueue{.name = "tcp_stamped_output_full", .fd = 1, .make = tcp_stamped}),
    case_name<ErrorQueue>);

TEST_P(ErrorQueues, WaitWithPausesAndLoseNothing)
{
    const ErrorQueue &queue = GetParam();
    TempDir dir;
    Ends ends;
    ASSERT_NO_FATAL_FAILURE(queue.make(&ends));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(set_flag(ends.program, O_NONBLOCK, true));
    // The case's premise, where the socket has sent before the run: its
    // error queue holds a message, which a zero-copy send's completion may
    // join only once the peer's acknowledgement is in, so it is waited for.
    // An emulator that takes the option and keeps no queue (qemu-user,
    // where the calls cannot be recorded either) leaves nothing to show.
    struct pollfd ready = {ends.program, 0, 0};
    const int premise_wait =
        recorder() == Recorder::None ? 0 : 1000 * static_cast<int>(run_time_limit());
    if (queue.fd == 0 && (poll(&ready, 1, premise_wait) != 1 || (ready.revents & POLLERR) == 0))
        GTEST_SKIP() << "the error queue holds nothing here";
    const std::string input = queue.fd == 0 ? "later\n" : every_byte(8 << 20, 7);
    if (queue.fd == 1)
        write_file(dir.path("in"), input);
    Launch how;
    how.in = queue.fd == 0 ? ends.program : open_input(dir.path("in"));
    how.out = queue.fd == 1 ? ends.program : open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    how.timer_slack_ns = 1000000000;
    record_calls(&how, dir.path("log"));
    pid_t pid = launch(how);
    for (int fd : {how.in, how.out, how.err})
        if (fd != ends.program)
            close(fd);

    // It pauses between its waits: one that spins never does, and is
    // stopped by its call log's size or its processor time.
    if (recorder() != Recorder::None) {
        bool paused = false;
        for (int waited = 0;
             waited < 1000 * static_cast<int>(run_time_limit()) && !paused && !has_ended(pid);
             ++waited) {
            if (access(dir.path("log").c_str(), F_OK) == 0) {
                const std::vector<std::string> calls = read_lines(dir.path("log"));
                paused = std::find(calls.begin(), calls.end(), pause_call) != calls.end();
            }
            if (!paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(paused) << "never paused between its waits";
        // Another process's slack shows only to one that may set it.
        std::ifstream slack("/proc/" + std::to_string(program_pid(pid)) + "/timerslack_ns");
        long long slack_ns = -1;
        if (paused && slack >> slack_ns) {
            EXPECT_LE(slack_ns, 50000) << "the pauses keep the parent's timer slack";
        }
    }
    // The output's premise, once the program has sent through it (a wait
    // here, where the calls are not recorded).
    ready.revents = 0;
    EXPECT_EQ(poll(&ready, 1, 1000 * static_cast<int>(run_time_limit())), 1);
    EXPECT_NE(ready.revents & POLLERR, 0) << "the error queue holds nothing";
    ends.close_program();
    std::string got;
    if (queue.fd == 0) {
        write_all(ends.test, input);
        if (queue.make == udp_stamped) {
            ASSERT_EQ(send(ends.test, "", 0, 0), 0); // the end of a datagram input
        }
        ends.close_test();
    } else {
        bool end_came = false;
        got = read_to_end(ends.test, pid, &end_came);
    }
    EXPECT_EQ(wait_for(pid), "exit 0");
    EXPECT_BYTES(queue.fd == 1 ? got : read_file(dir.path("out")), input);
    EXPECT_BYTES(read_file(dir.path("err")), input);
}

} // namespace

// doc/descriptors.md and the tables agree both ways: each row of the tables
// of kinds (every case of the suites Descriptors, FileSystems and System,
// here and in system_test.cpp) is named in an entry of the page, each row
// that an entry names is a case of the suite, and each entry names one. An
// entry is a line that starts "- **"; its rows, after "Rows:", are
// `Table/row` (a parameterised case: its table, and its row's name) or
// `Suite.Test`.
TEST(Documents, DescriptorsPageAndTablesAgreeBothWays)
{
    std::set<std::string> rows;
    const testing::UnitTest &suite = *testing::UnitTest::GetInstance();
    for (int i = 0; i < suite.total_test_suite_count(); ++i) {
        const testing::TestSuite &table = *suite.GetTestSuite(i);
        const std::string name = table.name();
        const std::string family = name.substr(0, name.find('/'));
        if (family != "Descriptors" && family != "FileSystems" && family != "System")
            continue;
        for (int j = 0; j < table.total_test_count(); ++j) {
            const std::string test = table.GetTestInfo(j)->name();
            rows.insert(table.GetTestInfo(j)->value_param() == nullptr
                            ? name + "." + test
                            : name.substr(name.find('/') + 1) + test.substr(test.find('/')));
        }
    }

    std::set<std::string> named;
    std::istringstream page(descriptors_page);
    std::string entry;       // the entry being read
    bool entry_rows = false; // and whether it has named a row
    auto entry_done = [&] {
        EXPECT_TRUE(entry.empty() || entry_rows) << "an entry without rows: " << entry;
    };
    bool in_rows = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind("- **", 0) == 0 || line.rfind("#", 0) == 0) {
            entry_done();
            entry = line.rfind("- **", 0) == 0 ? line.substr(4, line.find("**", 4) - 4) : "";
            entry_rows = false;
            in_rows = false;
        }
        in_rows = in_rows || line.find("Rows: ") != std::string::npos;
        if (!in_rows || entry.empty())
            continue;
        for (size_t at = line.find('`'), end = 0;
             at != std::string::npos && (end = line.find('`', at + 1)) != std::string::npos;
             at = line.find('`', end + 1)) {
            named.insert(line.substr(at + 1, end - at - 1));
            entry_rows = true;
        }
    }
    entry_done();
    EXPECT_FALSE(rows.empty());
    for (const std::string &row : rows)
        EXPECT_TRUE(named.contains(row)) << "a row in no entry of doc/descriptors.md: " << row;
    for (const std::string &row : named)
        EXPECT_TRUE(rows.contains(row)) << "doc/descriptors.md names no row of the tables: " << row;
}
