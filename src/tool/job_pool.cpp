#include "tool/job_pool.h"

#include <algorithm>
#include <array>

#include "platform/posix_io.h"

namespace unflosk {

namespace {

thread_local Said* SAYING = nullptr;       // what the FILE this thread handles says
thread_local bool HANDLING_ALONE = false;  // handled_alone()

// Jobs a worker takes at most at one time, and the giving thread hands over.
constexpr int64_t JOBS_TAKEN_AT_ONCE = 8;
constexpr int64_t JOBS_GIVEN_AT_ONCE = 32;

// The giving thread, once the window is full, waits until a quarter of it is free again, so
// that one wake gives many jobs.
int64_t room_to_give(const JobPool& P) { return P.WINDOW - std::max<int64_t>(P.WINDOW / 4, 1); }

// Text waiting beyond this is written, whatever follows.
constexpr size_t SPEECH_ROOM = 1 << 16;

// What every job that is done, from the oldest not yet said on, says: by one thread at a
// time, the others leaving theirs to it. With the lock held; released while saying.
void say_in_order(JobPool& P, std::unique_lock<std::mutex>& held) {
    if (P.SAYING) return;
    P.SAYING = true;
    std::vector<PoolJob> saying;
    while (!P.SLOTS.empty() && P.SLOTS.front().DONE) {
        for (; !P.SLOTS.empty() && P.SLOTS.front().DONE; ++P.SAID) {
            saying.push_back(std::move(P.SLOTS.front().JOB));
            P.SLOTS.pop_front();
        }
        held.unlock();
        for (PoolJob& job : saying) job.SAY();
        saying.clear();
        flush_speech(P.SPEECH);
        held.lock();
    }
    P.SAYING = false;
    if (P.GIVER_WAITS && (P.SAID == P.GIVEN || P.GIVEN - P.SAID <= room_to_give(P)))
        P.SAID_SOME.notify_one();
}

void run_here(JobPool& P, PoolJob& job) {
    HANDLING_ALONE = true;
    job.WORK();
    HANDLING_ALONE = false;
    job.SAY();
    flush_speech(P.SPEECH);
}

// One idle worker looks for work, unless one woken already will; it wakes the next.
void wake_one(JobPool& P) {
    if (P.IDLE == 0 || P.WAKING) return;
    P.WAKING = true;
    P.WORK_CAME.notify_one();
}

// The job to begin next: the oldest ready one of the oldest group that has fewer than
// JOBS_PER_GROUP running, else of the group with the fewest running. With the lock held,
// and a job ready.
JobSlot& next_job(JobPool& P) {
    JobRun* best = nullptr;
    std::deque<JobSlot*>::iterator best_slot;
    for (JobRun& run : P.RUNS) {
        const auto ready = std::find_if(run.WAITING.begin(), run.WAITING.end(),
                                        [](const JobSlot* s) { return s->BLOCKED == 0; });
        if (ready == run.WAITING.end()) continue;
        if (best == nullptr || run.RUNNING < best->RUNNING) {
            best = &run;
            best_slot = ready;
        }
        if (run.RUNNING < JOBS_PER_GROUP) break;
    }
    JobSlot& slot = **best_slot;
    best->WAITING.erase(best_slot);
    ++best->RUNNING;
    --P.READY;
    return slot;
}

// The slot's WORK has returned: the jobs that waited for it alone may begin. With the lock
// held.
void finished(JobPool& P, JobSlot& slot) {
    slot.DONE = true;
    --slot.RUN->RUNNING;
    slot.RUN = nullptr;
    for (JobSlot* later : slot.RELEASES)
        if (--later->BLOCKED == 0) ++P.READY;
    slot.RELEASES.clear();
    for (const std::string& name : slot.JOB.NAMES) {
        const auto held = P.HOLDERS.find(name);
        if (held != P.HOLDERS.end() && held->second == &slot) P.HOLDERS.erase(held);
    }
    if (P.LAST_ALONE == &slot) P.LAST_ALONE = nullptr;
    // The deques keep the slots and the runs where they are: only what is said or ended
    // is taken from their fronts.
    while (!P.RUNS.empty() && P.RUNS.front().WAITING.empty() && P.RUNS.front().RUNNING == 0)
        P.RUNS.pop_front();
}

void work(JobPool& P) {
    std::unique_lock<std::mutex> held(P.LOCK);
    for (;;) {
        if (!P.PIECES.empty()) {
            const auto [piece, arg] = P.PIECES.front();
            P.PIECES.pop_front();
            if (!P.PIECES.empty() || P.READY > 0) wake_one(P);
            held.unlock();
            piece(arg);
            held.lock();
            --P.PIECES_OUT;
            continue;
        }
        if (P.READY > 0) {
            // Where many are ready, a few are taken at once: the lock is taken less often.
            std::array<JobSlot*, JOBS_TAKEN_AT_ONCE> taken{};
            const int64_t share = P.READY / (2 * static_cast<int64_t>(P.THREADS));
            const auto take =
                static_cast<size_t>(std::clamp<int64_t>(share, 1, JOBS_TAKEN_AT_ONCE));
            size_t n = 0;
            while (n < take && P.READY > 0) taken[n++] = &next_job(P);
            if (P.READY > 0) wake_one(P);
            held.unlock();
            for (size_t i = 0; i < n; ++i) taken[i]->JOB.WORK();
            held.lock();
            for (size_t i = 0; i < n; ++i) finished(P, *taken[i]);
            if (P.READY > 0) wake_one(P);
            say_in_order(P, held);
            continue;
        }
        if (P.CLOSING) return;
        ++P.IDLE;
        P.WORK_CAME.wait(held);
        --P.IDLE;
        P.WAKING = false;
    }
}

// The new slot, last in SLOTS, waits for the earlier jobs it must follow. With the lock
// held.
void order_after_earlier(JobPool& P, JobSlot& slot) {
    auto after = [&slot](JobSlot* earlier) {
        if (earlier == nullptr || earlier->DONE) return;
        earlier->RELEASES.push_back(&slot);
        ++slot.BLOCKED;
    };
    if (slot.JOB.ALONE) {
        for (JobSlot& earlier : P.SLOTS)
            if (&earlier != &slot) after(&earlier);
        P.LAST_ALONE = &slot;
    } else {
        after(P.LAST_ALONE);
        for (const std::string& name : slot.JOB.NAMES) {
            JobSlot*& holder = P.HOLDERS[name];
            after(holder);
            holder = &slot;
        }
    }
    if (slot.BLOCKED == 0) ++P.READY;
}

// With the lock held.
// The threads, once: the first to find them missing starts them, outside the lock where it
// can (the giving thread alone ever touches WORKERS, since before the threads exist no
// other thread can ask for them). With the lock held; held again on return.
void start_workers(JobPool& P, std::unique_lock<std::mutex>& held) {
    if (P.STARTED) return;
    P.STARTED = true;
    held.unlock();
    for (int32_t i = 0; i < P.THREADS; ++i) P.WORKERS.emplace_back(work, std::ref(P));
    held.lock();
}

}  // namespace

void say(const std::string& text) {
    const std::string line = "flosk: " + text + "\n";
    if (SAYING != nullptr) {
        SAYING->ERR += line;
    } else {
        write_best_effort(STANDARD_ERROR, line);
    }
}

void put_row(const std::string& row) {
    if (SAYING != nullptr) {
        SAYING->OUT += row;
    } else {
        write_best_effort(STANDARD_OUTPUT, row);
    }
}

Said* saying_into(Said* said) {
    Said* before = SAYING;
    SAYING = said;
    return before;
}

void speak(Speech& S, int fd, std::string_view text) {
    if (text.empty()) return;
    if (S.FD != fd) flush_speech(S);
    S.FD = fd;
    S.WAITING.append(text);
    if (S.WAITING.size() >= SPEECH_ROOM) flush_speech(S);
}

void flush_speech(Speech& S) {
    if (!S.WAITING.empty()) write_best_effort(S.FD, S.WAITING);
    S.WAITING.clear();
    S.FD = -1;
}

JobPool::~JobPool() { finish(*this); }

void give(JobPool& P, PoolJob job) {
    if (!P.FILES_AT_ONCE) {
        run_here(P, job);
        return;
    }
    P.STAGED.push_back(std::move(job));
    // A quarter of the window at a time at most, so that the window holds.
    if (static_cast<int64_t>(P.STAGED.size()) >=
        std::clamp<int64_t>(P.WINDOW / 4, 1, JOBS_GIVEN_AT_ONCE))
        send_given(P);
}

void send_given(JobPool& P) {
    // The first job waits for a second: a run of a single FILE starts no thread.
    if (P.STAGED.empty() || (P.GIVEN == 0 && P.STAGED.size() == 1)) return;
    std::unique_lock<std::mutex> held(P.LOCK);
    if (P.GIVEN - P.SAID + static_cast<int64_t>(P.STAGED.size()) > P.WINDOW) {
        while (P.GIVEN - P.SAID > room_to_give(P)) {
            P.GIVER_WAITS = true;
            P.SAID_SOME.wait(held);
            P.GIVER_WAITS = false;
        }
    }
    for (PoolJob& job : P.STAGED) {
        const size_t group = job.GROUP;
        P.SLOTS.push_back({});
        JobSlot& slot = P.SLOTS.back();
        slot.JOB = std::move(job);
        if (P.RUNS.empty() || P.RUNS.back().GROUP != group) P.RUNS.push_back({group, {}, 0});
        slot.RUN = &P.RUNS.back();
        P.RUNS.back().WAITING.push_back(&slot);
        order_after_earlier(P, slot);
        ++P.GIVEN;
    }
    P.STAGED.clear();
    wake_one(P);
    start_workers(P, held);
}

void finish(JobPool& P) {
    if (P.GIVEN == 0 && P.STAGED.size() == 1) {
        // The run's only FILE.
        PoolJob job = std::move(P.STAGED.front());
        P.STAGED.clear();
        run_here(P, job);
    }
    send_given(P);
    std::unique_lock<std::mutex> held(P.LOCK);
    while (P.SAID < P.GIVEN) {
        P.GIVER_WAITS = true;
        P.SAID_SOME.wait(held);
        P.GIVER_WAITS = false;
    }
    P.CLOSING = true;
    P.WORK_CAME.notify_all();
    held.unlock();
    for (std::thread& t : P.WORKERS) t.join();
    P.WORKERS.clear();
    flush_speech(P.SPEECH);
}

bool handled_alone() { return HANDLING_ALONE; }

int hand_piece(void* pool, void (*work)(void*), void* arg) {
    auto& P = *static_cast<JobPool*>(pool);
    std::unique_lock<std::mutex> held(P.LOCK);
    if (P.PIECES_OUT >= P.THREADS || P.CLOSING) return 1;
    P.PIECES.emplace_back(work, arg);
    ++P.PIECES_OUT;
    wake_one(P);
    start_workers(P, held);
    return 0;
}

}  // namespace unflosk
