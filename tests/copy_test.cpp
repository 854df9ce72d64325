// The copy itself: both outputs byte-exact, in what order and in what calls.
#include "harness.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{

// Each size's input opens with the byte values in order, so that from 256
// bytes on it holds every one: NUL, CR, LF, Ctrl+D, Ctrl+Z, DEL and those
// above 127 among them.
using Sizes = testing::TestWithParam<size_t>;

// The sizes sit around the chunk boundary: 0 makes only the end-of-input cycle, ChunkSize fills
// one read exactly and still needs a further read of 0 to end, ChunkSize + 1 leaves a one-byte
// second chunk, and 5 * ChunkSize + 12345 ends on a partial chunk.
INSTANTIATE_TEST_SUITE_P(AroundTheChunk, Sizes,
                         testing::Values(0, 1, 255, ChunkSize - 1, ChunkSize, ChunkSize + 1,
                                         2 * ChunkSize, 5 * ChunkSize + 12345),
                         testing::PrintToStringParamName());

TEST_P(Sizes, RegularFileReachesBothOutputsExactly)
{
    std::string input = every_byte(GetParam());
    Outcome result = run(input);
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, input) << "standard output differs";
    EXPECT_BYTES(result.err, input) << "standard error differs";
    // The byte checks come before the skip, so they count whether or not calls were recorded.
    SKIP_UNLESS_RECORDED();
    EXPECT_EQ(check_calls(result.calls), "");
}

TEST_P(Sizes, PipeFedInIrregularPiecesReachesBothOutputsExactly)
{
    std::string input = every_byte(GetParam(), 7);
    TempDir dir;
    Pipe feed;
    Launch how;
    how.in = feed.read_end;
    how.out = open_output(dir.path("out"));
    how.err = open_output(dir.path("err"));
    record_calls(&how, dir.path("log"));
    pid_t pid = launch(how);
    // The parent keeps only the pipe's write end, whose close below is what pipetap reads as end
    // of input.
    feed.close_read();
    close(how.out);
    close(how.err);

    // Seeded by the size, so each size feeds the same pieces and pauses on every run; pieces of 1
    // to 100000 bytes fall both under and over a chunk, so reads need not line up with them.
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    for (size_t done = 0; done < input.size();) {
        size_t piece = std::min(input.size() - done, size_t{1} + random() % 100000);
        write_all(feed.write_end, input.substr(done, piece));
        done += piece;
        // About one piece in four is followed by a pause of up to 2 ms, during which pipetap can
        // find the pipe empty and wait on it.
        if (random() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
    feed.close_write();

    EXPECT_EQ(wait_for(pid), "exit 0");
    EXPECT_BYTES(read_file(dir.path("out")), input) << "standard output differs";
    EXPECT_BYTES(read_file(dir.path("err")), input) << "standard error differs";
    SKIP_UNLESS_RECORDED();
    EXPECT_EQ(check_calls(read_lines(dir.path("log"))), "");
}

// The whole record of calls for a file input: one read of a whole chunk per
// cycle, each ChunkSize written once to 1 and then once to 2, a last cycle that
// reads 0 and makes two zero-byte writes, and the closes of 1 and 2.
struct CallsCase {
    size_t size;
    std::vector<std::string> calls;
};

using ExactCalls = testing::TestWithParam<CallsCase>;

// With ChunkSize bytes the read that fills the buffer is not the end: the loop stops only on a
// read of 0, which comes in the tail.
INSTANTIATE_TEST_SUITE_P(
    Copy, ExactCalls,
    testing::Values(
        CallsCase{.size = 0, .calls = with_tail({})},
        CallsCase{.size = 5,
                  .calls = with_tail({chunk_read("5"), "write 1 5 = 5", "write 2 5 = 5"})},
        CallsCase{.size = ChunkSize,
                  .calls = with_tail({chunk_read(std::to_string(ChunkSize)),
                                      whole_write(1, ChunkSize), whole_write(2, ChunkSize)})},
        CallsCase{.size = ChunkSize + 1,
                  .calls = with_tail({chunk_read(std::to_string(ChunkSize)),
                                      whole_write(1, ChunkSize), whole_write(2, ChunkSize),
                                      chunk_read("1"), "write 1 1 = 1", "write 2 1 = 1"})}));

TEST_P(ExactCalls, AreThreePerChunk)
{
    // Skipped first, as this test checks nothing but the recorded calls.
    SKIP_UNLESS_RECORDED();
    Outcome result = run(every_byte(GetParam().size));
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_LINES(result.calls, GetParam().calls);
}

TEST(Copy, OneFileForBothOutputsGetsEachChunkTwiceStandardOutputFirst)
{
    // Read from a regular file, this comes as chunks of ChunkSize, ChunkSize and 1000 bytes; with
    // both outputs on one file it must hold A A B B C C.
    std::string input = every_byte(2 * ChunkSize + 1000, 3);
    TempDir dir;
    write_file(dir.path("in"), input);
    Launch how;
    how.in = open_input(dir.path("in"));
    how.out = open_output(dir.path("both"));
    how.err = how.out;
    pid_t pid = launch_and_close(how);
    EXPECT_EQ(wait_for(pid), "exit 0");

    EXPECT_BYTES(read_file(dir.path("both")), each_chunk_twice(input))
        << "chunks not doubled in order";
}

using Arguments = testing::TestWithParam<std::vector<std::string>>;

// pipetap's main takes no arguments, so options, a file name and an empty argument are all
// ignored.
INSTANTIATE_TEST_SUITE_P(Copy, Arguments,
                         testing::Values(std::vector<std::string>{"--help"},
                                         std::vector<std::string>{"--version"},
                                         std::vector<std::string>{"-"},
                                         std::vector<std::string>{"-u", "-n", "10"},
                                         std::vector<std::string>{"/no/such/file", "a b", ""}));

TEST_P(Arguments, ChangeNothing)
{
    std::string input = every_byte(ChunkSize + 10);
    Outcome result = run(input, {.args = GetParam()});
    EXPECT_EQ(result.ended, "exit 0");
    EXPECT_BYTES(result.out, input);
    EXPECT_BYTES(result.err, input);
    SKIP_UNLESS_RECORDED();
    // Ignored down to the calls: the record must match that of a run with no arguments.
    EXPECT_LINES(result.calls, run(input).calls);
}

} // namespace
