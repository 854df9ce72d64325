/*
 * Test helpers that start the pipetap under test with chosen descriptors, environment and limits,
 * collect what it wrote, and check the system calls it recorded. A run builds a Launch, optionally
 * adds recording through record_calls, starts the child with launch or launch_and_close, and reaps
 * it with wait_for, which returns the "exit N" or "signal N" text that tests compare. Several
 * choices are read from the environment once and then cached in function-local statics: the
 * binary, the time limit, the C library and the recorder. check_calls replays a recorded call log
 * against the read-a-chunk, write-to-1, write-to-2 cycle, together with its rules for pacing
 * failures and waits.
 */
#include "harness.h"
#include "manual.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <net/if.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace
{

// Builds the message from errno, so it must be called before anything else can change errno.
[[noreturn]] void die(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

TempDir::TempDir()
{
    // Creates the shared parent folder first, because mkdtemp only makes the last path component.
    std::filesystem::create_directories(TEST_FILES_DIR);
    std::string pattern = TEST_FILES_DIR "/pipetap-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place inside the string's buffer, so pattern then holds the
    // created path.
    if (mkdtemp(pattern.data()) == nullptr)
        die("mkdtemp");
    root_ = pattern;
}

TempDir::~TempDir()
{
    // Errors are dropped because a destructor must not throw; anything left over stays under
    // TEST_FILES_DIR.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string &name) const
{
    return root_ + "/" + name;
}

namespace
{

int open_or_die(const std::string &path, int flags)
{
    // O_CLOEXEC keeps every helper descriptor out of exec'd children unless launch dup2s it onto
    // 0, 1 or 2, which clears the flag on the copy. The 0644 mode only matters when O_CREAT is
    // set.
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        die("open " + path);
    return fd;
}

} // namespace

std::string read_file(const std::string &path, off_t from)
{
    int fd = open_input(path);
    // Fails unless the offset lands exactly at from, so a partial lseek cannot silently shift what
    // is returned.
    if (lseek(fd, from, SEEK_SET) != from)
        die("lseek " + path);
    // drain stops at end of file or at about RunFileSizeLimit bytes, whichever comes first.
    std::string data = drain(fd);
    close(fd);
    return data;
}

off_t file_size(const std::string &path)
{
    struct stat about;
    if (stat(path.c_str(), &about) != 0)
        die("stat " + path);
    return about.st_size;
}

void write_file(const std::string &path, const std::string &data)
{
    // O_TRUNC empties an existing file, so the file holds exactly data afterwards.
    int fd = open_or_die(path, O_WRONLY | O_CREAT | O_TRUNC);
    write_all(fd, data);
    close(fd);
}

int open_input(const std::string &path)
{
    return open_or_die(path, O_RDONLY);
}

int open_output(const std::string &path)
{
    // There is no O_TRUNC, so an existing file keeps its bytes and writes overwrite them from
    // offset 0.
    return open_or_die(path, O_WRONLY | O_CREAT);
}

int open_appending(const std::string &path)
{
    // There is no O_CREAT, so the file must already exist; every write lands at its current end.
    return open_or_die(path, O_WRONLY | O_APPEND);
}

Pipe::Pipe()
{
    int fds[2];
    // Both ends close on exec; a child sees an end only when launch places it on 0, 1 or 2.
    if (pipe2(fds, O_CLOEXEC) != 0)
        die("pipe2");
    read_end = fds[0];
    write_end = fds[1];
}

Pipe::~Pipe()
{
    close_read();
    close_write();
}

// Setting -1 after closing makes a second call, and the destructor, do nothing for an end already
// closed.
void Pipe::close_read()
{
    if (read_end >= 0)
        close(read_end);
    read_end = -1;
}

void Pipe::close_write()
{
    if (write_end >= 0)
        close(write_end);
    write_end = -1;
}

std::string every_byte(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string data(size, '\0');
    // The first 256 bytes are 0 through 255 in order, so every byte value appears whenever size is
    // at least 256; the rest comes from mt19937 and is the same for the same seed. For example,
    // size 300 gives 0..255 followed by 44 seeded bytes.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>(i < 256 ? i : random() & 0xff);
    return data;
}

std::string each_chunk_twice(const std::string &input)
{
    std::string doubled;
    // Each ChunkSize slice is followed by a copy of itself, and a short final slice is doubled
    // too. An input of ChunkSize + 1 bytes gives chunk, chunk, last byte, last byte. This is what
    // one file holding both outputs gets when each chunk goes to 1 and then to 2.
    for (size_t at = 0; at < input.size(); at += ChunkSize)
        doubled += input.substr(at, ChunkSize) + input.substr(at, ChunkSize);
    return doubled;
}

std::string pipetap_binary()
{
    const char *chosen = std::getenv("PIPETAP_BINARY");
    // A set but empty PIPETAP_BINARY is treated as unset.
    return chosen != nullptr && *chosen != '\0' ? chosen : PIPETAP_PATH;
}

unsigned run_time_limit()
{
    // Computed once, on the first call.
    static const unsigned limit = [] {
        const char *set = std::getenv("PIPETAP_RUN_TIME_LIMIT");
        // atoi returns 0 for text that is not a number, which means "not asked". A negative number
        // becomes a huge unsigned value and is then capped.
        const unsigned asked = set != nullptr ? static_cast<unsigned>(std::atoi(set)) : 0;
        // Only a limit shorter than the built-in RunTimeLimit is taken. For example, "5" gives 5,
        // while "0" or anything at or above RunTimeLimit gives RunTimeLimit.
        return asked > 0 && asked < RunTimeLimit ? asked : RunTimeLimit;
    }();
    return limit;
}

long run_cpu_limit()
{
    // A shortened run also gets half its wall time as CPU time, but never below 1 second: 5 gives
    // 2, and 1 gives 1. Otherwise the fixed RunCpuLimit applies.
    return run_time_limit() < RunTimeLimit ? std::max(1L, long{run_time_limit()} / 2) : RunCpuLimit;
}

// Returns the child's pid in the parent; the child never returns. An exit status of 126 means the
// child's setup failed before exec, and 127 means execve itself failed.
pid_t launch(const Launch &how)
{
    // Everything the child needs is made before fork: it may only make
    // async-signal-safe calls until exec.
    std::vector<std::string> args = how.command;
    // With no command the binary under test runs directly. With a command such as the tracer,
    // how.args follow the command's own words.
    if (args.empty())
        args.push_back(pipetap_binary());
    // execve does not search PATH, so argv[0] must be a path to the program.
    args.insert(args.end(), how.args.begin(), how.args.end());
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // how.env's variables take the place of this process's of the same name.
    std::vector<std::string> env_strings = how.env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        // The name is everything before the first '='; an entry without '=' counts as entirely
        // name.
        std::string_view name(*entry, strcspn(*entry, "="));
        // Requiring '=' right after the name stops FOO from also matching FOOBAR=1.
        auto same_name = [name](const std::string &set) {
            return set.size() > name.size() && set.compare(0, name.size(), name) == 0 &&
                   set[name.size()] == '=';
        };
        if (std::none_of(how.env.begin(), how.env.end(), same_name))
            env_strings.emplace_back(*entry);
    }
    std::vector<char *> envp;
    for (std::string &entry : env_strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Parent side of every pipe a test writes to survives its reader going away.
    signal(SIGPIPE, SIG_IGN);

    // argv and envp point into args and env_strings, which the child shares through its copy of
    // memory.
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    // The parent returns at once and keeps its own copies of how.in, how.out and how.err.
    if (pid > 0)
        return pid;

    // Move the sources out of the way first: one may itself be 0, 1 or 2.
    const int sources[3] = {how.in, how.out, how.err};
    // Each source is first copied to descriptor 10 or above. That way a dup2 onto 0, 1 or 2 cannot
    // overwrite a source that itself sits in 0 to 2, for example how.out == 0. The copies close on
    // exec.
    int moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = sources[i] < 0 ? -1 : fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
    // A negative source leaves its slot closed in the program, rather than inherited from the test
    // process.
    for (int i = 0; i < 3; ++i) {
        if (moved[i] >= 0)
            dup2(moved[i], i);
        else
            close(i);
    }
    // The parent ignores SIGPIPE, and ignored signals stay ignored across exec. So the child's
    // disposition is set here explicitly.
    signal(SIGPIPE, how.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const std::pair<int, long long> limits[] = {{RLIMIT_FSIZE, how.file_size_limit},
                                                {RLIMIT_CPU, how.cpu_limit}};
    for (const auto &[resource, most] : limits) {
        // Soft and hard limits are equal, so the program cannot raise them again.
        const struct rlimit limit = {static_cast<rlim_t>(most), static_cast<rlim_t>(most)};
        // Zero or negative leaves that resource's limit as inherited.
        if (most > 0 && setrlimit(resource, &limit) != 0)
            _exit(126);
    }
    // Kept across exec, as a service manager's setting is.
    if (how.timer_slack_ns > 0 && prctl(PR_SET_TIMERSLACK, how.timer_slack_ns) != 0)
        _exit(126);
    // Kept across exec: the run ends with SIGALRM, which pipetap leaves alone.
    alarm(how.time_limit);
    // On success execve does not return. alarm(0), when no time limit is set, cancels nothing.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Closes the parent's copies after launch, so a pipe reader sees end of file once the program
// closes its ends.
pid_t launch_and_close(const Launch &how)
{
    pid_t pid = launch(how);
    const int fds[] = {how.in, how.out, how.err};
    // Each distinct descriptor is closed once. With out == err, for example, the second slot finds
    // the same value earlier in fds and is skipped.
    for (int i = 0; i < 3; ++i)
        if (fds[i] >= 0 && std::find(fds, fds + i, fds[i]) == fds + i)
            close(fds[i]);
    return pid;
}

std::string wait_for(pid_t pid)
{
    int status = 0;
    // A signal delivered during the wait restarts waitpid rather than failing the test.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            die("waitpid");
    // These strings are the ones SameFileCase::ended and tests compare against, for example "exit
    // 1" or "signal 9".
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The input file's starting content; input_file_unchanged checks it is still the file's first
// bytes.
const std::string same_file_content = "first line\nsecond line\n";

void PrintTo(const SameFileCase &same, std::ostream *out)
{
    *out << same.name;
}

const std::vector<SameFileCase> &same_file_cases()
{
    // Only a standard output that is also the input expects this message. The StandardError cases
    // expect exit 1 but give no message, since the message would land in the input file itself.
    static const std::string refused = failure_message(1, "input file is output file");
    // The last three cases grow the file with truncate to sizes just past 2 and 4 GiB. The cases
    // that start at or past the input's end expect exit 0, because no unread input shares a file
    // with an output.
    static const std::vector<SameFileCase> cases{
        {.name = "StandardOutput", .out_is_input = true, .ended = "exit 1", .message = refused},
        {.name = "StandardOutputPartlyRead",
         .out_is_input = true,
         .already_read = 5,
         .ended = "exit 1",
         .message = refused},
        {.name = "StandardError", .err_is_input = true, .ended = "exit 1"},
        {.name = "BothOutputs", .out_is_input = true, .err_is_input = true, .ended = "exit 1"},
        {.name = "InputAtItsEnd",
         .out_is_input = true,
         .err_is_input = true,
         .already_read = static_cast<off_t>(same_file_content.size()),
         .ended = "exit 0"},
        // Read past its end, as a parent may leave it: nothing is unread.
        {.name = "InputPastItsEnd",
         .out_is_input = true,
         .err_is_input = true,
         .already_read = static_cast<off_t>(same_file_content.size()) + 100,
         .ended = "exit 0"},
        // Past 2 and 4 GiB, where 32-bit sizes and offsets would fail or wrap.
        {.name = "StandardOutputPast2GiB",
         .out_is_input = true,
         .size = (off_t{2} << 30) + 1,
         .ended = "exit 1",
         .message = refused},
        {.name = "StandardOutputPast4GiB",
         .out_is_input = true,
         .size = (off_t{4} << 30) + 1,
         .ended = "exit 1",
         .message = refused},
        {.name = "StandardErrorPast4GiB",
         .err_is_input = true,
         .size = (off_t{4} << 30) + 1,
         .ended = "exit 1"}};
    return cases;
}

pid_t launch_on_input_file(const TempDir &dir, const SameFileCase &same, Launch how)
{
    write_file(dir.path("file"), same_file_content);
    // truncate pads the file with zero bytes up to same.size; a size of 0 keeps just
    // same_file_content.
    if (same.size > 0 && truncate(dir.path("file").c_str(), same.size) != 0)
        die("truncate " + dir.path("file"));
    // Starting the input descriptor at already_read mimics a parent that has already consumed part
    // of the file.
    how.in = open_input(dir.path("file"));
    if (lseek(how.in, same.already_read, SEEK_SET) != same.already_read)
        die("lseek " + dir.path("file"));
    // One appending descriptor serves both outputs when both are flagged, so they share one open
    // file and its offset.
    int appending = open_appending(dir.path("file"));
    int other = open_output(dir.path("other"));
    // The output that is not the input goes to "other", so it never touches the input file.
    how.out = same.out_is_input ? appending : other;
    how.err = same.err_is_input ? appending : other;
    // Caps writes at 1 MiB, so no run can grow a file far.
    how.file_size_limit = 1 << 20;
    pid_t pid = launch(how);
    // The parent's copies are closed after the fork; the child keeps its own.
    close(how.in);
    close(appending);
    close(other);
    return pid;
}

testing::AssertionResult input_file_unchanged(const TempDir &dir, const SameFileCase &same)
{
    const std::string path = dir.path("file");
    // The file should be either its content or, if it was grown, exactly the grown size. Any write
    // from the program would change the size or the first bytes.
    const off_t size = std::max(same.size, static_cast<off_t>(same_file_content.size()));
    if (file_size(path) != size)
        return testing::AssertionFailure()
               << "the input file is " << file_size(path) << " bytes, not " << size;
    int fd = open_input(path);
    // read_some waits at most 1000 ms per poll and returns fewer bytes if the file is shorter.
    std::string start = read_some(fd, same_file_content.size(), 1000);
    close(fd);
    if (start != same_file_content)
        return testing::AssertionFailure()
               << "the input file starts " << testing::PrintToString(start);
    return testing::AssertionSuccess();
}

namespace
{

// The C library of the pipetap under test, as PIPETAP_LIBC names it.
const std::string &c_library()
{
    // Checked once; any value other than the three names throws on first use.
    static const std::string named = [] {
        const char *libc = std::getenv("PIPETAP_LIBC");
        const std::string chosen = libc != nullptr && *libc != '\0' ? libc : "glibc";
        if (chosen != "glibc" && chosen != "glibc-static" && chosen != "musl")
            throw std::runtime_error("PIPETAP_LIBC is glibc, glibc-static or musl, not " + chosen);
        return chosen;
    }();
    return named;
}

} // namespace

bool musl_binary()
{
    return c_library() == "musl";
}

bool static_glibc_binary()
{
    return c_library() == "glibc-static";
}

// Pairs of glibc and musl wordings for the same error, which reason_words and the manual's musl
// list are compared against.
const std::vector<std::pair<std::string, std::string>> &musl_words()
{
    static const std::vector<std::pair<std::string, std::string>> pairs{
        {"Input/output error", "I/O error"},
        {"Disk quota exceeded", "Quota exceeded"},
        {"Cannot allocate memory", "Out of memory"},
        {"Message too long", "Message too large"},
        {"Transport endpoint is not connected", "Socket not connected"}};
    return pairs;
}

std::string reason_words(const std::string &glibc_words)
{
    // A glibc wording is swapped only for a musl binary; unlisted wordings pass through unchanged.
    for (const auto &[glibc, musl] : musl_words())
        if (musl_binary() && glibc_words == glibc)
            return musl;
    return glibc_words;
}

std::string failure_message(int fd, const std::string &reason)
{
    // For example, failure_message(1, "input file is output file") gives "pipetap: standard
    // output: input file is output file\n". Descriptor 2 or any other gets no stream prefix.
    const char *stream = fd == 0 ? "standard input: " : fd == 1 ? "standard output: " : "";
    return "pipetap: " + std::string(stream) + reason_words(reason) + "\n";
}

namespace
{

// The lines of the manual page's DIAGNOSTICS section, as roff has them.
std::vector<std::string> diagnostics_lines()
{
    std::vector<std::string> lines;
    std::istringstream text(manual_page);
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
        // Each .SH line opens a section, so collection stops at the first heading after
        // DIAGNOSTICS.
        if (line.rfind(".SH ", 0) == 0)
            inside = line == ".SH DIAGNOSTICS";
        else if (inside)
            lines.push_back(line);
    }
    // Throws rather than returning nothing, so a renamed section cannot make the manual checks
    // pass on an empty list.
    if (lines.empty())
        throw std::runtime_error("the manual page has no DIAGNOSTICS");
    return lines;
}

// The first double-quoted text of a roff line, or "" for none.
std::string quoted(const std::string &line)
{
    const size_t open = line.find('"');
    // The search for the closing quote starts after the opening one; either quote missing gives
    // "".
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    // For example, `.BI "pipetap: " reason` gives "pipetap: ".
    return close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

} // namespace

std::set<std::string> manual_messages()
{
    // Each entry is a .TP paragraph whose tag is the message: in bold, with
    // the reason in italics after it (.BI "pipetap: " reason).
    std::set<std::string> messages;
    const std::vector<std::string> lines = diagnostics_lines();
    // Stops one short of the end, because each tag is the line after its .TP.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP")
            continue;
        const std::string &tag = lines[i + 1];
        // For example, `.BI "pipetap: " reason` becomes "pipetap: <reason>", in the same form a
        // test can build from a failure message.
        const bool with_reason = tag.rfind(".BI ", 0) == 0 && tag.ends_with(" reason");
        messages.insert(quoted(tag) + (with_reason ? "<reason>" : ""));
    }
    return messages;
}

std::set<std::string> manual_musl_words()
{
    // The quoted words of the lines after the one that names musl, up to
    // the one that closes their parenthesis.
    std::set<std::string> words;
    const std::vector<std::string> lines = diagnostics_lines();
    // Finds the line that introduces the musl wordings; the words come from the lines that follow
    // it.
    auto line = std::find_if(lines.begin(), lines.end(), [](const std::string &text) {
        return text.find("built on musl") != std::string::npos;
    });
    // Stops at the first line with no quoted text, or after the line carrying ')', which is itself
    // included.
    for (++line; line < lines.end() && !quoted(*line).empty(); ++line) {
        words.insert(quoted(*line));
        if (line->find(')') != std::string::npos)
            break;
    }
    return words;
}

// For example, chunk_read("0") gives "read 0 " + ChunkSize + " = 0", the form the recorder logs
// for descriptor 0.
std::string chunk_read(const std::string &result)
{
    return "read 0 " + std::to_string(ChunkSize) + " = " + result;
}

// A write that took everything asked, such as whole_write(1, 3) giving "write 1 3 = 3".
std::string whole_write(int fd, size_t size)
{
    return "write " + std::to_string(fd) + " " + std::to_string(size) + " = " +
           std::to_string(size);
}

std::string whole_write(int fd, const std::string &data)
{
    return whole_write(fd, data.size());
}

std::vector<std::string> with_tail(std::vector<std::string> calls)
{
    calls.push_back(chunk_read("0"));
    // The expected ending: a read of 0 bytes, the empty writes to 1 and 2 that complete the cycle
    // check_calls demands, and then closes of 1 and 2.
    for (const char *call : {"write 1 0 = 0", "write 2 0 = 0", "close 1 = 0", "close 2 = 0"})
        calls.emplace_back(call);
    return calls;
}

namespace
{

// Sets how up to run the pipetap under test with recorder.
void recorded_by(Recorder recorder, Launch *how)
{
    if (recorder == Recorder::Library) {
        // The loader splits LD_PRELOAD at spaces, but not the folders of
        // LD_LIBRARY_PATH, where it looks for a library named without one.
        const std::string library = INTERPOSE_PATH;
        // The library is preloaded by its file name alone, and its folder is put first on
        // LD_LIBRARY_PATH.
        const size_t slash = library.rfind('/');
        const char *searched = std::getenv("LD_LIBRARY_PATH");
        // A path with spaces would be split in LD_PRELOAD, so only the name, which has no slash,
        // goes there.
        how->env.push_back("LD_PRELOAD=" + library.substr(slash + 1));
        how->env.push_back(
            "LD_LIBRARY_PATH=" + library.substr(0, slash) +
            (searched != nullptr && *searched != '\0' ? ":" + std::string(searched) : ""));
    } else if (recorder == Recorder::Tracer) {
        // The tracer runs the binary, and launch appends how.args after these two words.
        how->command = {TRACER_PATH, pipetap_binary()};
        // LeakSanitizer cannot work under ptrace: a sanitizers' build, whose
        // suite records with the library, looks for leaks in every other run.
        if (const char *options = std::getenv("ASAN_OPTIONS"))
            how->env.push_back(std::string("ASAN_OPTIONS=") + options + ":detect_leaks=0");
    }
}

// Whether recorder records a run of the pipetap under test.
bool records(Recorder recorder)
{
    // The recorder is expected to create the TAP_LOADED file when it is active in the program; the
    // file existing afterwards is the answer.
    TempDir dir;
    Launch how;
    how.in = open_input("/dev/null");
    how.out = open_output("/dev/null");
    how.err = how.out;
    // The run's exit status does not matter, only whether the file appeared.
    how.env = {"TAP_LOADED=" + dir.path("loaded")};
    recorded_by(recorder, &how);
    wait_for(launch_and_close(how));
    return access(dir.path("loaded").c_str(), F_OK) == 0;
}

} // namespace

Recorder recorder()
{
    // Decided once per test process, since each probe starts a real run.
    static const Recorder chosen = [] {
        const char *asked = std::getenv("PIPETAP_RECORDER");
        // An explicit "trace" must work; it never falls back to another recorder.
        if (asked != nullptr && std::string(asked) == "trace") {
            if (!records(Recorder::Tracer))
                throw std::runtime_error("PIPETAP_RECORDER=trace: the tracer cannot run " +
                                         pipetap_binary());
            return Recorder::Tracer;
        }
        if (asked != nullptr && *asked != '\0')
            throw std::runtime_error("PIPETAP_RECORDER is trace or unset, not " +
                                     std::string(asked));
        // The library is preferred when it loads. A build at its own PIPETAP_PATH must accept it,
        // while another binary may fall back to the tracer or to no recording.
        if (records(Recorder::Library))
            return Recorder::Library;
        if (pipetap_binary() == PIPETAP_PATH)
            throw std::runtime_error(
                "the recording library does not load into this build's pipetap");
        return records(Recorder::Tracer) ? Recorder::Tracer : Recorder::None;
    }();
    return chosen;
}

bool tracer_records()
{
    // The tracer is probed by itself only when it is not already the chosen recorder.
    static const bool traced = recorder() == Recorder::Tracer || records(Recorder::Tracer);
    return traced;
}

void record_calls(Launch *how, const std::string &log_path, const Script &script, Recorder by)
{
    // With no recorder, no variables are set and no log is written; run then leaves Outcome::calls
    // empty.
    if (by == Recorder::None)
        return;
    recorded_by(by, how);
    std::vector<std::string> env{"TAP_LOG=" + log_path};
    // Only non-empty script entries become variables, each named after the call it scripts.
    const std::pair<const char *, const std::string *> scripted[] = {
        {"TAP_READ0=", &script.read0},   {"TAP_WRITE1=", &script.write1},
        {"TAP_WRITE2=", &script.write2}, {"TAP_POLL=", &script.poll},
        {"TAP_SELECT=", &script.select}, {"TAP_CLOSE1=", &script.close1},
        {"TAP_CLOSE2=", &script.close2}, {"TAP_PAUSE=", &script.pause}};
    for (const auto &[variable, actions] : scripted)
        if (!actions->empty())
            env.push_back(variable + *actions);
    if (script.fail_malloc)
        env.emplace_back("TAP_MALLOC=fail");
    // Appended after the entries from recorded_by; launch lets all of them replace same-named
    // variables from the test process.
    how->env.insert(how->env.end(), env.begin(), env.end());
}

pid_t program_pid(pid_t pid, Recorder by)
{
    // Only the tracer puts a process between the launched pid and the program.
    if (by != Recorder::Tracer)
        return pid;
    // The tracer's only child is the program; it is read from the list of the main thread's
    // children.
    const std::string children =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    // Checks every 10 ms for up to 500 tries, about 5 seconds, since the tracer starts the program
    // after it has itself started.
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream listed(children);
        pid_t child = 0;
        if (listed >> child && child > 0)
            return child;
        usleep(10000);
    }
    throw std::runtime_error("the tracer " + std::to_string(pid) + " started no program");
}

namespace
{
// A message of one byte with room for count descriptors, which SCM_RIGHTS
// carries from one process to another.
struct DescriptorMessage {
    // A one-byte payload goes with the descriptors, and both sides check that exactly 1 byte
    // moved.
    char byte = 0;
    struct iovec data = {&byte, 1};
    // Room is sized with CMSG_SPACE, so it includes the header and alignment padding for count
    // descriptors.
    std::vector<char> room;
    struct msghdr header = {};
    explicit DescriptorMessage(size_t count) : room(CMSG_SPACE(count * sizeof(int)))
    {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = room.data();
        header.msg_controllen = room.size();
    }
    // Copies are deleted because data and header point at byte and room inside this same object.
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;
};
} // namespace

// Brings the loopback of this process's network namespace up.
static bool loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq loopback = {};
    strcpy(loopback.ifr_name, "lo");
    // The current flags are fetched first, so setting IFF_UP keeps the interface's other flags.
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &loopback) == 0;
    close(fd);
    return up;
}

// Runs setup in a forked child with its own mount namespace, and its own network namespace when
// asked, and returns the descriptors it opened there. These remain usable outside the namespace.
// On any failure in the child the result is empty.
std::vector<int> open_in_own_mounts(const std::function<std::vector<int>()> &setup,
                                    bool own_network)
{
    // SOCK_SEQPACKET keeps the single message and its descriptors together.
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0)
        die("socketpair");
    // Read before unshare; in a new user namespace the ids would appear as unmapped.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child == 0) {
        close(channel[0]);
        // Without root, a new user namespace is what permits unsharing the mount and network
        // namespaces.
        if (unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER) |
                    (own_network ? CLONE_NEWNET : 0)) != 0)
            _exit(1);
        // "deny" must be written to setgroups before an unprivileged process may write gid_map.
        if (uid != 0) {
            // Root in the new namespace is this user outside it.
            const std::pair<const char *, std::string> maps[] = {
                {"/proc/self/setgroups", "deny"},
                {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}};
            // Each map must be written in a single write; a short write counts as failure.
            for (const auto &[path, line] : maps) {
                int fd = open(path, O_WRONLY | O_CLOEXEC);
                if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()))
                    _exit(1);
                close(fd);
            }
        }
        // Nothing mounted here reaches the machine's own mounts.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(1);
        if (own_network && !loopback_up())
            _exit(1);
        // A setup that returns no descriptors ends the child with failure, so the parent receives
        // nothing.
        std::vector<int> fds = setup();
        if (fds.empty())
            _exit(1);
        DescriptorMessage message(fds.size());
        struct cmsghdr *header = CMSG_FIRSTHDR(&message.header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN covers the header plus exactly the descriptors sent; the parent derives the
        // count back from it.
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
        // The child's copies close at _exit, but the passed descriptors are already in flight to
        // the parent.
        _exit(sendmsg(channel[1], &message.header, 0) == 1 ? 0 : 1);
    }
    // The parent closes its copy of the child's end, so recvmsg sees end of file if the child
    // exits without sending.
    close(channel[1]);
    // Room for up to 16 descriptors is the most one call can return here.
    DescriptorMessage message(16);
    std::vector<int> fds;
    // MSG_CMSG_CLOEXEC makes the received descriptors close on exec like every other descriptor in
    // the harness.
    if (recvmsg(channel[0], &message.header, MSG_CMSG_CLOEXEC) == 1) {
        struct cmsghdr *header = CMSG_FIRSTHDR(&message.header);
        if (header != nullptr && header->cmsg_type == SCM_RIGHTS) {
            // For example, a cmsg_len of CMSG_LEN(3 * sizeof(int)) gives 3 descriptors.
            fds.resize((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
            memcpy(fds.data(), CMSG_DATA(header), fds.size() * sizeof(int));
        }
    }
    close(channel[0]);
    int status = 0;
    // The child is reaped after the message, so its exit status is not examined.
    waitpid(child, &status, 0);
    return fds;
}

bool has_ended(pid_t pid)
{
    siginfo_t info = {};
    // WNOWAIT leaves the child waitable, so a later wait_for still gets its status. Under WNOHANG
    // a running child gives 0 with si_pid left 0, hence the pid check.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Polls /proc every 5 ms until the process's state letter is one of states, for example "S" for
// sleeping, or until timeout_ms has passed.
bool reaches_state(pid_t pid, const std::string &states, int timeout_ms)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int waited = 0;; waited += 5) {
        // "State:\tS (sleeping)", and the pending signals of the thread and
        // of the process, in hexadecimal.
        std::ifstream file(status);
        bool in_state = false;
        bool state_stopped = false;
        bool pending = false;
        for (std::string line; std::getline(file, line);) {
            // Column 7 is the state letter, just after "State:\t".
            if (line.rfind("State:\t", 0) == 0 && line.size() > 7) {
                in_state = states.find(line[7]) != std::string::npos;
                state_stopped = line[7] == 't' || line[7] == 'T';
            }
            // Any non-zero hex digit after the label means a signal is pending. A process with one
            // pending is about to leave its state, unless it is stopped.
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
                pending = pending || line.find_first_of("123456789abcdef", 7) != std::string::npos;
        }
        // A stopped process keeps what is sent to it until it is continued.
        if (in_state && (!pending || state_stopped))
            return true;
        // Checked after reading, so even a timeout of 0 looks once.
        if (waited >= timeout_ms)
            return false;
        usleep(5000);
    }
}

std::vector<std::string> read_lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Runs the program on input with the script's arguments and recording, and returns its end, both
// outputs and any recorded calls.
Outcome run(const std::string &input, const Script &script)
{
    TempDir dir;
    write_file(dir.path("in"), input);
    int out = open_output(dir.path("out"));
    // With one_file, standard error is a duplicate of standard output, sharing its file and
    // offset.
    int err = script.one_file ? fcntl(out, F_DUPFD_CLOEXEC, 0) : open_output(dir.path("err"));
    if (err < 0)
        die("dup");
    // Both outputs are truncated to output_hole bytes and positioned there, so the program writes
    // after a hole of that size. With one_file this is done twice on the same open file.
    for (int fd : {out, err})
        if (ftruncate(fd, script.output_hole) != 0 ||
            lseek(fd, script.output_hole, SEEK_SET) != script.output_hole)
            die("a hole before the outputs");
    Launch how;
    how.in = open_input(dir.path("in"));
    how.out = out;
    how.err = err;
    how.args = script.args;
    // The size limit is measured from the hole, so the program still gets RunFileSizeLimit bytes
    // of its own.
    how.file_size_limit = script.output_hole + RunFileSizeLimit;
    // Uses the default recorder, which the call does not name.
    record_calls(&how, dir.path("log"), script);
    pid_t pid = launch_and_close(how);
    Outcome result;
    result.ended = wait_for(pid);
    // Reading starts after the hole, so result.out holds only what the program wrote.
    result.out = read_file(dir.path("out"), script.output_hole);
    // With one_file, err is read from the same file and so holds the same bytes as out.
    result.err = read_file(dir.path(script.one_file ? "out" : "err"), script.output_hole);
    // No log exists when nothing recorded the run.
    if (access(dir.path("log").c_str(), F_OK) == 0)
        result.calls = read_lines(dir.path("log"));
    return result;
}

// A completed pause as recorded, 10 ms with nothing to poll; check_calls treats a nanosleep of 10
// that returns 0 the same.
const std::string pause_call = "poll none 10 = 0";

namespace
{

// Whether a recorded call only paused ("poll none 10 = 0", "nanosleep 10 =
// -1 EINTR"), and whether it completed a whole pause.
bool is_pause(const std::string &call)
{
    // Both complete and interrupted pauses count as pauses here.
    return call.rfind("poll none ", 0) == 0 || call.rfind("nanosleep ", 0) == 0;
}
bool completes_pause(const std::string &call)
{
    return call == pause_call || call == "nanosleep 10 = 0";
}

} // namespace

// Returns "" when calls follow the cycle, or else a message naming the first call that breaks it.
// Each cycle is a read of ChunkSize from 0, then writes to 1 of the rest of that chunk until it is
// all out, then the same for 2. A read of 0 bytes runs one cycle of empty writes and ends the
// input; after that, only close 1 and then close 2 may follow.
std::string check_calls(const std::vector<std::string> &calls)
{
    // Expected next: a read, or the writes of chunk_size bytes to descriptor
    // writing, of which left are still to go; after the end, closes of 1 and 2.
    long chunk_size = -1;
    int writing = 0;
    long left = 0;
    bool ended = false;
    int closed = 0;
    // The pace: the reads or writes on each descriptor since its last one
    // that made progress, all failed; whether a pause completed since its
    // last one; and whether any pause was made since the last read or write.
    int failures[3] = {};
    bool paused[3] = {};
    bool pause_made = false;
    // The descriptor whose last call must wait, while no wait has been made
    // on it since; and one whose poll could not wait, due a select.
    int wait_due = -1;
    int select_due = -1;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string where = "call " + std::to_string(i + 1) + " \"" + calls[i] + "\": ";
        // A pause is not a read or write. It satisfies the pace rule for every descriptor only if
        // it completed, but any pause marks that one was made.
        if (is_pause(calls[i])) {
            if (completes_pause(calls[i]))
                paused[0] = paused[1] = paused[2] = true;
            pause_made = true;
            continue;
        }
        std::istringstream call(calls[i]);
        std::string name, equals, error;
        int fd = -1;
        long asked = 0, result = 0;
        // Closes have no size, so only the name and descriptor are read before the end check.
        call >> name >> fd;
        // closed + 1 forces the order: first 1, then 2, and nothing more after that.
        if (ended) {
            if (name != "close" || fd != closed + 1)
                return where + "after the end of input, other than closing 1, then 2";
            closed = fd;
            continue;
        }
        if (fd < 0 || fd > 2)
            return where + "unknown call";
        // A wait must be on the descriptor that just got EAGAIN; a select is only allowed after a
        // poll on it ended with NVAL.
        if (name == "poll" || name == "select") {
            // A poll that cannot wait (POLLNVAL) is followed by a select.
            if (name == "poll" ? wait_due != fd : select_due != fd)
                return where + "a wait where none was due";
            wait_due = -1;
            select_due = -1;
            // The poll's result is read from the line's end, so a poll ending " NVAL" requires a
            // select on the same descriptor next.
            if (name == "poll" && calls[i].size() > 5 &&
                calls[i].compare(calls[i].size() - 5, 5, " NVAL") == 0)
                select_due = fd;
            continue;
        }
        // After EAGAIN on a descriptor, its next call must be a poll.
        if (wait_due >= 0)
            return where + "a call on " + std::to_string(wait_due) +
                   " that must wait made again without a wait";
        if (select_due >= 0)
            return where + "a poll that cannot wait, not followed by a select";
        // A failed call logs its error word after the result, for example "write 1 5 = -1 EAGAIN".
        call >> asked >> equals >> result >> error;
        // From the third call on a descriptor that has made no progress on,
        // each follows a pause; none comes before a second.
        if (failures[fd] >= 2 && !paused[fd])
            return where + "made again after " + std::to_string(failures[fd]) +
                   " failures without a pause since the last";
        // A pause before a first or second consecutive failure counts as pacing too early.
        if (failures[fd] < 2 && pause_made)
            return where + "a pause before it, where none was due";
        paused[fd] = false;
        pause_made = false;
        // A success resets the count, so the pace rule applies only to runs of failures.
        failures[fd] = result >= 0 ? 0 : failures[fd] + 1;
        if (result < 0 && error == "EAGAIN")
            wait_due = fd;
        // A failed read sets nothing, so the same read may simply come again.
        if (name == "read") {
            if (writing != 0)
                return where + "read before the chunk went out whole";
            if (fd != 0 || asked != static_cast<long>(ChunkSize))
                return where + "not a read of a whole chunk from descriptor 0";
            // The bytes read become the chunk both outputs must take whole. A result of 0 still
            // runs one cycle, with writes of 0.
            if (result >= 0) {
                chunk_size = result;
                writing = 1;
                left = result;
            }
            continue;
        }
        if (name != "write")
            return where + "unknown call";
        // writing is 0 while a read is due, so a write then is out of turn as well.
        if (fd != writing)
            return where + "write out of turn";
        // Every write asks for exactly what is still unwritten. For example, after "read 0 ... =
        // 3" and "write 1 3 = 2", the next must be "write 1 1".
        if (asked != left)
            return where + "asked for other than the rest of the chunk";
        // A failed write leaves left unchanged, so the same request must come again.
        if (result < 0)
            continue;
        left -= result;
        if (left > 0)
            continue;
        // Once 1 has the whole chunk, 2 starts over with all of it.
        if (writing == 1) {
            writing = 2;
            left = chunk_size;
        } else {
            writing = 0;
            // The cycle ends the input only if its read returned 0 bytes; otherwise a read is due
            // next.
            ended = chunk_size == 0;
        }
    }
    if (!ended)
        return "the calls end before a cycle that reads 0";
    // The input ended but fewer than two closes followed.
    return closed == 2 ? "" : "the calls end before both outputs are closed";
}

std::string drain(int fd)
{
    std::string data;
    char block[ChunkSize];
    // Stops once RunFileSizeLimit is reached, so a writer that never ends cannot fill memory. The
    // result can exceed the limit by up to one block.
    while (data.size() < static_cast<size_t>(RunFileSizeLimit)) {
        ssize_t got = read(fd, block, sizeof block);
        if (got > 0)
            data.append(block, static_cast<size_t>(got));
        else if (got == 0)
            return data;
        else if (errno != EINTR)
            die("read");
    }
    return data;
}

std::string read_some(int fd, size_t size, int timeout_ms)
{
    std::string data;
    char block[ChunkSize];
    while (data.size() < size) {
        struct pollfd ready = {fd, POLLIN, 0};
        int count = poll(&ready, 1, timeout_ms);
        // A signal during the poll restarts it with the full timeout.
        if (count < 0 && errno == EINTR)
            continue;
        // A timeout, which gives 0, or a poll error ends the read early with what arrived so far.
        if (count <= 0)
            break;
        // Never asks for more than is still wanted, so data never exceeds size.
        ssize_t got = read(fd, block, std::min(sizeof block, size - data.size()));
        if (got <= 0)
            break;
        data.append(block, static_cast<size_t>(got));
    }
    return data;
}

void write_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote < 0 && errno == EAGAIN) {
            // EAGAIN on a non-blocking descriptor waits, with no timeout, until it can take more.
            struct pollfd ready = {fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (errno != EINTR)
            die("write");
    }
}

namespace
{

// Where two strings, or two lists of lines, first differ.
template <typename Sequence> size_t first_difference(const Sequence &one, const Sequence &other)
{
    // Both ends of both ranges are given, so a prefix stops at the shorter one's length rather
    // than reading past it.
    auto [at, unused] = std::mismatch(one.begin(), one.end(), other.begin(), other.end());
    return static_cast<size_t>(at - one.begin());
}

// At most 40 bytes of data from about where they start to differ, quoted,
// and how many bytes the quote leaves out before and after it: a quote cut
// short must not look like the data's end, a line's end missing.
std::string excerpt(const std::string &data, size_t at)
{
    // Starts 20 bytes before the difference, or at 0 near the start, and never past the data's
    // end.
    const size_t from = std::min(at < 20 ? 0 : at - 20, data.size());
    const std::string quoted = data.substr(from, 40);
    // For example, data of 100 bytes with at 50 gives from 30, 40 quoted bytes, and 30 left after
    // the quote.
    const size_t after = data.size() - from - quoted.size();
    return (from > 0 ? std::to_string(from) + " bytes, then " : "") +
           testing::PrintToString(quoted) +
           (after > 0 ? ", then " + std::to_string(after) + " bytes" : ", the end");
}

} // namespace

// A predicate formatter for EXPECT_PRED_FORMAT2: the texts are the two expressions as written, and
// the strings are their values.
testing::AssertionResult same_bytes(const char *actual_text, const char *expected_text,
                                    const std::string &actual, const std::string &expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // When one string is a prefix of the other, the difference is at the shorter one's length, and
    // that side's excerpt ends with "the end".
    size_t at = first_difference(actual, expected);
    return testing::AssertionFailure()
           << actual_text << " is not " << expected_text << ": " << actual.size() << " bytes where "
           << expected.size() << " were expected, the first difference at byte " << at
           << ":\n  got      " << excerpt(actual, at) << "\n  expected " << excerpt(expected, at);
}

// The line form of same_bytes; lines are reported from 1.
testing::AssertionResult same_lines(const char *actual_text, const char *expected_text,
                                    const std::vector<std::string> &actual,
                                    const std::vector<std::string> &expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    size_t at = first_difference(actual, expected);
    // Shows at most 80 bytes of the first differing line, or "(none)" on the side that has run out
    // of lines.
    auto line = [at](const std::vector<std::string> &lines) {
        return at < lines.size() ? testing::PrintToString(lines[at].substr(0, 80)) : "(none)";
    };
    return testing::AssertionFailure()
           << actual_text << " is not " << expected_text << ": " << actual.size() << " lines where "
           << expected.size() << " were expected, the first difference at line " << at + 1
           << ":\n  got      " << line(actual) << "\n  expected " << line(expected);
}
