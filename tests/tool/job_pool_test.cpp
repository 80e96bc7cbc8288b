// The run's pool: what jobs say comes out in the order they were given, whatever the order
// they are done in; no more jobs at once than threads, none given too far ahead; a single
// job, or jobs one at a time, on the giving thread; the pieces of a large file bounded.
#include "tool/job_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

namespace unflosk {
namespace {

TEST(JobPool, SaysInTheOrderGivenWhateverTheOrderDone) {
    for (const int32_t threads : {2, 5}) {
        SCOPED_TRACE(threads);
        JobPool P;
        P.THREADS = threads;
        P.FILES_AT_ONCE = true;
        P.WINDOW = 3 * threads;
        std::vector<int> said;
        std::atomic<int> running{0}, most{0};
        std::mt19937 rng(static_cast<uint32_t>(threads));
        const int jobs = 300;
        for (int i = 0; i < jobs; ++i) {
            const int pause_us = static_cast<int>(rng() % 300);
            PoolJob job;
            job.WORK = [&, pause_us] {
                const int now = ++running;
                for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
                --running;
            };
            job.SAY = [&said, i] { said.push_back(i); };
            job.GROUP = static_cast<size_t>(i / 7 % 3);
            give(P, std::move(job));
            std::lock_guard<std::mutex> held(P.LOCK);
            EXPECT_LE(P.GIVEN - P.SAID, P.WINDOW);
        }
        finish(P);
        ASSERT_EQ(said.size(), static_cast<size_t>(jobs));
        for (int i = 0; i < jobs; ++i) ASSERT_EQ(said[i], i);
        EXPECT_LE(most.load(), threads);
        EXPECT_GT(most.load(), 1);  // several at once, or the test shows nothing
        EXPECT_TRUE(P.WORKERS.empty());
    }
}

// Jobs that share a name are handled one after another in their order, and a job ALONE
// after every earlier one and before every later one, whatever the threads are free for.
TEST(JobPool, JobsThatShareANameKeepTheirOrder) {
    JobPool P;
    P.THREADS = 6;
    P.FILES_AT_ONCE = true;
    P.WINDOW = 40;
    const int jobs = 200;
    std::mutex lock;
    int events = 0;
    std::vector<int> began(jobs), ended(jobs);  // when, counted in events
    std::atomic<int> at_once{0}, most{0};
    std::mt19937 rng(3);
    auto meet = [](int a, int b) {
        return a % 7 == b % 7 || (a % 3 == 0 && b % 3 == 0) || a % 50 == 25 || b % 50 == 25;
    };
    for (int i = 0; i < jobs; ++i) {
        const int pause_us = static_cast<int>(rng() % 200);
        PoolJob job;
        job.WORK = [&, i, pause_us] {
            const int now = ++at_once;
            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
            }
            {
                std::lock_guard<std::mutex> held(lock);
                began[i] = events++;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
            {
                std::lock_guard<std::mutex> held(lock);
                ended[i] = events++;
            }
            --at_once;
        };
        job.SAY = [] {};
        job.NAMES = {"name " + std::to_string(i % 7)};
        if (i % 3 == 0) job.NAMES.push_back("every third");
        job.ALONE = i % 50 == 25;
        give(P, std::move(job));
    }
    finish(P);
    for (int a = 0; a < jobs; ++a) {
        for (int b = a + 1; b < jobs; ++b) {
            if (meet(a, b)) {
                EXPECT_LT(ended[a], began[b]) << a << " and " << b;
            }
        }
    }
    EXPECT_GT(most.load(), 1);  // the others were handled at once
}

// A run of one FILE starts no thread, and neither does a run of files one at a time: each
// is handled where it is given, alone, and said before the next is handled.
TEST(JobPool, ASingleJobOrJobsOneAtATimeAreHandledOnTheGivingThread) {
    for (const bool at_once : {true, false}) {
        SCOPED_TRACE(at_once);
        JobPool P;
        P.THREADS = 4;
        P.FILES_AT_ONCE = at_once;
        const int jobs = at_once ? 1 : 3;
        std::vector<std::string> seen;
        for (int i = 0; i < jobs; ++i) {
            PoolJob job;
            job.WORK = [&seen, i] {
                seen.push_back("work " + std::to_string(i) +
                               (handled_alone() ? " alone" : " with others"));
            };
            job.SAY = [&seen, i] { seen.push_back("say " + std::to_string(i)); };
            const std::thread::id giver = std::this_thread::get_id();
            job.WORK = [w = job.WORK, giver] {
                EXPECT_EQ(std::this_thread::get_id(), giver);
                w();
            };
            give(P, std::move(job));
            EXPECT_TRUE(P.WORKERS.empty());
        }
        finish(P);
        std::vector<std::string> expected;
        for (int i = 0; i < jobs; ++i) {
            expected.push_back("work " + std::to_string(i) + " alone");
            expected.push_back("say " + std::to_string(i));
        }
        EXPECT_EQ(seen, expected);
    }
}

// Pieces go to the threads ahead of the files waiting; no more than THREADS are out at
// once, and every one handed over is run.
TEST(JobPool, PiecesAreBoundedAndEachIsRun) {
    JobPool P;
    P.THREADS = 3;
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    auto piece = [](void* arg) {
        auto& state = *static_cast<std::pair<std::atomic<int>*, std::atomic<bool>*>*>(arg);
        while (!state.second->load()) std::this_thread::yield();
        ++*state.first;
    };
    std::pair<std::atomic<int>*, std::atomic<bool>*> state{&ran, &go};
    int accepted = 0;
    for (int i = 0; i < 5; ++i) accepted += hand_piece(&P, piece, &state) == 0 ? 1 : 0;
    EXPECT_EQ(accepted, 3);
    go = true;
    finish(P);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(P.PIECES_OUT, 0);
    EXPECT_NE(hand_piece(&P, piece, &state), 0);  // finished: the packer packs it itself
}

// Text for two descriptors comes out in the order it was spoken, gathered or not: where
// both are one file, as with 2>&1, it reads as if each piece had been written at once.
TEST(JobPool, SpeechKeepsTheOrderBetweenDescriptors) {
    test::TempDir dir;
    const int fd = open(dir.at("both").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const int other = dup(fd);
    Speech S;
    speak(S, fd, "1");
    speak(S, fd, "2");
    speak(S, other, "3");
    speak(S, other, "");
    speak(S, fd, "4");
    speak(S, fd, std::string(70000, '5'));
    speak(S, other, "6");
    flush_speech(S);
    close(fd);
    close(other);
    EXPECT_EQ(test::get(dir, "both"), "1234" + std::string(70000, '5') + "6");
}

}  // namespace
}  // namespace unflosk
