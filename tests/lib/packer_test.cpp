// The packer context that every pack is built on: the same packed bytes as flosk_pack for
// every cut of the input, every room for the output and every thread count; its
// parameters, its reuse, and the bound on what it can give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flosk.h"
#include "support/context_run.h"
#include "support/inputs.h"
#include "support/pack_codes.h"

namespace unflosk {
namespace {

using Bytes = std::vector<uint8_t>;

using test::append_bytes;
using test::random_bytes;
using test::text_bytes;

Bytes one_shot(const Bytes& input, int threads, int no_check) {
    Bytes out;
    const flosk_pack_options options{sizeof(flosk_pack_options), threads, no_check};
    EXPECT_EQ(flosk_pack(input.data(), input.size(), &options, append_bytes, &out, nullptr),
              FLOSK_OK);
    return out;
}

struct Packed {
    flosk_status STATUS = FLOSK_ERROR;
    flosk_report REPORT = FLOSK_REPORT_INIT;
    Bytes BYTES;
};

// Feeds input in pieces of `piece` bytes into rooms of `room` bytes, as a caller does, held
// to the contract; flushed after every `flush_every` pieces (0: never).
Packed run_packer(flosk_packer* p, const Bytes& input, size_t piece, size_t room,
                  size_t flush_every = 0) {
    test::Feeding feeding{test::every(piece), test::every(room)};
    feeding.FLUSH_EVERY = flush_every;
    const test::ContextRun run = test::run_packer(p, input, feeding);
    EXPECT_TRUE(run.CONTRACT_KEPT);
    return {run.STATUS, run.REPORT, run.OUT};
}

Packed pack_by_context(const Bytes& input, size_t piece, size_t room, int threads = 0,
                       int check = 1, size_t flush_every = 0) {
    flosk_packer* p = flosk_packer_new();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, threads), FLOSK_OK);
    EXPECT_EQ(flosk_packer_set(p, FLOSK_PARAM_CHECK, check), FLOSK_OK);
    Packed r = run_packer(p, input, piece, room, flush_every);
    flosk_packer_free(p);
    return r;
}

TEST(Packer, GivesFloskPacksBytesForEveryCutRoomAndThreadCount) {
    const struct {
        const char* WHAT;
        Bytes INPUT;
        std::vector<std::pair<size_t, size_t>> CUTS;  // input piece, output room
    } cases[] = {
        {"the empty input", {}, {{1, 1}, {4096, 65536}}},
        {"one byte", {0x5A}, {{1, 1}, {2, 3}}},
        {"a block of text", text_bytes(5001), {{1, 1}, {2, 7}, {3, 65536}, {7, 3}}},
        {"random bytes", random_bytes(100000, 5), {{7, 1}, {4096, 13}, {65536, 65536}}},
        {"text over three pieces of 4 MiB",
         text_bytes(9 << 20),
         {{4096, 65536}, {1 << 20, 4093}, {65536, 1}}},
    };
    for (const auto& c : cases) {
        for (int threads : {0, 1, 3}) {
            for (int check : {1, 0}) {
                const Bytes whole = one_shot(c.INPUT, threads, check == 0);
                for (const auto& [piece, room] : c.CUTS) {
                    SCOPED_TRACE(std::string(c.WHAT) + ", " + std::to_string(threads) +
                                 " threads, check " + std::to_string(check) + ", pieces of " +
                                 std::to_string(piece) + ", room " + std::to_string(room));
                    const Packed p = pack_by_context(c.INPUT, piece, room, threads, check);
                    ASSERT_EQ(p.STATUS, FLOSK_OK);
                    EXPECT_EQ(p.BYTES, whole);
                    EXPECT_EQ(p.REPORT.restored, whole.size());
                    EXPECT_EQ(p.REPORT.consumed, c.INPUT.size());
                    EXPECT_EQ(p.REPORT.streams, c.INPUT.empty() ? 0u : 1u);
                    EXPECT_EQ(p.REPORT.checked, c.INPUT.empty() || check == 0 ? 0u : 1u);
                    EXPECT_EQ(p.REPORT.error, FLOSK_ERROR_NONE);
                    EXPECT_EQ(p.REPORT.classic_status, 1);
                    EXPECT_EQ(p.REPORT.sound, 1);
                }
            }
        }
    }
}

// The format has one way of packing: a flush adds nothing to the stream, however often it
// comes, wherever it cuts the pieces of 4 MiB and into whatever room.
TEST(Packer, GivesFloskPacksBytesHoweverOftenItIsFlushed) {
    const struct {
        const char* WHAT;
        Bytes INPUT;
        std::vector<std::array<size_t, 3>> CUTS;  // input piece, output room, flush every
    } cases[] = {
        {"one byte", {0x5A}, {{1, 1, 1}}},
        {"a block of text", text_bytes(5001), {{1, 1, 1}, {7, 3, 1}, {100, 65536, 3}}},
        {"random bytes", random_bytes(100000, 6), {{4096, 13, 1}, {65536, 65536, 1}}},
        {"text over three pieces of 4 MiB",
         text_bytes(9 << 20),
         {{1 << 20, 65536, 1}, {(1 << 20) + 3, 4093, 2}, {4 << 20, 65536, 1}}},
    };
    for (const auto& c : cases) {
        for (int threads : {0, 1, 3}) {
            for (int check : {1, 0}) {
                const Bytes whole = one_shot(c.INPUT, threads, check == 0);
                for (const auto& [piece, room, every] : c.CUTS) {
                    SCOPED_TRACE(std::string(c.WHAT) + ", " + std::to_string(threads) +
                                 " threads, check " + std::to_string(check) + ", pieces of " +
                                 std::to_string(piece) + ", room " + std::to_string(room) +
                                 ", a flush every " + std::to_string(every) + " pieces");
                    const Packed p = pack_by_context(c.INPUT, piece, room, threads, check, every);
                    ASSERT_EQ(p.STATUS, FLOSK_OK);
                    EXPECT_EQ(p.BYTES, whole);
                    EXPECT_EQ(p.REPORT.restored, whole.size());
                    EXPECT_EQ(p.REPORT.consumed, c.INPUT.size());
                }
            }
        }
    }
}

// After a flush, the packed bytes handed out so far hold the codes of what was written,
// all but its last two strings (here under 256 bytes), however many pieces were under way
// on threads: restored as they are, cut short, they give all of it but those. (A restorer
// that waits for more input keeps its last block of 5000 restored bytes until it comes.)
TEST(Packer, AFlushHandsOutTheCodesOfAllButTheLastStringsWritten) {
    const Bytes input = text_bytes(9 << 20);
    for (int threads : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        flosk_packer* p = flosk_packer_new();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, threads), FLOSK_OK);
        Bytes room(flosk_pack_bound(input.size()));
        flosk_out packed{room.data(), room.size(), 0};
        for (size_t written = 0; written < input.size();) {
            // Pieces that cut the 4 MiB pieces anywhere: a flush with one of those pieces
            // under way on each thread and one gathered.
            const size_t n = std::min<size_t>(1'300'001, input.size() - written);
            flosk_in in{input.data() + written, n, 0};
            ASSERT_EQ(flosk_packer_run(p, &in, &packed, 0), FLOSK_MORE);
            ASSERT_EQ(in.pos, n);
            written += n;
            ASSERT_EQ(flosk_packer_flush(p, &packed), FLOSK_OK);
            SCOPED_TRACE("after " + std::to_string(written) + " bytes");
            Bytes restored;
            flosk_report r = FLOSK_REPORT_INIT;
            EXPECT_EQ(flosk_restore(room.data(), packed.pos, test::append_bytes, &restored, &r),
                      FLOSK_DAMAGED);
            EXPECT_EQ(r.damage, FLOSK_DAMAGE_TRUNCATED);
            EXPECT_GE(restored.size() + 256, written);  // two strings of this text: fewer
            EXPECT_LE(restored.size(), written);
            EXPECT_TRUE(std::equal(restored.begin(), restored.end(), input.begin()));
        }
        flosk_in none{nullptr, 0, 0};
        ASSERT_EQ(flosk_packer_run(p, &none, &packed, 1), FLOSK_OK);
        room.resize(packed.pos);
        EXPECT_EQ(room, one_shot(input, threads, 0));
        flosk_packer_free(p);
    }
}

// A flush with nothing taken yet gives nothing and leaves the parameters open; one into
// too little room leaves the rest waiting for the next flush or run; after the ending, or
// with a bad room, it is refused as a run is.
TEST(Packer, FlushGivesWhatWaitsAndIsRefusedAsARunIs) {
    flosk_packer* p = flosk_packer_new();
    ASSERT_NE(p, nullptr);
    Bytes room(64);
    flosk_out out{room.data(), room.size(), 0};
    EXPECT_EQ(flosk_packer_flush(p, &out), FLOSK_OK);
    EXPECT_EQ(out.pos, 0u);
    EXPECT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, 2), FLOSK_OK);
    EXPECT_EQ(flosk_packer_flush(nullptr, &out), FLOSK_ERROR);

    const Bytes input = random_bytes(20000, 7);  // about 20000 packed bytes at once
    flosk_in in{input.data(), input.size(), 0};
    EXPECT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
    EXPECT_EQ(out.pos, 0u);  // all of it gathered for the first piece
    Bytes packed;
    for (int calls = 0; calls < 2; ++calls) {
        out.pos = 0;
        EXPECT_EQ(flosk_packer_flush(p, &out), FLOSK_MORE);
        EXPECT_EQ(out.pos, out.size);
        packed.insert(packed.end(), room.begin(), room.end());
    }
    Bytes more(1 << 16);
    flosk_out rest{more.data(), more.size(), 0};
    EXPECT_EQ(flosk_packer_run(p, &in, &rest, 0), FLOSK_MORE);  // what waits goes first
    EXPECT_GT(rest.pos, 10000u);
    packed.insert(packed.end(), more.begin(), more.begin() + static_cast<ptrdiff_t>(rest.pos));
    rest.pos = 0;
    EXPECT_EQ(flosk_packer_flush(p, &rest), FLOSK_OK);
    EXPECT_EQ(rest.pos, 0u);  // nothing new since
    EXPECT_EQ(flosk_packer_run(p, &in, &rest, 1), FLOSK_OK);
    packed.insert(packed.end(), more.begin(), more.begin() + static_cast<ptrdiff_t>(rest.pos));
    EXPECT_EQ(packed, one_shot(input, 2, 0));

    flosk_report before = FLOSK_REPORT_INIT, after = FLOSK_REPORT_INIT;
    flosk_packer_report(p, &before);
    rest.pos = 0;
    EXPECT_EQ(flosk_packer_flush(p, &rest), FLOSK_ERROR);
    EXPECT_EQ(flosk_packer_report(p, &after), FLOSK_OK);
    EXPECT_EQ(after.error, FLOSK_ERROR_STATE);
    EXPECT_EQ(after.restored, before.restored);
    EXPECT_EQ(rest.pos, 0u);

    flosk_packer_reset(p);
    flosk_in some{input.data(), 100, 0};
    EXPECT_EQ(flosk_packer_run(p, &some, &rest, 0), FLOSK_MORE);
    flosk_out bad{nullptr, 10, 0};
    EXPECT_EQ(flosk_packer_flush(p, &bad), FLOSK_ERROR);
    EXPECT_EQ(flosk_packer_report(p, &after), FLOSK_ERROR);
    EXPECT_EQ(after.error, FLOSK_ERROR_ARGUMENT);
    flosk_packer_free(p);
}

// A packer holds back no more than a few MB of packed bytes however much it is given: once
// they wait for room it takes no more input. Its pieces in flight (one being gathered and
// one more per thread) are what it holds of the input.
TEST(Packer, TakesNoMoreInputWhilePackedBytesWait) {
    const Bytes input = random_bytes(40 << 20, 8);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        flosk_packer* p = flosk_packer_new();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, threads), FLOSK_OK);
        flosk_in in{input.data(), input.size(), 0};
        Bytes room(1);
        flosk_out out{room.data(), room.size(), 0};
        EXPECT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
        EXPECT_EQ(out.pos, 1u);  // what waits came once a piece was packed
        EXPECT_LE(in.pos, static_cast<size_t>(threads + 1) * (4 << 20) + (1 << 16));
        const size_t taken = in.pos;
        out.pos = 0;
        EXPECT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
        EXPECT_EQ(in.pos, taken);  // bytes still wait: nothing more is taken
        flosk_packer_free(p);
    }
}

TEST(Packer, ParametersAreSetBeforeTheFirstRunAndChecked) {
    flosk_packer* p = flosk_packer_new();
    ASSERT_NE(p, nullptr);
    flosk_report r = FLOSK_REPORT_INIT;
    const struct {
        const char* WHAT;
        flosk_param PARAM;
        int VALUE;
        flosk_status STATUS;
    } sets[] = {
        {"threads below 0", FLOSK_PARAM_THREADS, -1, FLOSK_ERROR},
        {"threads above 1024", FLOSK_PARAM_THREADS, 1025, FLOSK_ERROR},
        {"a check that is neither 0 nor 1", FLOSK_PARAM_CHECK, 2, FLOSK_ERROR},
        {"a restorer's parameter", FLOSK_PARAM_ONE_STREAM, 1, FLOSK_ERROR},
        {"no such parameter", static_cast<flosk_param>(0), 0, FLOSK_ERROR},
        {"1024 threads", FLOSK_PARAM_THREADS, 1024, FLOSK_OK},
        {"two threads", FLOSK_PARAM_THREADS, 2, FLOSK_OK},
        {"no check", FLOSK_PARAM_CHECK, 0, FLOSK_OK},
    };
    for (const auto& c : sets) {
        SCOPED_TRACE(c.WHAT);
        EXPECT_EQ(flosk_packer_set(p, c.PARAM, c.VALUE), c.STATUS);
        EXPECT_EQ(flosk_packer_report(p, &r), FLOSK_MORE);  // not ended by a refused set
        if (c.STATUS == FLOSK_ERROR) {
            EXPECT_EQ(r.error, FLOSK_ERROR_ARGUMENT);
        }
    }
    // The refused sets changed nothing: two threads and no check, as last set.
    const Bytes input = text_bytes(300000);
    const Packed first = run_packer(p, input, 4096, 4096);
    EXPECT_EQ(first.STATUS, FLOSK_OK);
    EXPECT_EQ(first.BYTES, one_shot(input, 2, 1));
    EXPECT_EQ(first.REPORT.error, FLOSK_ERROR_NONE);
    // Kept by reset; too late once a run has been made.
    flosk_packer_reset(p);
    flosk_in in{input.data(), 10, 0};
    Bytes room(100);
    flosk_out out{room.data(), room.size(), 0};
    EXPECT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
    EXPECT_EQ(flosk_packer_set(p, FLOSK_PARAM_CHECK, 1), FLOSK_ERROR);
    EXPECT_EQ(flosk_packer_report(p, &r), FLOSK_MORE);
    EXPECT_EQ(r.error, FLOSK_ERROR_STATE);
    flosk_packer_reset(p);
    EXPECT_EQ(run_packer(p, input, 65536, 65536).BYTES, first.BYTES);
    flosk_packer_free(p);
}

// The caller's threads in place of the packer's own: a queue of the work run hands over,
// run as each case says.
struct Runner {
    enum How { AT_ONCE, REFUSED, EVERY_OTHER_REFUSED, BY_A_THREAD, NEVER_BEFORE_THE_END };
    How HOW = AT_ONCE;
    std::mutex LOCK;
    std::deque<std::pair<void (*)(void*), void*>> QUEUED;
    int HANDED = 0;  // calls of run
    bool CLOSED = false;
    std::thread WORKER;  // BY_A_THREAD: runs the queue, newest first, until closed

    void run_queued() {
        std::unique_lock<std::mutex> held(LOCK);
        while (!QUEUED.empty()) {
            const auto [work, arg] = QUEUED.back();
            QUEUED.pop_back();
            held.unlock();
            work(arg);
            held.lock();
        }
    }
};

int hand_to(void* ctx, void (*work)(void*), void* arg) {
    auto& R = *static_cast<Runner*>(ctx);
    std::lock_guard<std::mutex> held(R.LOCK);
    ++R.HANDED;
    if (R.HOW == Runner::REFUSED || (R.HOW == Runner::EVERY_OTHER_REFUSED && R.HANDED % 2 == 0))
        return 1;
    if (R.HOW == Runner::AT_ONCE) {
        work(arg);
        return 0;
    }
    R.QUEUED.emplace_back(work, arg);
    return 0;
}

// Whoever packs each piece, and whenever, the bytes are those of the packer's own threads,
// flushed or not; the packer packs itself what no thread has begun when it needs it (at
// the end, or at a flush, which waits for every piece under way).
TEST(Packer, PiecesHandedToTheCallersThreadsPackTheSameBytes) {
    const Bytes input = text_bytes(13 << 20);  // four pieces
    const Bytes whole = one_shot(input, 3, 0);
    const struct {
        const char* WHAT;
        Runner::How HOW;
        int HANDED;  // calls of run: each piece while another is under way
    } cases[] = {
        {"run at once by run itself", Runner::AT_ONCE, 4},
        // Each refused piece is packed when the ones before it are: none is under way
        // when the last comes.
        {"every piece refused", Runner::REFUSED, 3},
        {"every other piece refused", Runner::EVERY_OTHER_REFUSED, 4},
        {"queued for a thread that takes the newest first", Runner::BY_A_THREAD, 4},
        {"queued and run only after the end", Runner::NEVER_BEFORE_THE_END, 4},
    };
    // Input in pieces of 1 MiB, flushed after every `every` of them. A flush packs the
    // piece it finds gathered on the calling thread to its end, so only the pieces
    // handed over before it go to the runner: at 5 MiB the first, at 9 MiB the first two
    // (under way when the flush comes, with one more gathered).
    const struct {
        size_t EVERY;
        int HANDED;  // -1: the case's own
    } flushes[] = {{0, -1}, {5, 1}, {9, 2}};
    for (const auto& c : cases) {
        for (const auto& f : flushes) {
            SCOPED_TRACE(std::string(c.WHAT) + ", a flush every " + std::to_string(f.EVERY) +
                         " MiB");
            Runner R;
            R.HOW = c.HOW;
            if (c.HOW == Runner::BY_A_THREAD)
                R.WORKER = std::thread([&R] {
                    for (;;) {
                        R.run_queued();
                        std::lock_guard<std::mutex> held(R.LOCK);
                        if (R.CLOSED && R.QUEUED.empty()) return;
                    }
                });
            flosk_packer* p = flosk_packer_new();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, 3), FLOSK_OK);
            ASSERT_EQ(flosk_packer_set_runner(p, hand_to, &R), FLOSK_OK);
            const Packed packed = run_packer(p, input, 1 << 20, 65536, f.EVERY);
            EXPECT_EQ(packed.STATUS, FLOSK_OK);
            EXPECT_EQ(packed.BYTES, whole);
            EXPECT_EQ(R.HANDED, f.HANDED < 0 ? c.HANDED : f.HANDED);
            flosk_packer_free(p);
            {
                std::lock_guard<std::mutex> held(R.LOCK);
                R.CLOSED = true;
            }
            if (R.WORKER.joinable()) R.WORKER.join();
            R.run_queued();  // work the packer no longer waits for returns at once
        }
    }
}

// A packer freed with pieces handed over and not begun leaves work that is still safe to
// run; a runner is set before the first run, and a null one gives back the packer's own
// threads.
TEST(Packer, ARunnerOutlivesThePackerAndIsSetBeforeTheFirstRun) {
    const Bytes input = text_bytes(13 << 20);
    Runner R;
    R.HOW = Runner::NEVER_BEFORE_THE_END;
    flosk_packer* p = flosk_packer_new();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, 4), FLOSK_OK);
    ASSERT_EQ(flosk_packer_set_runner(p, hand_to, &R), FLOSK_OK);
    flosk_in in{input.data(), input.size(), 0};
    Bytes room(1 << 16);
    flosk_out out{room.data(), room.size(), 0};
    EXPECT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
    EXPECT_EQ(flosk_packer_set_runner(p, nullptr, nullptr), FLOSK_ERROR);
    flosk_report r = FLOSK_REPORT_INIT;
    EXPECT_EQ(flosk_packer_report(p, &r), FLOSK_MORE);
    EXPECT_EQ(r.error, FLOSK_ERROR_STATE);
    flosk_packer_free(p);
    EXPECT_GE(R.QUEUED.size(), 1u);
    R.run_queued();

    p = flosk_packer_new();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(flosk_packer_set_runner(p, hand_to, &R), FLOSK_OK);
    ASSERT_EQ(flosk_packer_set_runner(p, nullptr, nullptr), FLOSK_OK);
    R.HANDED = 0;
    EXPECT_EQ(run_packer(p, input, 1 << 20, 65536).BYTES, one_shot(input, 0, 0));
    EXPECT_EQ(R.HANDED, 0);
    flosk_packer_free(p);
}

// A reset in the middle of an input gives all of it up: pieces handed to a runner and not
// begun (their work returns at once when it comes), or the piece a flush left open on the
// calling thread; the next input packs as in a new packer.
TEST(Packer, AResetMidInputLeavesNothingOfItForTheNext) {
    const Bytes first = text_bytes(9 << 20), next = text_bytes(5 << 20);
    const Bytes whole = one_shot(next, 3, 0);
    for (const bool runner : {false, true}) {
        for (const bool flushed : {false, true}) {
            SCOPED_TRACE(std::string(runner ? "a runner" : "its own threads") +
                         (flushed ? ", flushed" : ""));
            Runner R;
            R.HOW = Runner::NEVER_BEFORE_THE_END;
            flosk_packer* p = flosk_packer_new();
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(flosk_packer_set(p, FLOSK_PARAM_THREADS, 3), FLOSK_OK);
            if (runner) {
                ASSERT_EQ(flosk_packer_set_runner(p, hand_to, &R), FLOSK_OK);
            }
            Bytes room(flosk_pack_bound(first.size()));
            flosk_out out{room.data(), room.size(), 0};
            // Two pieces handed over and 1 MiB gathered; a flush packs them and opens the
            // third, which the last bytes go on into.
            flosk_in in{first.data(), first.size() - 1000, 0};
            ASSERT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
            if (flushed) {
                ASSERT_EQ(flosk_packer_flush(p, &out), FLOSK_OK);
            }
            in.size = first.size();
            ASSERT_EQ(flosk_packer_run(p, &in, &out, 0), FLOSK_MORE);
            EXPECT_EQ(R.QUEUED.size(), runner ? 2u : 0u);  // after a flush, packed by it
            flosk_packer_reset(p);
            const Packed packed = run_packer(p, next, 1 << 20, 65536);
            EXPECT_EQ(packed.STATUS, FLOSK_OK);
            EXPECT_EQ(packed.BYTES, whole);
            flosk_packer_free(p);
            R.run_queued();
        }
    }
}

// One packer, reset between inputs, packs each as a new one does, whatever the last ended with.
TEST(Packer, AResetPackerIsAsGoodAsANewOne) {
    flosk_packer* p = flosk_packer_new();
    ASSERT_NE(p, nullptr);
    const Bytes inputs[] = {text_bytes(70000), {}, random_bytes(30000, 1), test::bytes("x")};
    for (int round = 0; round < 2; ++round) {
        for (const Bytes& input : inputs) {
            flosk_packer_reset(p);
            EXPECT_EQ(run_packer(p, input, 1000, 777).BYTES, one_shot(input, 0, 0));
            // Used after its end, it refuses, and keeps the ending's report.
            flosk_report before = FLOSK_REPORT_INIT, after = FLOSK_REPORT_INIT;
            flosk_packer_report(p, &before);
            flosk_in in{input.data(), input.size(), input.size()};
            Bytes room(8);
            flosk_out out{room.data(), room.size(), 0};
            EXPECT_EQ(flosk_packer_run(p, &in, &out, 1), FLOSK_ERROR);
            EXPECT_EQ(flosk_packer_report(p, &after), FLOSK_OK);
            EXPECT_EQ(after.error, FLOSK_ERROR_STATE);
            EXPECT_EQ(after.restored, before.restored);
            EXPECT_EQ(after.consumed, before.consumed);
            EXPECT_EQ(out.pos, 0u);
        }
    }
    flosk_packer_free(p);
}

// What packing can give at most, checked against the inputs that pack worst: bytes that
// make no string twice, and runs of codes that each need the widest width.
TEST(Packer, ThePackBoundHoldsForTheWorstInputs) {
    std::vector<Bytes> inputs = {{},
                                 {0},
                                 random_bytes(2, 1),
                                 random_bytes(100, 2),
                                 random_bytes(1 << 20, 3),
                                 random_bytes(5 << 20, 4)};
    Bytes pairs;  // every pair of bytes once: no string of two repeats for a long while
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            pairs.push_back(static_cast<uint8_t>(a));
            pairs.push_back(static_cast<uint8_t>(b));
        }
    inputs.push_back(pairs);
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        const Bytes packed = one_shot(input, 0, 0);
        EXPECT_LE(packed.size(), flosk_pack_bound(input.size()));
        Bytes out(flosk_pack_bound(input.size()));
        size_t written = 0;
        EXPECT_EQ(flosk_pack_buffer(input.data(), input.size(), out.data(), out.size(), &written,
                                    nullptr),
                  FLOSK_OK);
        out.resize(written);
        EXPECT_EQ(out, packed);
    }
    EXPECT_GE(flosk_pack_bound(SIZE_MAX / 2), SIZE_MAX / 2);  // never wraps to a small number
}

}  // namespace
}  // namespace unflosk
