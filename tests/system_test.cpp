// Real descriptors in real conditions: non-blocking pipes, pipe widening,
// the input file as an output, and a terminal. Every kind of descriptor in
// each situation is descriptor_test.cpp's.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace
{

// Pipe sizes in bytes, as F_SETPIPE_SZ takes them.
const int chunk = static_cast<int>(ChunkSize);

void set_nonblocking(int fd)
{
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

// A non-blocking pipe on one side, served only while the program waits: the
// program meets real EAGAIN and short writes, waits in poll, and loses
// nothing.
struct SlowCase {
    std::string name;
    int fd;
};

void PrintTo(const SlowCase &slow, std::ostream *out)
{
    *out << slow.name;
}

// The bytes that pipe end fd holds; -1 where it cannot tell.
int pipe_holds(int fd)
{
    int held = -1;
    ioctl(fd, FIONREAD, &held);
    return held;
}

// Waits until the call log at path shows more than seen reads or writes on
// fd that found the pipe empty or full ("read 0 65536 = -1 EAGAIN"), so that
// the program is waiting on it, and returns how many it shows; or until the
// program closes fd or its run ends, when the rest of the copy needs no wait.
// A bound on the clock only keeps a broken program from holding the test up.
size_t await_eagain(const std::string &path, int fd, size_t seen, pid_t pid)
{
    const std::string call = (fd == 0 ? "read " : "write ") + std::to_string(fd) + " ";
    const std::string closed = "close " + std::to_string(fd) + " ";
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(run_time_limit());
    for (;;) {
        // The log is made at the program's first recorded call.
        std::vector<std::string> calls;
        if (access(path.c_str(), F_OK) == 0)
            calls = read_lines(path);
        size_t count = 0;
        bool ended = has_ended(pid);
        for (const std::string &line : calls) {
            count += line.starts_with(call) && line.ends_with(" = -1 EAGAIN") ? 1 : 0;
            ended = ended || line.starts_with(closed);
        }
        if (count > seen)
            return count;
        if (ended || std::chrono::steady_clock::now() > bound)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

using NonBlocking = testing::TestWithParam<SlowCase>;

INSTANTIATE_TEST_SUITE_P(System, NonBlocking,
                         testing::Values(SlowCase{.name = "descriptor0", .fd = 0},
                                         SlowCase{.name = "descriptor1", .fd = 1},
                                         SlowCase{.name = "descriptor2", .fd = 2}),
                         case_name<SlowCase>);

TEST_P(NonBlocking, SlowPipeLosesNothing)
{
    const int slow = GetParam().fd;
    std::string input = every_byte(1 << 20, 11);
    TempDir dir;
    write_file(dir.path("in"), input);
    Pipe pipe;
    // The default of most kernels; with 64 KiB memory pages a pipe holds
    // 1 MiB by default, the whole input, and nothing would wait.
    ASSERT_EQ(fcntl(pipe.write_end, F_SETPIPE_SZ, chunk), chunk);
    Launch how;
    how.in = open_input(dir.path("in"));
    how.out = open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    int *fds[3] = {&how.in, &how.out, &how.err};
    close(*fds[slow]);
    *fds[slow] = slow == 0 ? pipe.read_end : pipe.write_end;
    set_nonblocking(*fds[slow]);
    const std::string log = dir.path("log");
    record_calls(&how, log);
    pid_t pid = launch(how);
    for (int *fd : fds)
        if (*fd != pipe.read_end && *fd != pipe.write_end)
            close(*fd);

    // The pipe is served only once the call log shows that the program found
    // it empty or full, however fast or slowly the program runs; where its
    // calls are not recorded, it is served at once.
    const bool recorded = recorder() != Recorder::None;
    size_t seen = 0;
    std::string through_pipe;
    if (slow == 0) {
        pipe.close_read();
        for (size_t done = 0; done < input.size(); done += 20000) {
            if (recorded)
                seen = await_eagain(log, 0, seen, pid);
            write_all(pipe.write_end, input.substr(done, 20000));
        }
        pipe.close_write();
    } else {
        pipe.close_write();
        static char block[ChunkSize];
        for (ssize_t got = 1; got != 0;) {
            size_t before = seen;
            if (recorded)
                seen = await_eagain(log, slow, seen, pid);
            // A chunk's room once the program waits; all that is left once it
            // needs no more waits.
            do {
                got = read(pipe.read_end, block, sizeof block);
                ASSERT_GE(got, 0) << strerror(errno);
                through_pipe.append(block, static_cast<size_t>(got));
            } while (got != 0 && (!recorded || seen == before));
        }
    }

    EXPECT_EQ(wait_for(pid), "exit 0");
    // The output on the slow pipe is what came through it; the others are files.
    for (int fd : {1, 2}) {
        std::string copy = fd == slow ? through_pipe : read_file(dir.path(fd == 1 ? "out" : "err"));
        EXPECT_BYTES(copy, input) << "descriptor " << fd << "'s copy differs";
    }
    SKIP_UNLESS_RECORDED();
    std::vector<std::string> calls = read_lines(log);
    EXPECT_EQ(check_calls(calls), "");
    size_t waits = 0;
    for (const std::string &call : calls) {
        if (call.rfind("poll ", 0) != 0)
            continue;
        ++waits;
        // A poll without a timeout returns once the descriptor is ready, not
        // at once to be made again in a busy loop.
        EXPECT_TRUE(call.ends_with(" = 1")) << call;
    }
    EXPECT_GT(waits, 0U) << "the slow pipe never made the program wait";
}

// An output pipe with room for less than four chunks is widened to four, so
// the program and its reader can run at once; a wider one and the input are
// left as they are.
struct WidenCase {
    std::string name;
    int out_before;
    int err_before;
    int out_after;
    int err_after;
};

using Widening = testing::TestWithParam<WidenCase>;

INSTANTIATE_TEST_SUITE_P(System, Widening,
                         testing::Values(WidenCase{.name = "out_4096_err_65536",
                                                   .out_before = 4096,
                                                   .err_before = chunk,
                                                   .out_after = 4 * chunk,
                                                   .err_after = 4 * chunk},
                                         WidenCase{.name = "out_131072_err_524288",
                                                   .out_before = 2 * chunk,
                                                   .err_before = 8 * chunk,
                                                   .out_after = 4 * chunk,
                                                   .err_after = 8 * chunk}),
                         case_name<WidenCase>);

TEST_P(Widening, OutputPipesAreWidenedNeverNarrowed)
{
    Pipe in, out, err;
    ASSERT_EQ(fcntl(in.write_end, F_SETPIPE_SZ, chunk), chunk);
    // With 64 KiB memory pages, a pipe of 4096 bytes becomes one of a page.
    ASSERT_GE(fcntl(out.write_end, F_SETPIPE_SZ, GetParam().out_before), GetParam().out_before);
    ASSERT_EQ(fcntl(err.write_end, F_SETPIPE_SZ, GetParam().err_before), GetParam().err_before);
    Launch how;
    how.in = in.read_end;
    how.out = out.write_end;
    how.err = err.write_end;
    pid_t pid = launch(how);
    in.close_write();
    EXPECT_EQ(wait_for(pid), "exit 0");
    EXPECT_EQ(fcntl(in.read_end, F_GETPIPE_SZ), chunk);
    EXPECT_EQ(fcntl(out.read_end, F_GETPIPE_SZ), GetParam().out_after);
    EXPECT_EQ(fcntl(err.read_end, F_GETPIPE_SZ), GetParam().err_after);
}

// A parent that reads standard output to its end before it reads standard
// error. Standard output ends only once everything has gone to standard
// error, so the parent waits for ever once the input is larger than the
// standard-error pipe holds. A pipe holds pages, not bytes: whole chunks fill
// it, 256 KiB once widened or the larger default of some kernels, but each
// write of just over half a page takes a page of its own, and then it holds
// little more than half as much; a pipe in packet mode (O_DIRECT) takes a
// page for each write, even of 1 byte. Standard output stops receiving one
// read past that figure.
struct ParentCase {
    std::string name;
    bool in_pieces;         // the input comes in pieces of just over half a page, not whole chunks
    size_t past_the_figure; // the input's bytes beyond the figure
    bool finishes;
    size_t out_when_held = 0; // bytes beyond the figure that standard output then got
    bool packets = false;     // standard error's pipe is in packet mode, the input in single bytes
};

void PrintTo(const ParentCase &parent, std::ostream *out)
{
    *out << parent.name;
}

using ParentReadsStandardOutputFirst = testing::TestWithParam<ParentCase>;

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
const size_t piece = page / 2 + 1;

INSTANTIATE_TEST_SUITE_P(System, ParentReadsStandardOutputFirst,
                         testing::Values(ParentCase{.name = "input_of_the_figure",
                                                    .in_pieces = false,
                                                    .past_the_figure = 0,
                                                    .finishes = true},
                                         ParentCase{.name = "one_byte_more",
                                                    .in_pieces = false,
                                                    .past_the_figure = 1,
                                                    .finishes = false,
                                                    .out_when_held = 1},
                                         ParentCase{.name = "three_chunks_more",
                                                    .in_pieces = false,
                                                    .past_the_figure = 3 * ChunkSize,
                                                    .finishes = false,
                                                    .out_when_held = ChunkSize},
                                         ParentCase{.name = "pieces_of_the_figure",
                                                    .in_pieces = true,
                                                    .past_the_figure = 0,
                                                    .finishes = true},
                                         ParentCase{.name = "one_piece_more",
                                                    .in_pieces = true,
                                                    .past_the_figure = piece,
                                                    .finishes = false,
                                                    .out_when_held = piece},
                                         ParentCase{.name = "packets_of_the_figure",
                                                    .in_pieces = true,
                                                    .past_the_figure = 0,
                                                    .finishes = true,
                                                    .packets = true},
                                         ParentCase{.name = "one_packet_more",
                                                    .in_pieces = true,
                                                    .past_the_figure = 1,
                                                    .finishes = false,
                                                    .out_when_held = 1,
                                                    .packets = true}),
                         case_name<ParentCase>);

TEST_P(ParentReadsStandardOutputFirst, WaitsForEverPastTheStandardErrorPipe)
{
    Pipe in, out, err;
    if (GetParam().packets) {
        close(err.read_end);
        close(err.write_end);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_DIRECT), 0);
        err.read_end = ends[0];
        err.write_end = ends[1];
    }
    const size_t pipe_size =
        static_cast<size_t>(std::max(fcntl(err.write_end, F_GETPIPE_SZ), 4 * chunk));
    const size_t read_size = GetParam().packets ? 1 : GetParam().in_pieces ? piece : ChunkSize;
    const size_t figure = GetParam().in_pieces ? pipe_size / page * read_size : pipe_size;
    const std::string input = every_byte(figure + GetParam().past_the_figure);
    Launch how;
    how.in = in.read_end;
    how.out = out.write_end;
    how.err = err.write_end;
    const pid_t pid = launch(how);
    out.close_write();
    err.close_write();
    // Each piece is written once the program has read the one before, so
    // that every read takes one.
    std::thread feeder([&] {
        for (size_t done = 0; done < input.size(); done += read_size) {
            for (int waited = 0;
                 waited < 1000 * static_cast<int>(run_time_limit()) && pipe_holds(in.write_end) > 0;
                 ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            write_all(in.write_end, input.substr(done, read_size));
        }
        in.close_write();
    });

    // Standard output to its end, as the parent reads it, until it ends or
    // the program is held up: waiting, with standard error full, standard
    // output read, and input to read or its end come, so that it is not
    // waiting for the feeder (which a busy machine may hold up before its
    // last piece or its close). The test keeps a read end of the input to
    // see that.
    std::string got;
    bool ended = false;
    bool held = false;
    char block[ChunkSize];
    for (int waited = 0; !ended && !held && waited < 1000 * static_cast<int>(run_time_limit());
         waited += 10) {
        struct pollfd ready = {out.read_end, POLLIN, 0};
        if (poll(&ready, 1, 10) > 0) {
            ssize_t got_now = read(out.read_end, block, sizeof block);
            ASSERT_GE(got_now, 0);
            ended = got_now == 0;
            got.append(block, static_cast<size_t>(got_now));
        } else {
            struct pollfd input = {in.read_end, POLLIN, 0};
            held = reaches_state(pid, "S", 0) && pipe_holds(err.read_end) == int(figure) &&
                   pipe_holds(out.read_end) == 0 && poll(&input, 1, 0) == 1;
        }
    }
    // Now the program is the input's only reader, so that a feeder whose
    // program has gone fails its write instead of waiting for ever.
    in.close_read();
    EXPECT_EQ(ended, GetParam().finishes)
        << "standard output " << (ended ? "ended" : "did not end")
        << " with an input of the figure and " << GetParam().past_the_figure
        << " bytes, in reads of " << read_size;
    if (!GetParam().finishes) {
        EXPECT_TRUE(held) << "the program was not seen held up";
        EXPECT_EQ(got.size(), figure + GetParam().out_when_held)
            << "standard output stopped elsewhere";
    }

    // Read at once, both outputs come whole.
    std::string error_copy;
    std::thread errors([&] { error_copy = drain(err.read_end); });
    got += drain(out.read_end);
    errors.join();
    feeder.join();
    EXPECT_EQ(wait_for(pid), "exit 0");
    EXPECT_BYTES(got, input);
    EXPECT_BYTES(error_copy, input);
}

// Standard input's own file as an output would be copied onto its own end
// until the disk is full: refused before any byte is written, as long as some
// of the input is still unread.
using InputIsOutput = testing::TestWithParam<SameFileCase>;

INSTANTIATE_TEST_SUITE_P(System, InputIsOutput, testing::ValuesIn(same_file_cases()),
                         case_name<SameFileCase>);

TEST_P(InputIsOutput, IsRefusedBeforeAnythingIsWritten)
{
    TempDir dir;
    Launch how;
    record_calls(&how, dir.path("log"));
    EXPECT_EQ(wait_for(launch_on_input_file(dir, GetParam(), how)), GetParam().ended);
    EXPECT_TRUE(input_file_unchanged(dir, GetParam()));
    EXPECT_BYTES(read_file(dir.path("other")), GetParam().message);
    if (GetParam().ended == "exit 0")
        return;
    SKIP_UNLESS_RECORDED();
    // Not even the zero-byte writes: the only call is the message, if any.
    std::vector<std::string> calls;
    if (access(dir.path("log").c_str(), F_OK) == 0)
        calls = read_lines(dir.path("log"));
    std::vector<std::string> message_only;
    if (!GetParam().message.empty())
        message_only.push_back(whole_write(2, GetParam().message));
    EXPECT_LINES(calls, message_only);
}

// Both outputs get each piece before the next piece is even written.
TEST(System, PipesSeeEachPieceBeforeTheNextIsSent)
{
    Pipe in, out, err;
    Launch how;
    how.in = in.read_end;
    how.out = out.write_end;
    how.err = err.write_end;
    pid_t pid = launch(how);
    in.close_read();
    out.close_write();
    err.close_write();

    const std::vector<std::string> pieces{"one\n", "two, no newline", std::string(70000, 'x'),
                                          "\n"};
    for (const std::string &piece : pieces) {
        write_all(in.write_end, piece);
        EXPECT_BYTES(read_some(out.read_end, piece.size(), 5000), piece) << "standard output";
        EXPECT_BYTES(read_some(err.read_end, piece.size(), 5000), piece) << "standard error";
    }
    in.close_write();
    EXPECT_BYTES(drain(out.read_end), "");
    EXPECT_BYTES(drain(err.read_end), "");
    EXPECT_EQ(wait_for(pid), "exit 0");
}

// A pseudo-terminal in line mode, without echo and with its output
// unprocessed, so that what the program writes is read back unchanged.
struct Terminal {
    int master = -1;
    int slave = -1;
    char eof_key = 0;
    Terminal()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        struct termios mode;
        tcgetattr(slave, &mode);
        mode.c_lflag |= ICANON;
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(slave, TCSANOW, &mode);
        eof_key = static_cast<char>(mode.c_cc[VEOF]);
    }
    ~Terminal()
    {
        close(master);
        if (slave >= 0)
            close(slave);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
};

// On a terminal in line mode each line shows on both outputs once entered,
// and the end-of-input key ends the run with status 0.
TEST(System, TerminalLinesShowWhenEnteredAndEofKeyEnds)
{
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    Pipe out, err;
    Launch how;
    how.in = terminal.slave;
    how.out = out.write_end;
    how.err = err.write_end;
    pid_t pid = launch(how);
    out.close_write();
    err.close_write();

    for (std::string line : {"first line\n", "\n", "second line\n"}) {
        write_all(terminal.master, line);
        EXPECT_BYTES(read_some(out.read_end, line.size(), 5000), line);
        EXPECT_BYTES(read_some(err.read_end, line.size(), 5000), line);
    }
    write_all(terminal.master, std::string(1, terminal.eof_key));
    EXPECT_BYTES(drain(out.read_end), "");
    EXPECT_BYTES(drain(err.read_end), "");
    EXPECT_EQ(wait_for(pid), "exit 0");
}

// Two files on two file systems can share an inode number, as the first
// files of two fresh tmpfs mounts do: they are two files, and either is a
// fine output for the other.
struct TwoMountsCase {
    std::string name;
    bool input_on_first; // the input on the mount made first, the output on the other
};

void PrintTo(const TwoMountsCase &mounts, std::ostream *out)
{
    *out << mounts.name;
}

using OneInodeNumber = testing::TestWithParam<TwoMountsCase>;

INSTANTIATE_TEST_SUITE_P(
    System, OneInodeNumber,
    testing::Values(TwoMountsCase{.name = "InputOnFirst", .input_on_first = true},
                    TwoMountsCase{.name = "InputOnSecond", .input_on_first = false}),
    case_name<TwoMountsCase>);

TEST_P(OneInodeNumber, OnTwoFileSystemsIsTwoFiles)
{
    TempDir dir;
    for (const char *name : {"first", "second"})
        ASSERT_EQ(mkdir(dir.path(name).c_str(), 0700), 0);
    std::vector<int> files = open_in_own_mounts([&dir] {
        std::vector<int> opened;
        for (const char *name : {"first", "second"}) {
            const std::string folder = dir.path(name);
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
                return std::vector<int>{};
            opened.push_back(
                open((folder + "/file").c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        }
        return opened;
    });
    if (files.size() != 2)
        GTEST_SKIP() << "no mount namespace of its own can be had here";
    struct stat first = {};
    struct stat second = {};
    ASSERT_EQ(fstat(files[0], &first), 0);
    ASSERT_EQ(fstat(files[1], &second), 0);
    EXPECT_NE(first.st_dev, second.st_dev);
    // Since Linux 5.9 each tmpfs mount numbers its own inodes, from the same
    // start; a kernel that numbers them apart leaves nothing to show here.
    if (first.st_ino != second.st_ino) {
        for (int fd : files)
            close(fd);
        GTEST_SKIP() << "the two mounts' first files have inode numbers " << first.st_ino << " and "
                     << second.st_ino << ", not one";
    }
    const int input = GetParam().input_on_first ? files[0] : files[1];
    const int output = GetParam().input_on_first ? files[1] : files[0];
    write_all(input, "data\n");
    ASSERT_EQ(lseek(input, 0, SEEK_SET), 0);
    Launch how;
    how.in = input;
    how.out = output;
    how.err = open_output(dir.path("err"));
    pid_t pid = launch(how);
    close(how.err);
    EXPECT_EQ(wait_for(pid), "exit 0");
    char copy[16] = {};
    EXPECT_EQ(pread(output, copy, sizeof copy, 0), 5);
    EXPECT_BYTES(std::string(copy), "data\n");
    EXPECT_BYTES(read_file(dir.path("err")), "data\n");
    for (int fd : files)
        close(fd);
}

// pipetap typed at a prompt: all three descriptors on one terminal. Input
// and output are one file there, but no regular file that the copy could
// feed: each line shows twice, and the end-of-input key ends the run.
TEST(System, OneTerminalForAllThreeDescriptorsIsNoInputFile)
{
    Terminal terminal;
    ASSERT_GE(terminal.master, 0);
    Launch how;
    how.in = terminal.slave;
    how.out = terminal.slave;
    how.err = terminal.slave;
    pid_t pid = launch(how);
    close(terminal.slave);
    terminal.slave = -1;

    write_all(terminal.master, "a line\n");
    EXPECT_BYTES(read_some(terminal.master, 14, 5000), "a line\na line\n");
    write_all(terminal.master, std::string(1, terminal.eof_key));
    EXPECT_EQ(wait_for(pid), "exit 0");
}

// A descriptor of the file that cannot be read (O_PATH) is no input file
// with input left, though standard output is that file: the read fails, and
// the file is left as it was.
TEST(System, UnreadableInputIsNoInputFile)
{
    TempDir dir;
    write_file(dir.path("file"), "data\n");
    Launch how;
    how.in = open(dir.path("file").c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(how.in, 0) << strerror(errno);
    how.out = open_appending(dir.path("file"));
    how.err = open_output(dir.path("err"));
    pid_t pid = launch_and_close(how);
    EXPECT_EQ(wait_for(pid), "exit 1");
    EXPECT_BYTES(read_file(dir.path("err")), failure_message(0, "Bad file descriptor"));
    EXPECT_BYTES(read_file(dir.path("file")), "data\n");
}

// The same with input and output on the null device, opened twice.
TEST(System, NullDeviceAsInputAndOutputIsNoInputFile)
{
    TempDir dir;
    Launch how;
    how.in = open_input("/dev/null");
    how.out = open_output("/dev/null");
    how.err = open_output(dir.path("err"));
    pid_t pid = launch_and_close(how);
    EXPECT_EQ(wait_for(pid), "exit 0");
    EXPECT_BYTES(read_file(dir.path("err")), "");
}

} // namespace
