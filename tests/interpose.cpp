// Test-only LD_PRELOAD library: records each read, write, poll, select and
// close that the program makes on descriptors 0, 1 and 2, and each pause (a
// poll on no descriptor, a nanosleep), and can script their results, as
// calls.h describes; an allocation of a chunk's size fails with TAP_MALLOC.

#include "calls.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/select.h>
#include <time.h>

namespace
{

// Looks the name up with RTLD_NEXT, in the objects loaded after this library, so each wrapper
// below calls the C library's own function instead of itself.
template <typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using ReadFunction = ssize_t (*)(int, void *, size_t);
using WriteFunction = ssize_t (*)(int, const void *, size_t);
using PollFunction = int (*)(struct pollfd *, nfds_t, int);
using SelectFunction = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
using CloseFunction = int (*)(int);
using MallocFunction = void *(*)(size_t);
using AlignedFunction = int (*)(void **, size_t, size_t);
using SleepFunction = int (*)(const struct timespec *, struct timespec *);

// The real write is looked up once, on the first call; call_log is given it too, so it holds the C
// library's write and not the recording wrapper below.
ssize_t real_write(int fd, const void *data, size_t count)
{
    static WriteFunction write_function = next<WriteFunction>("write");
    return write_function(fd, data, count);
}

// One queue of actions for each kind of call; each wrapper takes the next action from its own
// queue on every call it records.
calls::Scripts scripts;
calls::Log call_log(real_write);

// Applies action: returns true with *result set (and errno, for a failure)
// when the call must not run, or false with *count possibly lowered.
bool scripted(const calls::Action &action, size_t *count, ssize_t *result)
{
    switch (action.kind) {
    case calls::Action::Run:
        return false;
    case calls::Action::Limit:
        if (action.most < *count)
            *count = action.most;
        return false;
    case calls::Action::Zero:
        *result = 0;
        return true;
    case calls::Action::Fail:
        errno = action.error;
        *result = -1;
        return true;
    case calls::Action::Report: // for poll alone, which takes it itself
        break;
    }
    // Reached by a Report action given to any call but a poll on a descriptor, which handles
    // Report before calling this, so such a script ends the program.
    abort();
}

} // namespace

// Runs when the library is loaded, before the program's main.
__attribute__((constructor)) static void announce_loading()
{
    calls::announce_loading();
}

extern "C" ssize_t read(int fd, void *data, size_t count)
{
    static ReadFunction real_read = next<ReadFunction>("read");
    if (fd != 0)
        return real_read(fd, data, count);
    // The size the program asked for is kept, because a Limit action may lower count before the
    // real read.
    size_t asked = count;
    ssize_t result = 0;
    if (!scripted(scripts.read0.next(), &count, &result))
        result = real_read(fd, data, count);
    call_log.transfer("read", fd, asked, result, errno);
    return result;
}

// The fortified variant aborts when count exceeds the buffer's room, then goes through read above,
// so fortified builds are recorded the same way.
extern "C" ssize_t __read_chk(int fd, void *data, size_t count, size_t room)
{
    if (count > room)
        abort();
    return read(fd, data, count);
}

extern "C" ssize_t write(int fd, const void *data, size_t count)
{
    // Writes to any other descriptor pass through unrecorded and unscripted.
    if (fd != 1 && fd != 2)
        return real_write(fd, data, count);
    size_t asked = count;
    ssize_t result = 0;
    if (!scripted((fd == 1 ? scripts.write1 : scripts.write2).next(), &count, &result))
        result = real_write(fd, data, count);
    call_log.transfer("write", fd, asked, result, errno);
    return result;
}

extern "C" int poll(struct pollfd *fds, nfds_t count, int timeout)
{
    static PollFunction real_poll = next<PollFunction>("poll");
    // A poll on no descriptor is a pause: it takes the pause queue, shared with nanosleep, and its
    // timeout is logged.
    if (count == 0) {
        size_t unused = 0;
        ssize_t result = 0;
        if (!scripted(scripts.pause.next(), &unused, &result))
            result = real_poll(fds, count, timeout);
        call_log.pause("poll none", timeout, result, errno);
        return static_cast<int>(result);
    }
    // Only a poll on exactly one of descriptors 0 to 2 is recorded as a wait; any other poll
    // passes through.
    if (count != 1 || fds[0].fd < 0 || fds[0].fd > 2)
        return real_poll(fds, count, timeout);
    calls::Action action = scripts.poll.next();
    size_t unused = 0;
    ssize_t result = 0;
    // Report fakes one ready descriptor with the scripted revents and never calls the real poll.
    if (action.kind == calls::Action::Report) {
        fds[0].revents = action.events;
        result = 1;
    } else if (!scripted(action, &unused, &result)) {
        result = real_poll(fds, count, timeout);
    }
    call_log.wait("poll", fds[0].fd, (fds[0].events & POLLOUT) != 0, result, errno,
                  result > 0 && (fds[0].revents & POLLNVAL) != 0);
    return static_cast<int>(result);
}

extern "C" int __poll_chk(struct pollfd *fds, nfds_t count, int timeout, size_t room)
{
    // room is in bytes: three pollfd entries need room of at least 3 * sizeof(struct pollfd).
    if (count > room / sizeof *fds)
        abort();
    return poll(fds, count, timeout);
}

extern "C" int nanosleep(const struct timespec *asked, struct timespec *left)
{
    static SleepFunction real_nanosleep = next<SleepFunction>("nanosleep");
    size_t unused = 0;
    ssize_t result = 0;
    if (!scripted(scripts.pause.next(), &unused, &result))
        result = real_nanosleep(asked, left);
    // The asked time is logged in milliseconds: 1 s and 500000000 ns become 1500.
    call_log.pause("nanosleep", asked->tv_sec * 1000 + asked->tv_nsec / 1000000, result, errno);
    return static_cast<int>(result);
}

// Only a wait on one of descriptors 0 to 2, as pipetap makes it, is recorded.
extern "C" int select(int count, fd_set *readable, fd_set *writable, fd_set *failed,
                      struct timeval *timeout)
{
    static SelectFunction real_select = next<SelectFunction>("select");
    // select takes the highest descriptor plus one, so a count of 3 means descriptor 2; exactly
    // one of the readable and writable sets must be given.
    const int fd = count - 1;
    if (fd < 0 || fd > 2 || (readable == nullptr) == (writable == nullptr))
        return real_select(count, readable, writable, failed, timeout);
    size_t unused = 0;
    ssize_t result = 0;
    if (!scripted(scripts.select.next(), &unused, &result))
        result = real_select(count, readable, writable, failed, timeout);
    call_log.wait("select", fd, writable != nullptr, result, errno);
    return static_cast<int>(result);
}

extern "C" int close(int fd)
{
    static CloseFunction real_close = next<CloseFunction>("close");
    if (fd != 1 && fd != 2)
        return real_close(fd);
    size_t unused = 0;
    ssize_t result = 0;
    // The descriptor is always really closed first, so a scripted failure only changes what the
    // program is told.
    int closed = real_close(fd);
    if (!scripted((fd == 1 ? scripts.close1 : scripts.close2).next(), &unused, &result))
        result = closed;
    call_log.close_call(fd, result, errno);
    return static_cast<int>(result);
}

// glibc's other name for the same call.
extern "C" int __close(int fd)
{
    return close(fd);
}

extern "C" void *malloc(size_t size)
{
    static MallocFunction real_malloc = nullptr;
    // Only allocations of exactly ChunkSize can be made to fail; every other size goes to the real
    // malloc.
    if (size == ChunkSize && calls::malloc_fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    // The real malloc is looked up on the first call that needs it, so a failed chunk allocation
    // returns before any lookup.
    if (real_malloc == nullptr)
        real_malloc = next<MallocFunction>("malloc");
    return real_malloc(size);
}

extern "C" int posix_memalign(void **block, size_t alignment, size_t size)
{
    static AlignedFunction real_posix_memalign = next<AlignedFunction>("posix_memalign");
    // posix_memalign reports failure by its return value and leaves *block untouched.
    if (size == ChunkSize && calls::malloc_fails())
        return ENOMEM;
    return real_posix_memalign(block, alignment, size);
}
