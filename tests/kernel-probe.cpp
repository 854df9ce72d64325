// What a kernel decides about pipetap's pipes, measured inside a booted
// system that has no other tools than busybox: built static, it runs as
//
//   kernel-probe facts                    page size, default and smallest
//                                         pipe, SIGXFSZ's number
//   kernel-probe widened PIPETAP          an output pipe's size after a run
//   kernel-probe nonblocking PIPETAP FILE standard output made non-blocking
//                                         and read slowly: prints the bytes
//                                         read, which go to standard output
//
// and prints one "name value" line for each figure. Every wait is bounded,
// so that a broken pipetap fails the run instead of hanging it.
#include "sizes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "kernel-probe: %s: %s\n", what, strerror(errno));
    exit(2);
}

int pipe_size(int fd)
{
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size < 0)
        fail("F_GETPIPE_SZ");
    return size;
}

// Starts pipetap with the three descriptors given; -1 leaves one as it is.
pid_t start(const char *pipetap, int input, int output, int error)
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        alarm(RunTimeLimit);
        if ((input >= 0 && dup2(input, 0) < 0) || (output >= 0 && dup2(output, 1) < 0) ||
            (error >= 0 && dup2(error, 2) < 0))
            _exit(126);
        for (int fd = 3; fd < 64; ++fd)
            close(fd);
        execl(pipetap, pipetap, (char *)nullptr);
        _exit(127);
    }
    return pid;
}

int finish(pid_t pid)
{
    int status;
    if (waitpid(pid, &status, 0) < 0)
        fail("waitpid");
    return status;
}

int open_file(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        fail(path);
    return fd;
}

void facts()
{
    int ends[2];
    if (pipe(ends) != 0)
        fail("pipe");
    printf("page %ld\n", sysconf(_SC_PAGESIZE));
    printf("pipe_default %d\n", pipe_size(ends[1]));
    (void)fcntl(ends[1], F_SETPIPE_SZ, 4096);
    printf("pipe_smallest %d\n", pipe_size(ends[1]));
    printf("sigxfsz %d\n", SIGXFSZ);
}

// Standard output a fresh pipe, the input empty.
void widened(const char *pipetap)
{
    int ends[2];
    if (pipe(ends) != 0)
        fail("pipe");
    int empty = open_file("/dev/null");
    printf("pipe_before %d\n", pipe_size(ends[1]));
    int status = finish(start(pipetap, empty, ends[1], -1));
    printf("status %d\n", status);
    printf("pipe_after %d\n", pipe_size(ends[1]));
}

// Standard output non-blocking, read a chunk every 10 ms: what was read
// goes to this program's standard output, its count to standard error.
void nonblocking(const char *pipetap, const char *file)
{
    int out[2];
    if (pipe(out) != 0)
        fail("pipe");
    if (fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK) != 0)
        fail("F_SETFL");
    int quiet = open("/dev/null", O_WRONLY);
    pid_t pid = start(pipetap, open_file(file), out[1], quiet);
    close(out[1]);
    long total = 0;
    static char buffer[ChunkSize];
    for (;;) {
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got < 0)
            fail("read");
        if (got == 0)
            break;
        if (write(1, buffer, (size_t)got) != got)
            fail("write");
        total += got;
        usleep(10000);
    }
    fprintf(stderr, "read %ld\n", total);
    fprintf(stderr, "status %d\n", finish(pid));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "facts") == 0)
        facts();
    else if (argc == 3 && strcmp(argv[1], "widened") == 0)
        widened(argv[2]);
    else if (argc == 4 && strcmp(argv[1], "nonblocking") == 0)
        nonblocking(argv[2], argv[3]);
    else {
        fprintf(stderr, "usage: kernel-probe facts | widened PIPETAP | nonblocking PIPETAP FILE\n");
        return 2;
    }
    return 0;
}
