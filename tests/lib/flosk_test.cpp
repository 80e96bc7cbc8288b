// The C interface around the stream rules: packing with its check, round trips, the same
// bytes for any number of threads and any pieces of input, bad arguments, and sinks and
// sources that fail.
#include "flosk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "run/memory_run.h"
#include "support/checks.h"
#include "support/inputs.h"
#include "support/pack_codes.h"

#ifdef FLOSK_REPORT_LAYOUT_IN_C
// Gives the report's size as the return value and its field offsets through the array, as a C
// compiler lays them out. The C linkage lets this C++ test call it.
extern "C" size_t flosk_report_layout_in_c(size_t* offsets, size_t n);
#endif

namespace unflosk {
namespace {

using Bytes = std::vector<uint8_t>;

using test::append_bytes;

// What one packing call gave. The status starts as an error, so a result that was never filled in
// cannot pass for a success.
struct Packed {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    Bytes BYTES;
};

// Zero threads means the default number, and no_check at 0 means that the check is written. The
// options carry their own size first, without which the call would refuse them.
Packed pack(const Bytes& input, int threads = 0, int no_check = 0) {
    Packed p;
    const flosk_pack_options options{sizeof(flosk_pack_options), threads, no_check};
    p.STATUS = flosk_pack(input.data(), input.size(), &options, append_bytes, &p.BYTES, &p.REPORT);
    return p;
}

// The state behind read_input. Tests fill it by position, as in {&packed, 1000, 0, 0, FAIL_AT,
// FAIL_WITH}, so the order of the fields matters.
struct Reader {
    // Borrowed: the bytes must outlive the reader.
    const Bytes* INPUT = nullptr;
    size_t PIECE = 0;  // at most this many bytes a call
    size_t POS = 0;
    int CALLS = 0;
    // Counted from 0, so the default of -1 matches no call and the reader does not fail.
    int FAIL_AT = -1;  // this call returns FAIL_WITH
    ptrdiff_t FAIL_WITH = -1;
};

// Once POS reaches the end of the input the minimum is 0, and returning 0 is how the source says
// that the input is over.
ptrdiff_t read_input(void* ctx, void* buffer, size_t size) {
    auto& r = *static_cast<Reader*>(ctx);
    // The failing call is counted but copies nothing and leaves POS alone. FAIL_WITH may also be a
    // large positive number, which claims bytes that were not delivered.
    if (r.CALLS++ == r.FAIL_AT) return r.FAIL_WITH;
    const size_t n = std::min({size, r.PIECE, r.INPUT->size() - r.POS});
    std::copy_n(r.INPUT->begin() + static_cast<ptrdiff_t>(r.POS), n, static_cast<uint8_t*>(buffer));
    r.POS += n;
    return static_cast<ptrdiff_t>(n);
}

// Checks with EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT.
// After a failure the caller still gets the bytes that reached the sink.
Bytes restore_all(const Bytes& packed, flosk_report* report = nullptr) {
    Bytes out;
    EXPECT_EQ(flosk_restore(packed.data(), packed.size(), append_bytes, &out, report), FLOSK_OK);
    return out;
}

// Text that packs well and is the same on each run. The line numbers go 0, 919, 838 and so on, and
// repeat only after 1000 lines, because 7919 and 1000 have no common factor.
std::string text_input(size_t size) {
    std::string s;
    for (int64_t i = 0; s.size() < size; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + ": packed files restore byte for byte\n";
    // The loop ends on a whole line, so this cuts the last one to give exactly the size asked for.
    s.resize(size);
    return s;
}

struct InputCase {
    const char* WHAT;
    Bytes BYTES;
};

// The sizes lie around the packer's boundaries: 4999 and 5001 bytes beside a block of 5000, and 9
// MiB as pieces of 4, 4 and 1 MiB. A change of either unit in the packer calls for new sizes here.
std::vector<InputCase> inputs() {
    return {
        {"one byte", {0x5A}},
        {"a block less one", Bytes(4999, 'x')},
        {"a block and one", test::bytes(text_input(5001))},
        {"random", test::random_bytes(100000, 5)},
        {"text, enough to prune", test::bytes(text_input(300000))},
        {"three pieces of 4 MiB", test::bytes(text_input(9 << 20))},
    };
}

// Builds the expected file from two independent parts, the encoder's stream in memory and the
// check computed by the test support, and compares it byte for byte with the library's output.
TEST(FloskPack, WritesTheEncodersStreamThenItsCheck) {
    for (const InputCase& c : inputs()) {
        SCOPED_TRACE(c.WHAT);
        const Packed p = pack(c.BYTES);
        ASSERT_EQ(p.STATUS, FLOSK_OK);
        EXPECT_EQ(p.REPORT.reason, nullptr);
        const Bytes stream = pack_memory(c.BYTES);
        EXPECT_EQ(p.BYTES, test::with_check(stream, c.BYTES));
        // When packing, restored counts the bytes handed to the sink, which are the packed ones
        // including the check, and consumed counts the plain input.
        EXPECT_EQ(p.REPORT.restored, p.BYTES.size());
        EXPECT_EQ(p.REPORT.consumed, c.BYTES.size());
        EXPECT_EQ(p.REPORT.streams, 1u);
        EXPECT_EQ(p.REPORT.checked, 1u);

        // Without the check the output must be the bare stream, so the option may leave out the
        // end of the file but not change a code before it.
        const Packed bare = pack(c.BYTES, 0, 1);
        ASSERT_EQ(bare.STATUS, FLOSK_OK);
        EXPECT_EQ(bare.BYTES, stream);
        EXPECT_EQ(bare.REPORT.checked, 0u);
    }
}

// Through the library and through unflosk's own run, which stops at the end code and
// never reads the check.
TEST(FloskPack, RoundTripsThroughBothRestorersWithAndWithoutTheCheck) {
    for (const InputCase& c : inputs()) {
        SCOPED_TRACE(c.WHAT);
        for (int no_check : {0, 1}) {
            const Bytes packed = pack(c.BYTES, 0, no_check).BYTES;
            flosk_report r = FLOSK_REPORT_INIT;
            EXPECT_EQ(restore_all(packed, &r), c.BYTES);
            EXPECT_EQ(r.streams, 1u);
            EXPECT_EQ(r.checked, no_check == 0 ? 1u : 0u);
            // The library reads past the end code to the end of the check, so consumed covers the
            // whole packed file.
            EXPECT_EQ(r.consumed, packed.size());
            const MemoryRestore m = restore_memory(packed);
            EXPECT_EQ(m.END, Ending::RESTORED);
            EXPECT_EQ(m.BYTES, c.BYTES);
        }
    }
}

// The pieces can be packed at the same time, so this holds the rule that their results are joined
// in input order with nothing in them depending on the number of threads. Three threads for four
// pieces also makes the sharing uneven.
TEST(FloskPack, TheSameBytesForAnyNumberOfThreads) {
    const Bytes input = test::bytes(text_input(13 << 20));  // four pieces
    const Bytes by_default = pack(input).BYTES;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(pack(input, threads).BYTES, by_default);
    }
}

TEST(FloskPack, StreamingInAnyPiecesEqualsMemory) {
    for (const InputCase& c : inputs()) {
        // One byte is the smallest piece. 4093 divides neither a block nor 4 MiB, so reads end at
        // shifting places inside them, and 4 MiB matches the packer's own piece.
        for (size_t piece : {size_t{1}, size_t{4093}, size_t{1} << 22}) {
            // Of the inputs only the 9 MiB one is above this limit. The 300000-byte text still
            // runs a byte at a time.
            if (piece == 1 && c.BYTES.size() > 400000)
                continue;  // a call per byte: slow, and shown on smaller ones
            SCOPED_TRACE(std::string(c.WHAT) + ", pieces of " + std::to_string(piece));
            Reader reader{&c.BYTES, piece};
            Packed p;
            // Null options mean the defaults, which is why the result can be compared with pack
            // called without further arguments.
            p.STATUS =
                flosk_pack_stream(read_input, &reader, nullptr, append_bytes, &p.BYTES, &p.REPORT);
            ASSERT_EQ(p.STATUS, FLOSK_OK);
            const Packed whole = pack(c.BYTES);
            EXPECT_EQ(p.BYTES, whole.BYTES);
            EXPECT_EQ(p.REPORT.restored, whole.REPORT.restored);
            EXPECT_EQ(p.REPORT.consumed, whole.REPORT.consumed);
        }
    }
}

// Nothing separates the two files, so the restorer has to find the second stream right after the
// first one's check. Each stream is checked against its own bytes, which is why checked is 2 as
// well.
TEST(FloskRestore, ConcatenatedPackedFilesRestoreOneAfterAnother) {
    const Bytes a = test::bytes(text_input(70000));
    const Bytes b = test::random_bytes(30000, 9);
    const Bytes both = test::concat({pack(a).BYTES, pack(b).BYTES});
    flosk_report r = FLOSK_REPORT_INIT;
    EXPECT_EQ(restore_all(both, &r), test::concat({a, b}));
    EXPECT_EQ(r.streams, 2u);
    EXPECT_EQ(r.checked, 2u);
    EXPECT_EQ(r.consumed, both.size());
}

// Every call refuses what it cannot work with, says why, and writes nothing.
TEST(FloskInterface, BadArgumentsAreErrorsWithAReason) {
    // A valid packed file, so that in the restore cases only the argument under test is wrong. The
    // pack cases use the same bytes as plain data.
    const Bytes packed = pack(test::bytes("abc")).BYTES;
    Bytes sink;
    Bytes empty_input;
    Reader reader{&empty_input, 100};
    const flosk_pack_options negative{sizeof(flosk_pack_options), -1, 0};
    // One signature serves all the calls, so the lambdas need no captures and fit a plain function
    // pointer. Each takes what it needs from the arguments and ignores the rest.
    const struct {
        const char* WHAT;
        flosk_status (*CALL)(const Bytes&, Bytes&, Reader&, const flosk_pack_options*,
                             flosk_report*);
        const char* REASON;
    } cases[] = {
        {"restore: NULL with a size",
         [](const Bytes&, Bytes& s, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_restore(nullptr, 10, append_bytes, &s, r);
         },
         "packed is NULL but size is not 0"},
        {"restore: no sink",
         [](const Bytes& p, Bytes&, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_restore(p.data(), p.size(), nullptr, nullptr, r);
         },
         "write is NULL: there is no sink"},
        {"restore_stream: no source",
         [](const Bytes&, Bytes& s, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_restore_stream(nullptr, nullptr, append_bytes, &s, nullptr, nullptr, r);
         },
         "read is NULL: there is no source"},
        {"restore_stream: no sink",
         [](const Bytes&, Bytes&, Reader& rd, const flosk_pack_options*, flosk_report* r) {
             return flosk_restore_stream(read_input, &rd, nullptr, nullptr, nullptr, nullptr, r);
         },
         "write is NULL: there is no sink"},
        {"pack: NULL with a size",
         [](const Bytes&, Bytes& s, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_pack(nullptr, 3, nullptr, append_bytes, &s, r);
         },
         "data is NULL but size is not 0"},
        {"pack: no sink",
         [](const Bytes& p, Bytes&, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_pack(p.data(), p.size(), nullptr, nullptr, nullptr, r);
         },
         "write is NULL: there is no sink"},
        {"pack: negative threads",
         [](const Bytes& p, Bytes& s, Reader&, const flosk_pack_options* o, flosk_report* r) {
             return flosk_pack(p.data(), p.size(), o, append_bytes, &s, r);
         },
         "threads must be 0 (the default) to 1024"},
        {"pack_stream: no source",
         [](const Bytes&, Bytes& s, Reader&, const flosk_pack_options*, flosk_report* r) {
             return flosk_pack_stream(nullptr, nullptr, nullptr, append_bytes, &s, r);
         },
         "read is NULL: there is no source"},
        {"pack_stream: no sink",
         [](const Bytes&, Bytes&, Reader& rd, const flosk_pack_options*, flosk_report* r) {
             return flosk_pack_stream(read_input, &rd, nullptr, nullptr, nullptr, r);
         },
         "write is NULL: there is no sink"},
        {"pack_stream: negative threads",
         [](const Bytes&, Bytes& s, Reader& rd, const flosk_pack_options* o, flosk_report* r) {
             return flosk_pack_stream(read_input, &rd, o, append_bytes, &s, r);
         },
         "threads must be 0 (the default) to 1024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        // The cases share the sink and the reader, so both go back to their start before each one.
        // Otherwise bytes from one case could fail the empty-sink test of the next.
        sink.clear();
        reader.POS = 0;
        flosk_report r = FLOSK_REPORT_INIT;
        r.streams = 99;  // stale values must not survive
        EXPECT_EQ(c.CALL(packed, sink, reader, &negative, &r), FLOSK_ERROR);
        ASSERT_NE(r.reason, nullptr);
        EXPECT_STREQ(r.reason, c.REASON);
        // The kind of error is for programs to branch on, and the reason is for people to read.
        // Both are checked because either could be wrong alone.
        EXPECT_EQ(r.error, FLOSK_ERROR_ARGUMENT);
        EXPECT_EQ(r.classic_status, 1);
        EXPECT_EQ(r.sound, 0);
        EXPECT_EQ(r.streams, 0u);
        EXPECT_EQ(r.restored, 0u);
        EXPECT_TRUE(sink.empty());
        // The report is optional: without it the same refusal must come back through the status
        // alone.
        EXPECT_EQ(c.CALL(packed, sink, reader, &negative, nullptr), FLOSK_ERROR);  // no report
    }
}

// The empty input is the packed form of the empty file, each way; unflosk still fails on
// an empty packed file, and the report says so.
TEST(FloskInterface, TheEmptyInputPacksAndRestoresToNothing) {
    // Even with the check asked for, empty input gives no bytes at all: no end code and no check.
    // The report then counts no streams and no checks, yet is sound.
    for (int no_check : {0, 1}) {
        const Packed p = pack({}, 0, no_check);
        EXPECT_EQ(p.STATUS, FLOSK_OK);
        EXPECT_TRUE(p.BYTES.empty());
        EXPECT_EQ(p.REPORT.streams, 0u);
        EXPECT_EQ(p.REPORT.checked, 0u);
        EXPECT_EQ(p.REPORT.sound, 1);
        Bytes empty;
        // The same through a source, where the packer learns only from the first read, which
        // returns 0, that the input is empty.
        Reader reader{&empty, 100};
        Bytes sink;
        flosk_report r = FLOSK_REPORT_INIT;
        const flosk_pack_options options{sizeof(flosk_pack_options), 0, no_check};
        EXPECT_EQ(flosk_pack_stream(read_input, &reader, &options, append_bytes, &sink, &r),
                  FLOSK_OK);
        EXPECT_TRUE(sink.empty());
    }
    flosk_report r = FLOSK_REPORT_INIT;
    Bytes sink;
    // A null pointer is allowed when the size is 0. The same pointer with a size above 0 is an
    // argument error.
    EXPECT_EQ(flosk_restore(nullptr, 0, append_bytes, &sink, &r), FLOSK_OK);
    EXPECT_TRUE(sink.empty());
    EXPECT_EQ(r.streams, 0u);
    EXPECT_EQ(r.reason, nullptr);
    EXPECT_EQ(r.sound, 1);
    // The one place in this test where the two disagree: the library's status is FLOSK_OK while
    // classic_status is 1.
    EXPECT_EQ(r.classic_status, 1);
}

// Stops on its call number STOP_AT, having stored the bytes of the calls before it.
struct FailingSink {
    // Counted from 0. A value of -1 matches no call, which turns the sink into one that accepts
    // everything and only counts.
    int STOP_AT = 0;
    int CALLS = 0;
    Bytes BYTES;
};

// Any bytes of the refused call are left out, so BYTES holds exactly what was accepted and can be
// compared with the report's count.
int failing_sink(void* ctx, const void* data, size_t size) {
    auto& s = *static_cast<FailingSink*>(ctx);
    if (s.CALLS++ == s.STOP_AT) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    s.BYTES.insert(s.BYTES.end(), p, p + size);
    return 0;
}

TEST(FloskInterface, ASinkThatStopsEndsTheCallAsAnError) {
    const Bytes text = test::bytes(text_input(200000));
    const Bytes packed = pack(text).BYTES;
    for (int stop_at : {0, 1, 5}) {
        SCOPED_TRACE(stop_at);
        FailingSink sink{stop_at, 0, {}};
        flosk_report r = FLOSK_REPORT_INIT;
        EXPECT_EQ(flosk_restore(packed.data(), packed.size(), failing_sink, &sink, &r),
                  FLOSK_ERROR);
        EXPECT_STREQ(r.reason, "the sink stopped the call");
        EXPECT_EQ(r.error, FLOSK_ERROR_SINK);
        // Only accepted bytes count as restored. With a stop at call 0 the count is 0, although
        // the library had bytes ready to deliver.
        EXPECT_EQ(r.restored, sink.BYTES.size());
        EXPECT_EQ(sink.CALLS, stop_at + 1);  // never called again
        EXPECT_TRUE(std::equal(sink.BYTES.begin(), sink.BYTES.end(), text.begin()));
    }
    // Random bytes pack to many blocks; the last write is the check's.
    const Bytes random = test::random_bytes(200000, 3);
    // A full run first, to learn the number of sink calls and the complete output. The failing
    // runs use the same options, so their bytes must be a beginning of this output.
    FailingSink counting{-1, 0, {}};
    const flosk_pack_options one_thread{sizeof(flosk_pack_options), 1, 0};
    ASSERT_EQ(
        flosk_pack(random.data(), random.size(), &one_thread, failing_sink, &counting, nullptr),
        FLOSK_OK);
    // Calls are numbered from 0, so CALLS - 1 is the last one. Stopping there shows that a failure
    // on the check is reported as well, after the whole stream has been accepted.
    for (int stop_at : {0, 1, 5, counting.CALLS - 1}) {
        SCOPED_TRACE(stop_at);
        FailingSink sink{stop_at, 0, {}};
        flosk_report r = FLOSK_REPORT_INIT;
        EXPECT_EQ(flosk_pack(random.data(), random.size(), &one_thread, failing_sink, &sink, &r),
                  FLOSK_ERROR);
        EXPECT_STREQ(r.reason, "the sink stopped the call");
        EXPECT_EQ(r.restored, sink.BYTES.size());
        EXPECT_EQ(sink.CALLS, stop_at + 1);
        EXPECT_TRUE(std::equal(sink.BYTES.begin(), sink.BYTES.end(), counting.BYTES.begin()));
    }
}

// Runs each failure through both directions. A negative return is a read error whatever its value,
// and a count above the request is refused with its own reason, because trusting it would mean
// reading past what the source filled in.
TEST(FloskInterface, ASourceThatFailsEndsTheCallAsAnError) {
    const Bytes input = test::bytes(text_input(200000));
    const Bytes packed = pack(input).BYTES;
    const struct {
        const char* WHAT;
        int FAIL_AT;
        ptrdiff_t FAIL_WITH;
        const char* REASON;
    } cases[] = {
        {"-1 at once", 0, -1, "the source reported a read error"},
        {"-1 later", 3, -1, "the source reported a read error"},
        {"more than asked for", 2, 1 << 30, "the source returned more bytes than asked for"},
        {"below -1", 1, -7, "the source reported a read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.WHAT);
        // Pieces of 1000 bytes make the calls take several reads, so that a failure at a later
        // read comes after some input has already been used.
        Reader from_packed{&packed, 1000, 0, 0, c.FAIL_AT, c.FAIL_WITH};
        Bytes sink;
        flosk_report r = FLOSK_REPORT_INIT;
        EXPECT_EQ(flosk_restore_stream(read_input, &from_packed, append_bytes, &sink, nullptr,
                                       nullptr, &r),
                  FLOSK_ERROR);
        EXPECT_STREQ(r.reason, c.REASON);
        EXPECT_EQ(r.error, FLOSK_ERROR_SOURCE);
        // Bytes delivered before the source failed stay in the sink and stay counted. A caller who
        // wants all or nothing has to discard them.
        EXPECT_EQ(r.restored, sink.size());

        Reader from_input{&input, 1000, 0, 0, c.FAIL_AT, c.FAIL_WITH};
        // Emptied because the restore above may have left bytes in it, which would mix with the
        // packed ones.
        sink.clear();
        EXPECT_EQ(flosk_pack_stream(read_input, &from_input, nullptr, append_bytes, &sink, &r),
                  FLOSK_ERROR);
        EXPECT_STREQ(r.reason, c.REASON);
    }
}

// The version is given in four forms that must change together: the string from the library, the
// three macros, the number from the library and the number macro. As an example of the number,
// 1.2.3 would be 10203, so minor and patch each have to stay below 100.
TEST(FloskInterface, VersionIsTheRelease) {
    EXPECT_STREQ(flosk_version(), FLOSK_EXPECTED_VERSION);
    EXPECT_EQ(std::to_string(FLOSK_VERSION_MAJOR) + "." + std::to_string(FLOSK_VERSION_MINOR) +
                  "." + std::to_string(FLOSK_VERSION_PATCH),
              FLOSK_EXPECTED_VERSION);
    EXPECT_EQ(flosk_version_number(), unsigned{FLOSK_VERSION_NUMBER});
    EXPECT_EQ(FLOSK_VERSION_NUMBER,
              FLOSK_VERSION_MAJOR * 10000 + FLOSK_VERSION_MINOR * 100 + FLOSK_VERSION_PATCH);
}

// A C program sees the report as C++ does: same size, same offsets.
TEST(FloskInterface, TheReportHasOneLayoutInCAndCxx) {
#ifndef FLOSK_REPORT_LAYOUT_IN_C
    GTEST_SKIP() << "no C compiler of the C++ compiler's family in this build";
#else
    // The order here must be the order in which the C function fills its array, since the two are
    // compared index by index. A field added to the report needs an entry on both sides.
    const size_t cxx[] = {
        offsetof(flosk_report, restored),    offsetof(flosk_report, consumed),
        offsetof(flosk_report, damage_byte), offsetof(flosk_report, damage_bit),
        offsetof(flosk_report, reason),      offsetof(flosk_report, streams),
        offsetof(flosk_report, checked),     offsetof(flosk_report, trailing),
        offsetof(flosk_report, padding),     offsetof(flosk_report, damage),
        offsetof(flosk_report, bad_code),    offsetof(flosk_report, next_entry),
        offsetof(flosk_report, error),       offsetof(flosk_report, classic_status),
        offsetof(flosk_report, sound),       offsetof(flosk_report, size),
    };
    size_t c[std::size(cxx)] = {};
    // The size is compared as well as the offsets, which also catches a difference in the padding
    // after the last field.
    EXPECT_EQ(flosk_report_layout_in_c(c, std::size(cxx)), sizeof(flosk_report));
    for (size_t i = 0; i < std::size(cxx); ++i) EXPECT_EQ(c[i], cxx[i]) << i;
#endif
}

}  // namespace
}  // namespace unflosk

namespace unflosk {
namespace {

// A report of this version with room after it, marked, to see what a call writes.
struct GrownReport {
    flosk_report REPORT;
    // Stands for the fields that a newer caller's report would have beyond those known here.
    uint64_t LATER_FIELDS[4];
};

// The fill comes first, because it covers the size field too. Padding bytes get the pattern as
// well, which lets untouched compare raw memory.
void mark(GrownReport& g, size_t size) {
    std::memset(&g, 0xAB, sizeof g);
    g.REPORT.size = size;
}
// Builds the same marked report again and compares all its bytes, so a single byte written by the
// refused call is found.
bool untouched(const GrownReport& g, size_t size) {
    GrownReport expected;
    mark(expected, size);
    return std::memcmp(&g, &expected, sizeof g) == 0;
}

// A caller's report and options begin with their size: a smaller one than this version's
// makes the call fail with nothing written to it; a larger one is filled up to this
// version's fields and keeps the rest and its size.
TEST(FloskInterface, ReportsAndOptionsAreTakenByTheirSize) {
    const Bytes packed = pack(test::bytes("sized")).BYTES;
    const Bytes data = test::bytes("sized");
    // Neither context is run. They are here only for their report calls, which must obey the same
    // size rule as the calls that do work.
    flosk_restorer* r = flosk_restorer_new();
    flosk_packer* p = flosk_packer_new();
    ASSERT_TRUE(r != nullptr && p != nullptr);
    const struct {
        const char* WHAT;
        // A std::function, because these lambdas capture the data and the contexts.
        std::function<flosk_status(flosk_report*)> CALL;
    } calls[] = {
        {"flosk_restore",
         [&](flosk_report* rep) {
             Bytes s;
             return flosk_restore(packed.data(), packed.size(), append_bytes, &s, rep);
         }},
        {"flosk_pack",
         [&](flosk_report* rep) {
             Bytes s;
             return flosk_pack(data.data(), data.size(), nullptr, append_bytes, &s, rep);
         }},
        {"flosk_restore_buffer",
         [&](flosk_report* rep) {
             Bytes s(10);
             return flosk_restore_buffer(packed.data(), packed.size(), s.data(), s.size(), nullptr,
                                         rep);
         }},
        {"flosk_restorer_report", [&](flosk_report* rep) { return flosk_restorer_report(r, rep); }},
        {"flosk_packer_report", [&](flosk_report* rep) { return flosk_packer_report(p, rep); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.WHAT);
        // A size of 0, room for the size field alone, and one byte less than a full report. In
        // each case the size alone must lead to the refusal, before anything is written.
        for (size_t small : {size_t{0}, sizeof(size_t), sizeof(flosk_report) - 1}) {
            GrownReport g;
            mark(g, small);
            EXPECT_EQ(c.CALL(&g.REPORT), FLOSK_ERROR);
            EXPECT_TRUE(untouched(g, small));
        }
        GrownReport g;
        // The size covers the later fields too, so the call is told that it may write there and
        // must still leave them alone.
        mark(g, sizeof g);
        // Only an error is ruled out, since a context that has not run reports FLOSK_MORE rather
        // than FLOSK_OK.
        EXPECT_NE(c.CALL(&g.REPORT), FLOSK_ERROR);
        // The caller's size is kept, not replaced with this version's smaller one, so the same
        // report can be passed again.
        EXPECT_EQ(g.REPORT.size, sizeof g);
        EXPECT_EQ(g.REPORT.error, FLOSK_ERROR_NONE);
        for (uint64_t later : g.LATER_FIELDS) EXPECT_EQ(later, 0xABABABABABABABABu);
    }
    flosk_pack_options small = FLOSK_PACK_OPTIONS_INIT;
    // One byte short is enough for a refusal. The report passed along has its full size, so here
    // the kind of error can be read from it.
    small.size = sizeof(flosk_pack_options) - 1;
    Bytes sink;
    flosk_report rep = FLOSK_REPORT_INIT;
    EXPECT_EQ(flosk_pack(data.data(), data.size(), &small, append_bytes, &sink, &rep), FLOSK_ERROR);
    EXPECT_EQ(rep.error, FLOSK_ERROR_ARGUMENT);
    EXPECT_TRUE(sink.empty());
    // The contexts belong to the caller and are released once the lambdas that captured them are
    // no longer called.
    flosk_restorer_free(r);
    flosk_packer_free(p);
}

// What a context refuses: each kind in the report, an argument's ending the context (as
// any error does), a call after the ending changing nothing but the report's error.
TEST(FloskInterface, AContextSaysWhatKindOfErrorEndedIt) {
    const Bytes packed = pack(test::bytes("errors end a context")).BYTES;
    Bytes room(64);
    const struct {
        const char* WHAT;
        std::function<flosk_status(flosk_restorer*)> CALL;
    } refusals[] = {
        {"no input",
         [&](flosk_restorer* r) {
             flosk_out out{room.data(), room.size(), 0};
             return flosk_restorer_run(r, nullptr, &out, 1);
         }},
        {"no output",
         [&](flosk_restorer* r) {
             flosk_in in{packed.data(), packed.size(), 0};
             return flosk_restorer_run(r, &in, nullptr, 1);
         }},
        {"in's pos above its size",
         [&](flosk_restorer* r) {
             // A position equal to the size would be valid and mean that nothing is left, so the
             // first wrong value is one more.
             flosk_in in{packed.data(), packed.size(), packed.size() + 1};
             flosk_out out{room.data(), room.size(), 0};
             return flosk_restorer_run(r, &in, &out, 1);
         }},
        {"out's pos above its size",
         [&](flosk_restorer* r) {
             flosk_in in{packed.data(), packed.size(), 0};
             flosk_out out{room.data(), 4, 5};
             return flosk_restorer_run(r, &in, &out, 1);
         }},
        {"a NULL src with bytes to read",
         [&](flosk_restorer* r) {
             // The null pointer is refused because 3 bytes are said to be there.
             flosk_in in{nullptr, 3, 0};
             flosk_out out{room.data(), room.size(), 0};
             return flosk_restorer_run(r, &in, &out, 1);
         }},
        {"a NULL dst with room to write",
         [&](flosk_restorer* r) {
             flosk_in in{packed.data(), packed.size(), 0};
             flosk_out out{nullptr, 3, 0};
             return flosk_restorer_run(r, &in, &out, 1);
         }},
    };
    flosk_restorer* r = flosk_restorer_new();
    ASSERT_NE(r, nullptr);
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.WHAT);
        // An error ends the context, so each case needs a reset. Without it the second case would
        // be refused for its state, and its argument would not be looked at.
        flosk_restorer_reset(r);
        EXPECT_EQ(c.CALL(r), FLOSK_ERROR);
        flosk_report rep = FLOSK_REPORT_INIT;
        // The report call returns the status of the context itself, so FLOSK_ERROR here is the
        // ending being reported and not a failure to report.
        EXPECT_EQ(flosk_restorer_report(r, &rep), FLOSK_ERROR);
        EXPECT_EQ(rep.error, FLOSK_ERROR_ARGUMENT);
        EXPECT_NE(rep.reason, nullptr);
        EXPECT_EQ(rep.classic_status, 1);
        EXPECT_EQ(rep.sound, 0);
        // Ended: the next run is refused, the report keeps the ending but for its error.
        flosk_in in{packed.data(), packed.size(), 0};
        flosk_out out{room.data(), room.size(), 0};
        // These arguments are valid, so the refusal can come only from the ended state. The
        // positions stay at 0: nothing was read or written.
        EXPECT_EQ(flosk_restorer_run(r, &in, &out, 1), FLOSK_ERROR);
        EXPECT_EQ(in.pos, 0u);
        EXPECT_EQ(out.pos, 0u);
        flosk_report after = FLOSK_REPORT_INIT;
        EXPECT_EQ(flosk_restorer_report(r, &after), FLOSK_ERROR);
        // The error tells about the latest call and the reason about the ending, so a caller can
        // see both that the context was already over and why.
        EXPECT_EQ(after.error, FLOSK_ERROR_STATE);
        EXPECT_STREQ(after.reason, rep.reason);
    }
    // After a sound ending too; and parameters only before the first run, 0 or 1.
    flosk_restorer_reset(r);
    // A refused parameter does not end the context, unlike a refused run: the report below still
    // says FLOSK_MORE, and the run after it succeeds. The second call is refused because the
    // restorer does not take the threads parameter.
    EXPECT_EQ(flosk_restorer_set(r, FLOSK_PARAM_ONE_STREAM, 2), FLOSK_ERROR);
    EXPECT_EQ(flosk_restorer_set(r, FLOSK_PARAM_THREADS, 1), FLOSK_ERROR);
    flosk_report rep = FLOSK_REPORT_INIT;
    EXPECT_EQ(flosk_restorer_report(r, &rep), FLOSK_MORE);
    EXPECT_EQ(rep.error, FLOSK_ERROR_ARGUMENT);
    flosk_in in{packed.data(), packed.size(), 0};
    flosk_out out{room.data(), room.size(), 0};
    EXPECT_EQ(flosk_restorer_run(r, &in, &out, 1), FLOSK_OK);
    // The value 1 is valid, but the context has already run, so the call is refused for its
    // timing.
    EXPECT_EQ(flosk_restorer_set(r, FLOSK_PARAM_ONE_STREAM, 1), FLOSK_ERROR);
    EXPECT_EQ(flosk_restorer_run(r, &in, &out, 1), FLOSK_ERROR);
    // The stream ended soundly, and the two refused calls after it do not change that. The status
    // stays FLOSK_OK with one stream, and only the error field records the refusals.
    EXPECT_EQ(flosk_restorer_report(r, &rep), FLOSK_OK);
    EXPECT_EQ(rep.error, FLOSK_ERROR_STATE);
    EXPECT_EQ(rep.streams, 1u);
    EXPECT_EQ(rep.sound, 1);
    EXPECT_EQ(std::string(room.begin(), room.begin() + 20), "errors end a context");
    flosk_restorer_free(r);
    // Without a context there is nothing to report to.
    EXPECT_EQ(flosk_restorer_run(nullptr, &in, &out, 1), FLOSK_ERROR);
    EXPECT_EQ(flosk_restorer_report(nullptr, &rep), FLOSK_ERROR);
    EXPECT_EQ(flosk_packer_run(nullptr, &in, &out, 1), FLOSK_ERROR);
    // Freeing null is allowed, so cleanup code needs no test for a context that could not be made.
    flosk_restorer_free(nullptr);
    flosk_packer_free(nullptr);
}

// The buffer calls: a buffer too small holds the first bytes and says what was needed.
TEST(FloskInterface, BufferCallsSayWhatSizeTheyNeed) {
    const Bytes text = test::bytes(text_input(50000));
    const Bytes packed = pack(text).BYTES;
    // Exactly the size of the result: the call needs no spare room.
    Bytes out(text.size());
    size_t written = 0;
    flosk_report rep = FLOSK_REPORT_INIT;
    EXPECT_EQ(
        flosk_restore_buffer(packed.data(), packed.size(), out.data(), out.size(), &written, &rep),
        FLOSK_OK);
    EXPECT_EQ(out, text);
    EXPECT_EQ(written, text.size());
    Bytes small(1000);
    // On too little space, written is the full 50000 and not the 1000 bytes stored, so a caller
    // can allocate that much and call again. It must not be taken as the number of valid bytes in
    // the buffer.
    EXPECT_EQ(flosk_restore_buffer(packed.data(), packed.size(), small.data(), small.size(),
                                   &written, &rep),
              FLOSK_ERROR);
    EXPECT_EQ(rep.error, FLOSK_ERROR_SPACE);
    EXPECT_EQ(written, text.size());
    EXPECT_TRUE(std::equal(small.begin(), small.end(), text.begin()));
    // One byte short is the tightest failure. It cuts into the check at the end, and the call must
    // still give the full size.
    Bytes tight(packed.size() - 1);
    EXPECT_EQ(
        flosk_pack_buffer(text.data(), text.size(), tight.data(), tight.size(), &written, &rep),
        FLOSK_ERROR);
    EXPECT_EQ(rep.error, FLOSK_ERROR_SPACE);
    EXPECT_EQ(written, packed.size());
    EXPECT_TRUE(std::equal(tight.begin(), tight.end(), packed.begin()));
    // NULL for what a caller does not want; no room for an empty result.
    EXPECT_EQ(flosk_restore_buffer(nullptr, 0, nullptr, 0, nullptr, nullptr), FLOSK_OK);
    EXPECT_EQ(flosk_pack_buffer(nullptr, 0, nullptr, 0, &written, nullptr), FLOSK_OK);
    EXPECT_EQ(written, 0u);
    // A null buffer that claims 5 bytes is a wrong argument and not a lack of space, so a caller
    // who retries with more room on FLOSK_ERROR_SPACE does not retry on this.
    EXPECT_EQ(flosk_restore_buffer(packed.data(), packed.size(), nullptr, 5, nullptr, &rep),
              FLOSK_ERROR);
    EXPECT_EQ(rep.error, FLOSK_ERROR_ARGUMENT);
}

TEST(FloskInterface, Crc32IsGzips) {
    const Bytes text = test::bytes(text_input(100000));
    EXPECT_EQ(flosk_crc32(0, text.data(), text.size()), test::crc32_bitwise(text));
    // The first 40000 bytes give the starting value for the other 60000, so data can be checked in
    // parts. The value passed on is the finished CRC, with no conversion in between.
    const uint32_t half = flosk_crc32(0, text.data(), 40000);
    EXPECT_EQ(flosk_crc32(half, text.data() + 40000, text.size() - 40000),
              test::crc32_bitwise(text));
    EXPECT_EQ(flosk_crc32(0, nullptr, 0), 0u);
}

}  // namespace
}  // namespace unflosk
