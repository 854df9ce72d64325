// Calls that do not go as planned, scripted through the recording library:
// short writes, interrupted and would-block calls are ridden out without a
// byte lost; real failures, a failed close among them, end the run with
// status 1 and one message on a line of its own.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace
{

std::string repeat(const std::string &action, int times)
{
    std::string script;
    for (int i = 0; i < times; ++i)
        script += action + " ";
    return script;
}

struct ShortCase {
    std::string name;
    int fd;
    size_t most;
};

using ShortWrites = testing::TestWithParam<ShortCase>;

INSTANTIATE_TEST_SUITE_P(
    Faults, ShortWrites,
    testing::Values(ShortCase{.name = "fd1_at_most_1", .fd = 1, .most = 1},
                    ShortCase{.name = "fd1_at_most_2", .fd = 1, .most = 2},
                    ShortCase{.name = "fd1_at_most_4095", .fd = 1, .most = 4095},
                    ShortCase{.name = "fd1_at_most_65535", .fd = 1, .most = ChunkSize - 1},
                    ShortCase{.name = "fd2_at_most_1", .fd = 2, .most = 1},
                    ShortCase{.name = "fd2_at_most_3", .fd = 2, .most = 3},
                    ShortCase{.name = "fd2_at_most_4096", .fd = 2, .most = 4096},
                    ShortCase{.name = "fd2_at_most_65535", .fd = 2, .most = ChunkSize - 1}),
    case_name<ShortCase>);

TEST_P(ShortWrites, AreCompletedBeforeAnythingElse)
{
    SKIP_UNLESS_RECORDED();
    // Small limits stop after a few hundred calls, so the rest go through whole.
    std::string input = every_byte(2 * ChunkSize + 777);
    Script script;
    std::string actions = repeat(std::string("<").append(std::to_string(GetParam().most)), 400);
    (GetParam().fd == 1 ? script.write1 : script.write2) = actions;
    Outcome result = run(input, script);
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, input) << "standard output differs";
    EXPECT_BYTES(result.err, input) << "standard error differs";
    EXPECT_EQ(check_calls(result.calls), "");
}

TEST(Faults, ShortWriteIsFinishedWithTheRest)
{
    SKIP_UNLESS_RECORDED();
    Outcome result = run("hello", {.write1 = "<2 <1", .write2 = "<4"});
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, "hello");
    EXPECT_BYTES(result.err, "hello");
    EXPECT_LINES(result.calls, with_tail({chunk_read("5"), "write 1 5 = 2", "write 1 3 = 1",
                                          "write 1 2 = 2", "write 2 5 = 4", "write 2 1 = 1"}));
}

// An interrupted call is made again at once; one that would block waits in
// poll first; from the second failure since the last progress, either
// pauses first. Either way nothing is lost. But once the input's other side
// has gone, as a wait or the probe after EIO says, the next read that finds
// nothing ends the input at once: nothing more can come, and what the file
// still holds is never read.
struct RetryCase {
    std::string name;
    Script script;
    std::vector<std::string> calls;
    std::string copied = "hello";
};

void PrintTo(const RetryCase &retry, std::ostream *out)
{
    *out << retry.name;
}

using Retries = testing::TestWithParam<RetryCase>;

INSTANTIATE_TEST_SUITE_P(
    Faults, Retries,
    testing::Values(
        RetryCase{.name = "ReadEINTR",
                  .script = {.read0 = "EINTR"},
                  .calls = with_tail({chunk_read("-1 EINTR"), chunk_read("5"), "write 1 5 = 5",
                                      "write 2 5 = 5"})},
        RetryCase{.name = "ReadEAGAIN",
                  .script = {.read0 = "EAGAIN EAGAIN"},
                  .calls = with_tail({chunk_read("-1 EAGAIN"), "poll 0 in = 1",
                                      chunk_read("-1 EAGAIN"), pause_call, "poll 0 in = 1",
                                      chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"})},
        RetryCase{.name = "StandardOutputEINTR",
                  .script = {.write1 = "EINTR"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = -1 EINTR", "write 1 5 = 5",
                                      "write 2 5 = 5"})},
        RetryCase{.name = "StandardOutputEAGAINAfterShortWrite",
                  .script = {.write1 = "<3 EAGAIN"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = 3", "write 1 2 = -1 EAGAIN",
                                      "poll 1 out = 1", "write 1 2 = 2", "write 2 5 = 5"})},
        RetryCase{.name = "StandardErrorEINTR",
                  .script = {.write2 = "EINTR"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = 5", "write 2 5 = -1 EINTR",
                                      "write 2 5 = 5"})},
        RetryCase{.name = "StandardErrorEAGAIN",
                  .script = {.write2 = "EAGAIN"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = 5", "write 2 5 = -1 EAGAIN",
                                      "poll 2 out = 1", "write 2 5 = 5"})},
        // A wait that fails is no failure of the descriptor: the call,
        // made again, tells.
        RetryCase{.name = "PollEINTR",
                  .script = {.write1 = "EAGAIN", .poll = "EINTR"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = -1 EAGAIN",
                                      "poll 1 out = -1 EINTR", "write 1 5 = 5", "write 2 5 = 5"})},
        RetryCase{.name = "PollEINVAL",
                  .script = {.read0 = "EAGAIN", .poll = "EINVAL"},
                  .calls = with_tail({chunk_read("-1 EAGAIN"), "poll 0 in = -1 EINVAL",
                                      chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"})},
        // As macOS's poll reports for a device, a terminal among them.
        RetryCase{
            .name = "ReadWaitsInSelectWherePollCannot",
            .script = {.read0 = "EAGAIN", .poll = "NVAL"},
            .calls = with_tail({chunk_read("-1 EAGAIN"), "poll 0 in = 1 NVAL", "select 0 in = 1",
                                chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"})},
        RetryCase{
            .name = "WriteWaitsInSelectWherePollCannot",
            .script = {.write1 = "EAGAIN EAGAIN", .poll = "NVAL"},
            .calls = with_tail({chunk_read("5"), "write 1 5 = -1 EAGAIN", "poll 1 out = 1 NVAL",
                                "select 1 out = 1", "write 1 5 = -1 EAGAIN", pause_call,
                                "poll 1 out = 1", "write 1 5 = 5", "write 2 5 = 5"})},
        RetryCase{.name = "SelectEINTR",
                  .script = {.write2 = "EAGAIN", .poll = "NVAL", .select = "EINTR"},
                  .calls = with_tail({chunk_read("5"), "write 1 5 = 5", "write 2 5 = -1 EAGAIN",
                                      "poll 2 out = 1 NVAL", "select 2 out = -1 EINTR",
                                      "write 2 5 = 5"})},
        // A pause that poll cannot make, nanosleep makes.
        RetryCase{.name = "PauseByNanosleep",
                  .script = {.read0 = "EINTR EINTR", .pause = "ENOSYS"},
                  .calls = with_tail({chunk_read("-1 EINTR"), chunk_read("-1 EINTR"),
                                      "poll none 10 = -1 ENOSYS", "nanosleep 10 = 0",
                                      chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"})},
        // After bytes were taken, a refusal of the zero-byte write that tells
        // of nothing lost (the reader has gone, the empty write is not taken)
        // counts as made: the outputs here are files that keep their bytes.
        RetryCase{.name = "ZeroByteWriteRefusedAfterAll",
                  .script = {.write1 = "- EPIPE", .write2 = "- EPERM"},
                  .calls = {chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5", chunk_read("0"),
                            "write 1 0 = -1 EPIPE", "write 2 0 = -1 EPERM", "close 1 = 0",
                            "close 2 = 0"}},
        RetryCase{.name = "ZeroByteWriteEINTR",
                  .script = {.write1 = "- EINTR", .write2 = "- EAGAIN"},
                  .calls = {chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5", chunk_read("0"),
                            "write 1 0 = -1 EINTR", "write 1 0 = 0", "write 2 0 = -1 EAGAIN",
                            "poll 2 out = 1", "write 2 0 = 0", "close 1 = 0", "close 2 = 0"}},
        RetryCase{.name = "HungUpSeenByAWait",
                  .script = {.read0 = "EAGAIN EAGAIN", .poll = "HUP"},
                  .calls = {chunk_read("-1 EAGAIN"), "poll 0 in = 1", chunk_read("-1 EAGAIN"),
                            "write 1 0 = 0", "write 2 0 = 0", "close 1 = 0", "close 2 = 0"},
                  .copied = ""},
        RetryCase{.name = "HungUpSeenAfterEIO",
                  .script = {.read0 = "EIO EIO", .poll = "HUP"},
                  .calls = {chunk_read("-1 EIO"), "poll 0 in = 1", chunk_read("-1 EIO"),
                            "write 1 0 = 0", "write 2 0 = 0", "close 1 = 0", "close 2 = 0"},
                  .copied = ""}),
    case_name<RetryCase>);

TEST_P(Retries, CopyAllThatCanCome)
{
    SKIP_UNLESS_RECORDED();
    Outcome result = run("hello", GetParam().script);
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, GetParam().copied);
    EXPECT_BYTES(result.err, GetParam().copied);
    EXPECT_LINES(result.calls, GetParam().calls);
}

// A call that fails again and again with no progress, interrupted or made
// to wait while each wait reports its descriptor ready with any event (as a
// socket does whose error queue holds a message), fails, or is interrupted:
// whatever the waits do, from the third call on each follows a pause, so
// that the calls come at most once a pause, and what then comes is copied
// whole.
struct PaceCase {
    std::string name;
    int fd;              // whose call fails
    std::string failure; // how: EINTR, or EAGAIN
    std::string wait;    // what each poll does
    std::string select;  // and each select, after a poll that cannot wait
};

void PrintTo(const PaceCase &pace, std::ostream *out)
{
    *out << pace.name;
}

std::vector<PaceCase> pace_cases()
{
    std::vector<PaceCase> cases;
    const std::pair<std::string, std::string> waits[] = {
        {"IN", ""},     {"OUT", ""},    {"ERR", ""},       {"PRI", ""},
        {"EINTR", ""},  {"EINVAL", ""}, {"ENOMEM", ""},    {"EBADF", ""},
        {"EFAULT", ""}, {"NVAL", "-"},  {"NVAL", "EINTR"}, {"NVAL", "EBADF"}};
    for (int fd : {0, 1, 2}) {
        const std::string name = fd == 0 ? "Input" : fd == 1 ? "StandardOutput" : "StandardError";
        cases.push_back({.name = name + "Interrupted", .fd = fd, .failure = "EINTR"});
        for (const auto &[wait, select] : waits)
            cases.push_back({.name = name + "Waits" + wait + (select.empty() ? "" : "Select") +
                                     (select == "-" ? "" : select),
                             .fd = fd,
                             .failure = "EAGAIN",
                             .wait = wait,
                             .select = select});
    }
    return cases;
}

using Pace = testing::TestWithParam<PaceCase>;

INSTANTIATE_TEST_SUITE_P(Faults, Pace, testing::ValuesIn(pace_cases()), case_name<PaceCase>);

TEST_P(Pace, HoldsWhateverTheWaitsDo)
{
    SKIP_UNLESS_RECORDED();
    const PaceCase &pace = GetParam();
    const int rounds = 5;
    Script script;
    if (!pace.wait.empty())
        script.poll = repeat(pace.wait, rounds);
    if (!pace.select.empty())
        script.select = repeat(pace.select, rounds);
    (pace.fd == 0   ? script.read0
     : pace.fd == 1 ? script.write1
                    : script.write2) = repeat(pace.failure, rounds);
    Outcome result = run("hello", script);
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, "hello");
    EXPECT_BYTES(result.err, "hello");
    EXPECT_EQ(check_calls(result.calls), "");
    EXPECT_EQ(std::count(result.calls.begin(), result.calls.end(), pause_call), rounds - 1);
}

// Real failures: status 1 at once, one line on standard error unless it is
// standard error that failed, and standard error never ahead of standard
// output. The message starts a line of its own after data that did not end one.
struct FailureCase {
    std::string name;
    Script script;
    std::string input = "hello";
    std::string out;     // what standard output got
    std::string shown;   // the data standard error got before the message
    std::string message; // the message after it, written in one piece; "" for none
    std::string last_call = whole_write(2, message); // the last call recorded
};

void PrintTo(const FailureCase &failure, std::ostream *out)
{
    *out << failure.name;
}

using Failures = testing::TestWithParam<FailureCase>;

const std::string read_failed = failure_message(0, "Input/output error");
const std::string read_bad = failure_message(0, "Bad file descriptor");
const std::string output_failed = failure_message(1, "Input/output error");
const std::string output_full = failure_message(1, "No space left on device");
const std::string output_bad = failure_message(1, "Bad file descriptor");
const std::string output_broken = failure_message(1, "Broken pipe");

INSTANTIATE_TEST_SUITE_P(
    Faults, Failures,
    testing::Values(
        FailureCase{.name = "ReadEIO", .script = {.read0 = "EIO"}, .message = read_failed},
        FailureCase{.name = "ReadEIOLater",
                    .script = {.read0 = "<2 EIO"},
                    .out = "he",
                    .shown = "he",
                    .message = "\n" + read_failed},
        FailureCase{.name = "ReadEIOAfterLine",
                    .script = {.read0 = "<6 EIO"},
                    .input = "hello\nworld",
                    .out = "hello\n",
                    .shown = "hello\n",
                    .message = read_failed},
        FailureCase{
            .name = "StandardOutputENOSPC", .script = {.write1 = "ENOSPC"}, .message = output_full},
        FailureCase{
            .name = "StandardOutputEBADF", .script = {.write1 = "EBADF"}, .message = output_bad},
        FailureCase{
            .name = "StandardOutputEPIPE", .script = {.write1 = "EPIPE"}, .message = output_broken},
        FailureCase{.name = "StandardOutputTakesNothing",
                    .script = {.write1 = "0"},
                    .message = output_full},
        FailureCase{.name = "StandardOutputTakesNothingAfterAPart",
                    .script = {.write1 = "<2 0"},
                    .out = "he",
                    .message = output_full},
        // Not an interruption to ride out: a file sealed against writing.
        FailureCase{.name = "StandardOutputEPERM",
                    .script = {.write1 = "EPERM"},
                    .message = failure_message(1, "Operation not permitted")},
        // A chunk of as many bytes as EAGAIN's number is no reason to wait.
        FailureCase{.name = "StandardOutputEIOOnAChunkOfEAGAINBytes",
                    .script = {.write1 = "EIO"},
                    .input = std::string(EAGAIN, 'x'),
                    .message = output_failed},
        FailureCase{.name = "StandardOutputFailsAfterShortWrite",
                    .script = {.write1 = "<2 EIO"},
                    .out = "he",
                    .message = output_failed},
        // With empty input the zero-byte write is the only one: an output
        // that refuses it takes no writes at all.
        FailureCase{.name = "EmptyInputZeroByteWriteEBADF",
                    .script = {.write1 = "EBADF"},
                    .input = "",
                    .message = output_bad},
        FailureCase{.name = "EmptyInputZeroByteWriteEIO",
                    .script = {.write1 = "EIO"},
                    .input = "",
                    .message = output_failed},
        FailureCase{.name = "EmptyInputZeroByteWriteEINVAL",
                    .script = {.write2 = "EINVAL"},
                    .input = "",
                    .message = "",
                    .last_call = "write 2 0 = -1 EINVAL"},
        // After bytes were taken, a reset tells that some may be lost.
        FailureCase{.name = "ZeroByteWriteReset",
                    .script = {.write1 = "- ECONNRESET"},
                    .out = "hello",
                    .shown = "hello",
                    .message = "\n" + failure_message(1, "Connection reset by peer")},
        // Where no pause can be made, neither by poll nor by nanosleep, the
        // run fails rather than spin: refused, or interrupted, as a filter
        // of the parent's can make them.
        FailureCase{.name = "NoPauseOnInput",
                    .script = {.read0 = "EAGAIN EAGAIN", .poll = "IN", .pause = "ENOSYS ENOSYS"},
                    .message = failure_message(0, "Function not implemented")},
        FailureCase{.name = "NoPauseOnStandardOutput",
                    .script = {.write1 = "EINTR EINTR", .pause = "EINTR EINTR"},
                    .message = failure_message(1, "Interrupted system call")},
        FailureCase{.name = "NoPauseOnStandardError",
                    .script = {.write2 = "EAGAIN EAGAIN", .pause = "EINVAL EFAULT"},
                    .out = "hello",
                    .message = "",
                    .last_call = "nanosleep 10 = -1 EFAULT"},
        FailureCase{.name = "StandardOutputCloseEIO",
                    .script = {.close1 = "EIO"},
                    .out = "hello",
                    .shown = "hello",
                    .message = "\n" + output_failed},
        FailureCase{.name = "StandardOutputCloseEDQUOT",
                    .script = {.close1 = "EDQUOT"},
                    .input = "hello\n",
                    .out = "hello\n",
                    .shown = "hello\n",
                    .message = failure_message(1, "Disk quota exceeded")},
        FailureCase{.name = "StandardErrorCloseEIO",
                    .script = {.close2 = "EIO"},
                    .out = "hello",
                    .shown = "hello",
                    .last_call = "close 2 = -1 EIO"},
        FailureCase{.name = "StandardErrorENOSPC",
                    .script = {.write2 = "ENOSPC"},
                    .out = "hello",
                    .last_call = "write 2 5 = -1 ENOSPC"},
        FailureCase{.name = "StandardErrorEBADF",
                    .script = {.write2 = "EBADF"},
                    .out = "hello",
                    .last_call = "write 2 5 = -1 EBADF"},
        FailureCase{.name = "StandardErrorEPIPE",
                    .script = {.write2 = "EPIPE"},
                    .out = "hello",
                    .last_call = "write 2 5 = -1 EPIPE"},
        FailureCase{.name = "StandardErrorTakesNothing",
                    .script = {.write2 = "0"},
                    .out = "hello",
                    .last_call = "write 2 5 = 0"},
        FailureCase{.name = "StandardErrorFailsAfterShortWrite",
                    .script = {.write2 = "<1 EIO"},
                    .out = "hello",
                    .shown = "h",
                    .last_call = "write 2 4 = -1 EIO"},
        FailureCase{.name = "MessageCannotBeWritten",
                    .script = {.write1 = "EIO", .write2 = "EIO"},
                    .last_call = "write 2 " + std::to_string(output_failed.size()) + " = -1 EIO"},
        FailureCase{.name = "MessageWrittenInPieces",
                    .script = {.write1 = "EPIPE", .write2 = "<10 EINTR <10"},
                    .message = output_broken,
                    .last_call = whole_write(2, output_broken.substr(20))},
        FailureCase{.name = "MessageWaitsWhileStandardErrorWouldBlock",
                    .script = {.write1 = "EIO", .write2 = "EAGAIN"},
                    .message = output_failed}),
    case_name<FailureCase>);

TEST_P(Failures, EndTheRunWithStatusOneAndOneMessage)
{
    SKIP_UNLESS_RECORDED();
    Outcome result = run(GetParam().input, GetParam().script);
    EXPECT_EQ(result.ended, "exit 1");
    EXPECT_BYTES(result.out, GetParam().out);
    EXPECT_BYTES(result.err, GetParam().shown + GetParam().message);
    ASSERT_FALSE(result.calls.empty());
    EXPECT_EQ(result.calls.back(), GetParam().last_call);
}

// With both outputs on one file the message follows whatever either output
// wrote last: here standard output's part of a chunk.
struct OneFileCase {
    std::string name;
    std::string input;
    Script script;
    std::string file;
};

void PrintTo(const OneFileCase &one, std::ostream *out)
{
    *out << one.name;
}

using OneFile = testing::TestWithParam<OneFileCase>;

INSTANTIATE_TEST_SUITE_P(
    Faults, OneFile,
    testing::Values(OneFileCase{.name = "StandardOutputFailsMidLine",
                                .input = "a\nyz",
                                .script = {.write1 = "<1 <1 <1 EIO", .one_file = true},
                                .file = "a\ny\n" + output_failed},
                    // Where a 32-bit size would keep the file from being known as both.
                    OneFileCase{.name = "StandardOutputFailsMidLinePast4GiB",
                                .input = "a\nyz",
                                .script = {.write1 = "<1 <1 <1 EIO",
                                           .one_file = true,
                                           .output_hole = (off_t{4} << 30) + 1},
                                .file = "a\ny\n" + output_failed},
                    OneFileCase{
                        .name = "StandardOutputFailsAfterItsNewline",
                        .input = "ab\ncd",
                        .script = {.read0 = "<2", .write1 = "- <1 ENOSPC", .one_file = true},
                        .file = "abab\n" + output_full},
                    OneFileCase{.name = "StandardInputFailsAfterBothCopies",
                                .input = "ab",
                                .script = {.read0 = "- EIO", .one_file = true},
                                .file = "abab\n" + read_failed},
                    // A control character is no end of line either.
                    OneFileCase{.name = "StandardInputFailsAfterATab",
                                .input = "a\t",
                                .script = {.read0 = "- EIO", .one_file = true},
                                .file = "a\ta\t\n" + read_failed},
                    // The last byte of the last of several pieces counts.
                    OneFileCase{.name = "StandardOutputFailsAfterTwoPieces",
                                .input = "ab\ncd",
                                .script = {.write1 = "<2 <1 EIO", .one_file = true},
                                .file = "ab\n" + output_failed},
                    // Nothing written yet, so nothing to end a line of.
                    OneFileCase{.name = "StandardOutputTakesNothingAtOnce",
                                .input = "ab",
                                .script = {.write1 = "0", .one_file = true},
                                .file = output_full}),
    case_name<OneFileCase>);

TEST_P(OneFile, MessageStartsALineOfItsOwn)
{
    SKIP_UNLESS_RECORDED();
    Outcome result = run(GetParam().input, GetParam().script);
    EXPECT_EQ(result.ended, "exit 1");
    EXPECT_BYTES(result.out, GetParam().file);
}

// Each message that the program prints is one that the manual's DIAGNOSTICS
// lists, and each one listed there is printed: a case for every way the
// program fails, the C library's reason, in glibc's words or musl's,
// standing for "reason".
TEST(Faults, MessagesAreTheManualsBothWays)
{
    // The words of musl that the manual names are those the tests expect.
    std::set<std::string> musl;
    for (const auto &[glibc, musl_word] : musl_words())
        musl.insert(musl_word);
    EXPECT_EQ(manual_musl_words(), musl);
    SKIP_UNLESS_RECORDED();
    struct Way {
        std::string name;
        Script script;
        std::string reason;
    };
    std::vector<Way> ways{{"a read", {.read0 = "EIO"}, "Input/output error"},
                          {"a write", {.write1 = "ENOSPC"}, "No space left on device"},
                          {"a close", {.close1 = "EDQUOT"}, "Disk quota exceeded"}};
    // glibc's start-up in a static program cannot do without the heap.
    if (!static_glibc_binary())
        ways.push_back({"the allocation", {.fail_malloc = true}, "Cannot allocate memory"});
    std::set<std::string> printed;
    for (const Way &way : ways) {
        std::string message = run("", way.script).err;
        const size_t at = message.find(reason_words(way.reason));
        if (at != std::string::npos)
            message.replace(at, reason_words(way.reason).size(), "<reason>");
        printed.insert(message.substr(0, message.find('\n')));
    }
    TempDir dir;
    const SameFileCase &refused = same_file_cases().front();
    wait_for(launch_on_input_file(dir, refused, Launch{}));
    printed.insert(read_file(dir.path("other")).substr(0, refused.message.size() - 1));

    std::set<std::string> listed = manual_messages();
    if (static_glibc_binary())
        listed.erase("pipetap: <reason>");
    for (const std::string &message : printed)
        EXPECT_TRUE(listed.contains(message)) << "printed, not in the manual: " << message;
    for (const std::string &message : listed)
        EXPECT_TRUE(printed.contains(message)) << "in the manual, never printed: " << message;
}

// A read that fails with EIO while the input's other side is still there
// fails the run at once: only a side that has gone makes it the end.
TEST(Faults, ReadEIOWithTheOtherSideThereFailsAtOnce)
{
    SKIP_UNLESS_RECORDED();
    TempDir dir;
    Pipe input;
    Launch how;
    how.in = input.read_end;
    how.out = open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    record_calls(&how, dir.path("log"), {.read0 = "EIO"});
    pid_t pid = launch(how);
    input.close_read();
    close(how.out);
    close(how.err);
    // The writing end stays open, and nothing comes, until the run ends.
    EXPECT_EQ(wait_for(pid), "exit 1");
    EXPECT_BYTES(read_file(dir.path("err")), read_failed);
}

// An interrupted close is not made again, and fails the run. musl reports
// an interrupted close as a success, so there the run succeeds.
TEST(Faults, InterruptedCloseIsNotMadeAgain)
{
    SKIP_UNLESS_RECORDED();
    for (const Script &script : {Script{.close1 = "EINTR"}, Script{.close2 = "EINTR"}}) {
        const bool first = !script.close1.empty();
        SCOPED_TRACE(first ? "standard output" : "standard error");
        Outcome result = run("", script);
        const std::string message = failure_message(1, "Interrupted system call");
        EXPECT_EQ(result.ended, musl_binary() ? "exit 0" : "exit 1");
        EXPECT_BYTES(result.err, first && !musl_binary() ? message : "");
        std::vector<std::string> closes;
        for (const std::string &call : result.calls)
            if (call.rfind("close ", 0) == 0)
                closes.push_back(call);
        std::vector<std::string> expected{first ? "close 1 = -1 EINTR" : "close 1 = 0"};
        if (!first || musl_binary())
            expected.emplace_back(first ? "close 2 = 0" : "close 2 = -1 EINTR");
        EXPECT_LINES(closes, expected);
    }
}

TEST(Faults, FailedAllocationIsReportedBeforeAnyRead)
{
    SKIP_UNLESS_RECORDED();
    Outcome result = run("hello", {.fail_malloc = true});
    // glibc's start-up in a static program allocates before main, and dies
    // of a heap that cannot grow before pipetap runs at all, as the manual
    // says: by SIGSEGV, in glibc 2.36.
    if (static_glibc_binary()) {
        EXPECT_EQ(result.ended, "signal " + std::to_string(SIGSEGV));
        EXPECT_BYTES(result.out + result.err, "");
        return;
    }
    const std::string message = failure_message(-1, "Cannot allocate memory");
    EXPECT_EQ(result.ended, "exit 1");
    EXPECT_BYTES(result.out, "");
    EXPECT_BYTES(result.err, message);
    EXPECT_LINES(result.calls, std::vector<std::string>{whole_write(2, message)});
}

// The tracer's own cases: signals that a traced run meets change nothing of
// what it records or does. The program has no handler of its own, so the
// kernel makes a call that a signal interrupts again, unseen by the
// program; but under ptrace even a signal whose default is to be ignored
// stops the program and interrupts its waiting call (the tracer once lost a
// read's scripted action so). The call must be logged once, with its action,
// and a stopped run must stay stopped until continued. Each signal is sent
// while pipetap waits for its input, then the input arrives.
struct SignalCase {
    std::string name;
    Script script;
    std::vector<int> signals; // SIGSTOP: then data is sent, to stay unread until SIGCONT
    std::string ended = "exit 0";
    std::vector<std::string> calls = with_tail({chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"});
};

void PrintTo(const SignalCase &signals, std::ostream *out)
{
    *out << signals.name;
}

using Signals = testing::TestWithParam<SignalCase>;

INSTANTIATE_TEST_SUITE_P(
    Tracer, Signals,
    testing::Values(
        // The read made again is the one that the script's second action is for.
        SignalCase{.name = "ReadMadeAgainKeepsItsAction",
                   .script = {.read0 = "- EBADF"},
                   .signals = {SIGWINCH},
                   .ended = "exit 1",
                   .calls = {chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5",
                             chunk_read("-1 EBADF"), whole_write(2, "\n" + read_bad)}},
        SignalCase{.name = "PollMadeAgain",
                   .script = {.read0 = "EAGAIN"},
                   .signals = {SIGWINCH},
                   .calls = with_tail({chunk_read("-1 EAGAIN"), "poll 0 in = 1", chunk_read("5"),
                                       "write 1 5 = 5", "write 2 5 = 5"})},
        SignalCase{.name = "StoppedThenContinued", .signals = {SIGSTOP, SIGCONT}}),
    case_name<SignalCase>);

TEST_P(Signals, ChangeNothing)
{
    if (!tracer_records())
        GTEST_SKIP() << "the tracer cannot run " << pipetap_binary();
    TempDir dir;
    Pipe input;
    Launch how;
    how.in = input.read_end;
    how.out = open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    record_calls(&how, dir.path("log"), GetParam().script, Recorder::Tracer);
    how.env.push_back("TAP_LOADED=" + dir.path("loaded"));
    pid_t pid = launch(how);
    input.close_read();
    close(how.out);
    close(how.err);
    const pid_t program = program_pid(pid, Recorder::Tracer);
    for (int waited = 0; access(dir.path("loaded").c_str(), F_OK) != 0 && waited < 5000; ++waited)
        usleep(1000);
    // Waiting for its input, in a read or a poll, and still a moment later.
    EXPECT_TRUE(reaches_state(program, "S", 5000));
    usleep(20000);
    bool stopped = false;
    for (int signal_number : GetParam().signals) {
        ASSERT_EQ(kill(program, signal_number), 0);
        if (signal_number != SIGSTOP) {
            // Taken, and waiting again: the input must not come first.
            EXPECT_TRUE(reaches_state(program, "S", 5000));
        } else {
            EXPECT_TRUE(reaches_state(program, "tT", 5000)) << "not stopped by SIGSTOP";
            write_all(input.write_end, "hello");
            stopped = true;
            usleep(200000);
            EXPECT_TRUE(reaches_state(program, "tT", 0)) << "did not stay stopped";
            EXPECT_EQ(file_size(dir.path("out")), 0) << "wrote while stopped";
        }
    }
    if (!stopped)
        write_all(input.write_end, "hello");
    input.close_write();
    EXPECT_EQ(wait_for(pid), GetParam().ended);
    EXPECT_BYTES(read_file(dir.path("out")), "hello");
    EXPECT_LINES(read_lines(dir.path("log")), GetParam().calls);
}

} // namespace
