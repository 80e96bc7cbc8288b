// src/tool/job_pool.h -- one pool of threads for a whole run: every FILE's handling is a
// job, and so is each piece of a large file being packed. What each job says comes out in
// the order the jobs were given, exactly as when they are handled one after another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace unflosk {

// What the handling of one FILE says: its messages and its rows.
struct Said {
    std::string ERR;  // for standard error
    std::string OUT;  // for standard output
};

// Words of the FILE this thread handles, kept in what saying_into gave (written at once
// when none was given): say's "flosk: " text "\n", and put_row's row as it is.
void say(const std::string& text);
void put_row(const std::string& row);
// Keeps what this thread says in said from now on (nullptr: written at once); returns what
// it was kept in before.
Said* saying_into(Said* said);

// Text for the standard descriptors, gathered and written in as few writes as the order
// allows: the bytes of each descriptor, and the order of the writes between them, are
// those of writing each piece at once.
struct Speech {
    int FD = -1;  // the descriptor WAITING is for; -1: nothing waits
    std::string WAITING;
};
void speak(Speech& S, int fd, std::string_view text);
void flush_speech(Speech& S);

// One FILE's handling. WORK is everything done with the file (opening, reading, writing,
// renaming, removing), on whichever thread runs the job; SAY runs after it, in the order
// the jobs were given, one job at a time, and puts out what WORK left (to SPEECH).
// Jobs that share one of their NAMES (the names a job may read, make or remove) are
// handled one after another in the order given, as are all jobs before and after one
// that is ALONE, so that every job finds the files that it would find one at a time.
// Jobs of one GROUP change one directory, which the file system changes for one of them
// at a time: the threads take jobs of different groups where they can.
struct PoolJob {
    std::function<void()> WORK;
    std::function<void()> SAY;
    std::vector<std::string> NAMES;
    bool ALONE = false;
    size_t GROUP = 0;
};

struct JobRun;

struct JobSlot {
    PoolJob JOB;
    bool DONE = false;               // WORK has returned
    JobRun* RUN = nullptr;           // while it waits or runs
    int32_t BLOCKED = 0;             // earlier jobs it waits for, not yet done
    std::vector<JobSlot*> RELEASES;  // later jobs waiting for this one
};

// Jobs given one after another with the same GROUP: those not yet begun, in order, and
// how many are running.
struct JobRun {
    size_t GROUP = 0;
    std::deque<JobSlot*> WAITING;
    int32_t RUNNING = 0;
};

// Jobs of one group running at once, where other groups have jobs waiting.
inline constexpr int32_t JOBS_PER_GROUP = 2;

// THREADS threads, started only once a second FILE or a piece of a large one comes. With
// FILES_AT_ONCE off, each job is handled where it is given, at once, and the threads pack
// only pieces.
struct JobPool {
    int32_t THREADS = 1;
    bool FILES_AT_ONCE = false;
    int64_t WINDOW = 64;  // jobs given and not yet said, at most; those handled at once are
                          // at most THREADS of them, so their open files are bounded too
    Speech SPEECH;        // what SAYs put out, written by the thread that says
    std::vector<std::thread> WORKERS;
    std::mutex LOCK;
    std::condition_variable WORK_CAME;  // for idle workers
    std::condition_variable SAID_SOME;  // for the giving thread, waiting for room or the end
    std::deque<JobSlot> SLOTS;          // given, not yet said, in order: SLOTS[0] is job SAID
    std::deque<JobRun> RUNS;            // of them, those waiting or running, by group
    std::unordered_map<std::string, JobSlot*> HOLDERS;  // the last job not done with a name
    JobSlot* LAST_ALONE = nullptr;                      // the last ALONE job not yet done
    int64_t GIVEN = 0;                                  // jobs given so far
    int64_t READY = 0;            // of them, not yet begun and waiting for none
    int64_t SAID = 0;             // of them, said
    std::vector<PoolJob> STAGED;  // given, not yet handed to the threads (the giving
                                  // thread's alone): they go a few at a time
    std::deque<std::pair<void (*)(void*), void*>> PIECES;  // handed over, not begun
    int32_t PIECES_OUT = 0;    // handed over and not yet packed: at most THREADS
    int32_t IDLE = 0;          // workers waiting for work
    bool WAKING = false;       // a worker has been woken and has not yet looked
    bool SAYING = false;       // a thread is saying, in order, what the jobs done left
    bool GIVER_WAITS = false;  // the giving thread waits on SAID_SOME
    bool CLOSING = false;      // no more jobs come; workers end once no piece waits
    bool STARTED = false;      // the WORKERS are started, or being started

    JobPool() = default;
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    ~JobPool();  // finishes
};

// Hands over a job: handled here at once without FILES_AT_ONCE, otherwise by the threads,
// to which jobs go a few at a time, waiting first while WINDOW jobs are given and not yet
// said.
void give(JobPool& P, PoolJob job);
// The jobs given so far go to the threads now (before a step that may take a while, such
// as reading a directory).
void send_given(JobPool& P);
// Every job given is handled and said, and the threads have ended.
void finish(JobPool& P);
// True while this thread handles a job on the thread that gave it: no other FILE is
// handled at the same time, so a progress line overwrites nothing of another's.
bool handled_alone();
// The packer's runner (flosk_run_fn, with the pool as ctx): work goes to the threads,
// ahead of the FILEs waiting; refused (non-zero) while THREADS pieces are out already, so
// that the pieces in memory stay bounded, and the packer packs that one itself.
int hand_piece(void* pool, void (*work)(void*), void* arg);

}  // namespace unflosk
