// pipetap: copies standard input to standard output and, chunk by chunk right
// after it, to standard error, so a pipeline passes the data on while the user
// watches it go by.
//
// A chunk is what one read returns, at most 64 KiB. It goes out whole to
// standard output, then whole to standard error, before the next read. At end
// of input the last cycle makes two zero-byte writes, whose refusal fails the
// run only where it tells of bytes lost (see counts_as_made), both outputs are
// closed and the program exits 0. A descriptor that another process made
// non-blocking is waited on, and no call that keeps failing is spun on (see
// recover). Any failure ends it at once with status 1 and one line on
// standard error, or nothing more when standard error itself failed or is
// the input file. SIGPIPE and SIGXFSZ keep their default actions, so a
// reader that went away with bytes still to come, or a file size limit,
// ends it by that signal.

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// The most bytes one read brings in, and so the size of the one buffer.
constexpr uint32_t ChunkSize = 65536;

// How long a call that fails again pauses before it is made again (see
// recover), in milliseconds.
constexpr int PauseMs = 10;

uint32_t InLimit;      // the most bytes asked of one read
int32_t Inputs;        // the size of the chunk in hand, and at the end the exit status
unsigned char *Buffer; // the one chunk buffer, reused by every cycle
bool OutputsShared;    // standard output and standard error are one file, pipe or terminal
bool ErrorMidLine;     // the last byte written where standard error shows was not a newline
bool InputRecords;     // standard input is a socket of datagrams or records
bool InputHungUp;      // standard input's other side has gone: nothing more can come
bool Copied;           // a cycle has copied a chunk: the end's zero-byte writes follow input

// ---- Platform differences, all of them, behind the same calls on each. ---
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#include <winsock2.h>

static unsigned char *allocate_buffer()
{
    return static_cast<unsigned char *>(malloc(ChunkSize));
}

// The Windows C runtime names its descriptor calls with an underscore.
static ssize_t read_input(void *data, uint32_t size)
{
    return _read(STDIN_FILENO, data, size);
}

// The runtime's descriptors are files, pipes or consoles: streams of bytes.
static bool input_is_records()
{
    return false;
}

// The runtime reports a write to a pipe whose reader has gone as EINVAL; the
// system's own error code (broken, closing or unconnected pipe) tells that
// case apart.
static ssize_t write_output(int fd, const void *data, size_t size)
{
    int wrote = _write(fd, data, static_cast<unsigned>(size));
    if (wrote < 0 && errno == EINVAL &&
        (_doserrno == ERROR_BROKEN_PIPE || _doserrno == ERROR_NO_DATA ||
         _doserrno == ERROR_PIPE_NOT_CONNECTED))
        errno = EPIPE;
    return wrote;
}

static int close_output(int fd)
{
    return _close(fd);
}

// Whether the output under fd may have lost bytes that it took, as its
// refusal of the zero-byte write at the end says. The runtime cannot tell a
// file that keeps nothing from one that failed, so any refusal counts as one.
static bool output_lost(int fd, int error)
{
    (void)fd;
    (void)error;
    return true;
}

// Pipes and consoles report their end by a read of 0 or an error, and no
// wait here reports it.
constexpr short HungUp = POLLHUP;

static bool input_hung_up()
{
    return false;
}

// INVALID_HANDLE_VALUE for a descriptor that is not open.
static HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

static bool is_console(int fd)
{
    HANDLE handle = handle_of(fd);
    DWORD console_mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &console_mode);
}

// The runtime opens the standard descriptors in text mode, which would turn
// LF into CR LF and stop input at a Ctrl+Z byte. Switch every one that is not
// a console to binary; console input stays in text mode, so Ctrl+Z, Enter
// still ends it. A closed descriptor is left for its first use to report.
static void prepare_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (handle_of(fd) != INVALID_HANDLE_VALUE && !is_console(fd))
            (void)_setmode(fd, _O_BINARY);
}

// Both outputs on the console count as one: it shows them in one stream.
// Otherwise a file is known by its volume serial number and file ID, the
// 128-bit one where the file system has it (ReFS needs it); FAT and exFAT
// refuse that, and have only the older 64-bit file index.
static bool same_file(int fd, int other)
{
    if (is_console(fd) && is_console(other))
        return true;
    HANDLE first = handle_of(fd);
    HANDLE second = handle_of(other);
    if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE)
        return false;
    FILE_ID_INFO first_id;
    FILE_ID_INFO second_id;
    if (GetFileInformationByHandleEx(first, FileIdInfo, &first_id, sizeof first_id) &&
        GetFileInformationByHandleEx(second, FileIdInfo, &second_id, sizeof second_id))
        return first_id.VolumeSerialNumber == second_id.VolumeSerialNumber &&
               memcmp(&first_id.FileId, &second_id.FileId, sizeof first_id.FileId) == 0;
    BY_HANDLE_FILE_INFORMATION first_index;
    BY_HANDLE_FILE_INFORMATION second_index;
    return GetFileInformationByHandle(first, &first_index) &&
           GetFileInformationByHandle(second, &second_index) &&
           first_index.dwVolumeSerialNumber == second_index.dwVolumeSerialNumber &&
           first_index.nFileIndexHigh == second_index.nFileIndexHigh &&
           first_index.nFileIndexLow == second_index.nFileIndexLow;
}

// Whether standard input is a disk file with some of it still unread.
static bool input_file_unread()
{
    HANDLE handle = handle_of(STDIN_FILENO);
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    __int64 offset = _lseeki64(STDIN_FILENO, 0, SEEK_CUR);
    return offset >= 0 && offset < _filelengthi64(STDIN_FILENO);
}

// Descriptors here are never non-blocking: an EAGAIN is a failure like any
// other.
static int await(int fd, bool output, short *seen)
{
    (void)fd;
    (void)output;
    *seen = 0;
    return EAGAIN;
}

static int pause_briefly()
{
    Sleep(PauseMs);
    return 0;
}
#else
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

// With 32-bit offsets, fstat and lseek fail on a file of 2 GiB or more, and
// the input file would go unrecognised as an output.
static_assert(sizeof(off_t) == 8, "pipetap needs 64-bit file offsets: define _FILE_OFFSET_BITS=64");

// Direct I/O (a descriptor opened O_DIRECT) takes only a buffer aligned to
// the file system's block or the device's sector, which a memory page always
// is. Returns null with errno set where it cannot be had.
static unsigned char *allocate_buffer()
{
    void *block = nullptr;
    const int error = posix_memalign(&block, static_cast<size_t>(sysconf(_SC_PAGESIZE)), ChunkSize);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    return static_cast<unsigned char *>(block);
}

// The type of socket that fd is (SOCK_STREAM, SOCK_DGRAM...), or 0 for a
// descriptor that is no socket.
static int socket_type(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 ? type : 0;
}

// Whether standard input is a socket of datagrams or records, one of which
// each read takes whole, or as much of it as the buffer holds.
static bool input_is_records()
{
    const int type = socket_type(STDIN_FILENO);
    return type != 0 && type != SOCK_STREAM;
}

// A record longer than the buffer would lose its rest unseen: recvmsg tells
// so, and the read fails as EMSGSIZE.
static ssize_t read_input(void *data, uint32_t size)
{
    if (!InputRecords)
        return read(STDIN_FILENO, data, size);
    struct iovec room = {data, size};
    struct msghdr record = {};
    record.msg_iov = &room;
    record.msg_iovlen = 1;
    ssize_t got = recvmsg(STDIN_FILENO, &record, 0);
    if (got >= 0 && (record.msg_flags & MSG_TRUNC) != 0) {
        errno = EMSGSIZE;
        return -1;
    }
    return got;
}

// Whether fd is a socket of the Unix domain, which refuses a byte as soon as
// its reader has gone.
static bool unix_socket(int fd)
{
    struct sockaddr_storage address = {};
    socklen_t size = sizeof address;
    return getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &size) == 0 &&
           address.ss_family == AF_UNIX;
}

// The zero-byte write at end of input goes to a Unix-domain socket without
// SIGPIPE, so that a reader that has gone after taking everything is judged
// as any other refusal of it is (see counts_as_made).
static ssize_t write_output(int fd, const void *data, size_t size)
{
    if (size == 0 && unix_socket(fd))
        return send(fd, data, 0, MSG_NOSIGNAL);
    return write(fd, data, size);
}

static int close_output(int fd)
{
    return close(fd);
}

// Whether the output under fd may have lost bytes that it took, as its
// refusal (error) of the zero-byte write at the end says. A reset says so of
// any output. A stream socket is a connection, whose refusal says that it
// failed with bytes perhaps unread; but a Unix-domain one says EPIPE where
// its reader has gone, as a pipe's reader goes, whose bytes left unread are
// lost unseen as from a pipe; while over TCP EPIPE is a reset too, once the
// reader had closed its side.
// Any other output is asked to make the file safe, which a file system that
// has failed refuses. An output with nothing to make safe refuses that
// question: a pipe, terminal, device or kernel file, and a socket of
// datagrams or records, which took or refused each as it was sent, so that
// its refusal of an empty one says nothing of them.
static bool output_lost(int fd, int error)
{
    if (error == ECONNRESET)
        return true;
    if (socket_type(fd) == SOCK_STREAM)
        return error != EPIPE || !unix_socket(fd);
    return fsync(fd) != 0 && errno != EINVAL;
}

#ifdef POLLRDHUP
constexpr short HungUp = POLLHUP | POLLRDHUP; // a socket shut down for reading says POLLRDHUP
#else
constexpr short HungUp = POLLHUP;
#endif

// Whether standard input's other side has gone, as poll says at once.
static bool input_hung_up()
{
    struct pollfd wanted = {STDIN_FILENO, static_cast<short>(POLLIN | HungUp), 0};
    return poll(&wanted, 1, 0) == 1 && (wanted.revents & HungUp) != 0;
}

// With an output pipe of little more than a chunk, each write waits for the
// reader to make room, and the two sides take turns instead of running at
// once. Room for four chunks keeps them both busy. It is only a speed-up: a
// descriptor that is no pipe, a pipe already as big, or a refusal (the user's
// pipe memory is used up) leaves things as they are.
static void prepare_descriptors()
{
#ifdef F_SETPIPE_SZ
    const int room = 4 * ChunkSize;
    for (int fd = STDOUT_FILENO; fd <= STDERR_FILENO; ++fd) {
        int size = fcntl(fd, F_GETPIPE_SZ);
        if (size >= 0 && size < room)
            (void)fcntl(fd, F_SETPIPE_SZ, room);
    }
#endif
}

// A file, pipe or terminal is known by its device and inode numbers.
static bool same_file(int fd, int other)
{
    struct stat first = {};
    struct stat second = {};
    return fstat(fd, &first) == 0 && fstat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether standard input is a regular file with some of it still unread.
static bool input_file_unread()
{
    struct stat input = {};
    if (fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode))
        return false;
    off_t offset = lseek(STDIN_FILENO, 0, SEEK_CUR);
    return offset >= 0 && offset < input.st_size;
}

// Waits until fd can be read, or written if output, after EAGAIN: another
// process sharing the descriptor made it non-blocking. Returns 0, and what
// the wait saw in *seen. The wait only lets the call be made again as soon as
// it can go on: whatever it does, reports anything, fails or is interrupted,
// the call is made again, and tells itself whether fd has failed (see
// recover). macOS's poll cannot wait on a device, a terminal among them, and
// says so with POLLNVAL at once; select can.
static int await(int fd, bool output, short *seen)
{
    struct pollfd wanted = {fd, static_cast<short>(output ? POLLOUT : POLLIN | HungUp), 0};
    *seen = 0;
    if (poll(&wanted, 1, -1) < 0)
        return 0;
    if ((wanted.revents & POLLNVAL) == 0) {
        *seen = wanted.revents;
        return 0;
    }
    fd_set ready = {};
    FD_SET(fd, &ready);
    (void)select(fd + 1, output ? nullptr : &ready, output ? &ready : nullptr, nullptr, nullptr);
    return 0;
}

// Pauses for PauseMs; returns 0, or the errno of a pause that cannot be made.
// On Linux a timer slack set by the parent (systemd's TimerSlackNSec=, say)
// would stretch each pause by up to as much, so the process takes the
// kernel's default of 50 us, as most processes have; a refusal leaves it.
// Where poll cannot pause, nanosleep does. No signal interrupts either in a
// program that catches none, so one that is interrupted, by a filter of the
// parent's say, has not paused.
static int pause_briefly()
{
#ifdef __linux__
    (void)prctl(PR_SET_TIMERSLACK, 50000UL);
#endif
    if (poll(nullptr, 0, PauseMs) == 0)
        return 0;
    const struct timespec pause = {0, PauseMs * 1000000L};
    return nanosleep(&pause, nullptr) == 0 ? 0 : errno;
}
#endif
// ---- End of platform differences. ------------------------------------------

static int32_t put(int fd, const void *data, int32_t size);

// Ends the run after a failure on descriptor fd (-1 for none). A standard
// error that failed gets no message, so writing the message can fail only
// once: put() then comes back here for standard error and exits. The message
// starts a line of its own, after whatever data standard error has shown.
[[noreturn]] static void fail(int fd, const char *reason)
{
    if (fd != STDERR_FILENO) {
        const char *stream = fd == STDIN_FILENO    ? "standard input: "
                             : fd == STDOUT_FILENO ? "standard output: "
                                                   : "";
        char message[256];
        // A message too long for the array is cut short, still a string.
        if (snprintf(message, sizeof message, "%spipetap: %s%s\n", ErrorMidLine ? "\n" : "", stream,
                     reason) > 0)
            put(STDERR_FILENO, message, static_cast<int32_t>(strlen(message)));
    }
    exit(1);
}

// Whether a call failed as one on a non-blocking descriptor does that must
// wait (the two names are one error on most systems).
static bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Called when a call on fd failed with error; *failures counts its failures
// since fd last made progress, this one with them. Returns when the call
// should be made again, and ends the run on any real failure. An
// interrupted call is made again at once, and one that must wait once the
// descriptor is ready. But from its second failure on, whatever came
// between, it pauses first, for PauseMs: a socket whose error queue holds
// anything is called ready for ever, though only MSG_ERRQUEUE reads that; a
// wait can fail, or be interrupted, as often as it is made. Pausing costs
// next to no processor time, and bytes that come meanwhile are taken that
// much later at most. Returns what the wait saw.
static short recover(int fd, bool output, int error, int *failures)
{
    short seen = 0;
    if (error != EINTR && !would_block(error))
        fail(fd, strerror(error));
    if (++*failures > 1) {
        const int refused = pause_briefly();
        if (refused != 0)
            fail(fd, strerror(refused));
    }
    if (would_block(error)) {
        error = await(fd, output, &seen);
        if (error != 0)
            fail(fd, strerror(error));
    }
    return seen;
}

// Ends the run if an output writes to the file that standard input reads,
// with some of it still unread: the copy would feed itself until the disk is
// full. Standard error is looked at first, as it cannot take a message then.
// A descriptor that cannot be looked at is left for its first use to report.
static void refuse_output_on_input_file()
{
    if (!input_file_unread())
        return;
    const int outputs[] = {STDERR_FILENO, STDOUT_FILENO};
    for (int fd : outputs)
        if (same_file(STDIN_FILENO, fd))
            fail(fd, "input file is output file");
}

// Reads one chunk of at most limit bytes from standard input; 0 at its end.
// Once the other side has gone, nothing more can come, and a read that then
// finds nothing is the end too: EAGAIN on a non-blocking socket shut down for
// reading, which poll calls ready for ever, or EIO on a pseudo-terminal whose
// other side has closed. Read once more after seeing it go, to take what it
// sent last.
static int32_t take(void *data, uint32_t limit)
{
    int failures = 0; // since the last read that took something
    for (;;) {
        ssize_t got = read_input(data, limit);
        if (got >= 0)
            return static_cast<int32_t>(got);
        const int error = errno;
        if (InputHungUp && (would_block(error) || error == EIO))
            return 0;
        if (error == EIO && input_hung_up()) {
            InputHungUp = true;
            continue;
        }
        if ((recover(STDIN_FILENO, false, error, &failures) & HungUp) != 0)
            InputHungUp = true;
    }
}

// Whether a failed zero-byte write at end of input counts as made. That
// write tells a reader of records that the input has ended. With empty input
// it is the run's only write, and any refusal fails: the output refused all
// it was given, whether it takes no writes at all or, as a kernel file may,
// no empty value. After bytes were taken, a refusal fails only where it
// tells that some of them may be lost (see output_lost): a reset, a
// connection that failed (a TCP reader that read everything and then reset
// cannot be told from one that left bytes unread), or storage that failed.
// A reader that has gone after taking everything, a socket of datagrams
// that takes no empty one, or a kernel file that takes no empty write, fails
// nothing. An interrupted call, or one that must wait, is no refusal: it is
// made again.
static bool counts_as_made(int fd, int error)
{
    return error != EINTR && !would_block(error) && Copied && !output_lost(fd, error);
}

// Writes all size bytes to fd, however many calls it takes, and returns size.
// Even a zero-byte write is made, once.
static int32_t put(int fd, const void *data, int32_t size)
{
    const char *bytes = static_cast<const char *>(data);
    int32_t done = 0;
    int failures = 0; // since the last write that took something
    for (;;) {
        ssize_t wrote = write_output(fd, bytes + done, static_cast<size_t>(size - done));
        if (wrote < 0) {
            const int error = errno;
            if (size == 0 && counts_as_made(fd, error))
                return 0;
            recover(fd, true, error, &failures);
            continue;
        }
        failures = 0;
        done += static_cast<int32_t>(wrote);
        if (wrote > 0 && (fd == STDERR_FILENO || OutputsShared))
            ErrorMidLine = bytes[done - 1] != '\n';
        if (done == size)
            return size;
        // Taking nothing of what is left would never end; call it a full device.
        if (wrote == 0)
            fail(fd, strerror(ENOSPC));
    }
}

int main()
{
    // Modes first, so that even a message before the copy comes out as it should.
    prepare_descriptors();
    // Before anything is written, so that the file is left as it was.
    refuse_output_on_input_file();
    // Then a message follows whatever either output wrote last.
    OutputsShared = same_file(STDOUT_FILENO, STDERR_FILENO);
    // A socket of records is read a record at a time, none of it lost.
    InputRecords = input_is_records();
    InLimit = ChunkSize;
    Buffer = allocate_buffer();
    if (Buffer == nullptr)
        fail(-1, strerror(errno));

    do {
        Inputs = take(Buffer, InLimit);
        Inputs = put(STDOUT_FILENO, Buffer, Inputs);
        Inputs = put(STDERR_FILENO, Buffer, Inputs);
        Copied = true;
    } while (Inputs != 0);

    // Some file systems report a failed write only when the file is closed
    // (NFS, quotas). An interrupted close is not made again: the descriptor
    // is gone either way, and whether the data arrived is unknown.
    if (close_output(STDOUT_FILENO) != 0)
        fail(STDOUT_FILENO, strerror(errno));
    if (close_output(STDERR_FILENO) != 0)
        fail(STDERR_FILENO, strerror(errno));

    free(Buffer);
    exit(Inputs);
}
