// What the percentage display costs a restore: the same packed stream restored with and
// without its reports, the reports going to a real pseudo-terminal whose other end is
// drained by a thread, as a user's terminal would be.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "encode/encoder.h"
#include "run/progress_display.h"
#include "run/run_control.h"

namespace unflosk {
namespace {

// About 40 MB of text-like bytes from a fixed generator: words of a small vocabulary.
const std::vector<uint8_t>& original() {
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 gen(12345);
        const char* words[] = {"static ",  "const ", "int ",       "return ",    "struct ",
                               "(void)",   "{\n",    "}\n",        "uint32_t ",  "if (",
                               ") ",       "x = ",   "y + 1;",     "/* note */", "\t",
                               "#define ", "LIMIT ", "buffer[i] ", "== ",        "0x",
                               "ff",       "\n"};
        std::vector<uint8_t> out;
        out.reserve(40u << 20);
        while (out.size() < (40u << 20)) {
            const char* w = words[gen() % (sizeof words / sizeof *words)];
            for (; *w != '\0'; ++w) out.push_back(static_cast<uint8_t>(*w));
            if (gen() % 7 == 0) out.push_back(static_cast<uint8_t>('a' + gen() % 26));
        }
        return out;
    }();
    return bytes;
}

const std::vector<uint8_t>& packed() {
    static const std::vector<uint8_t> bytes = pack_memory(original());
    return bytes;
}

struct Sink {
    int64_t BYTES = 0;
};

// One restore of the packed stream; with a console, the reports go to it.
int64_t restore_once(Console* con) {
    auto run = std::make_unique<RunControl>();
    RunControl& R = *run;
    MemoryInput in{packed()};
    Sink sink;
    RestoreSession& S = R.SESSION;
    session_begin(S, memory_input(in),
                  Output{&sink, [](void* ctx, const uint8_t*,
                                   int32_t n) { static_cast<Sink*>(ctx)->BYTES += n; }},
                  false);
    R.TOTAL = static_cast<int64_t>(packed().size());
    // The decoder that runs use, reporting as a run does.
    session_start(S);
    StreamEnd end;
    if (con != nullptr) {
        progress_mark(R.PROGRESS, *con);
        end = session_decode(
            S, [&] { progress_report(R.PROGRESS, *con, S.READER.CONSUMED, R.TOTAL); });
    } else {
        end = session_decode(S, [] {});
    }
    if (end != StreamEnd::END) std::abort();
    write_tail(S.WRITER);
    return sink.BYTES;
}

// A pseudo-terminal whose master side a thread reads and throws away.
struct Terminal {
    int MASTER = -1;
    int SLAVE = -1;
    std::atomic<bool> DONE{false};
    std::thread DRAIN;
    Terminal() {
        MASTER = posix_openpt(O_RDWR | O_NOCTTY);
        if (MASTER < 0 || grantpt(MASTER) != 0 || unlockpt(MASTER) != 0) std::abort();
        SLAVE = open(ptsname(MASTER), O_RDWR | O_NOCTTY);
        if (SLAVE < 0) std::abort();
        DRAIN = std::thread([this] {
            char buf[4096];
            while (read(MASTER, buf, sizeof buf) > 0) {
            }
        });
    }
    ~Terminal() {
        close(SLAVE);
        DRAIN.join();
        close(MASTER);
    }
};

void BM_RestoreWithoutDisplay(benchmark::State& state) {
    int64_t restored = 0;
    for (auto _ : state) restored = restore_once(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * restored);
}

void BM_RestoreWithDisplayOnATerminal(benchmark::State& state) {
    Terminal term;
    int64_t restored = 0;
    for (auto _ : state) {
        Console con;
        con.FD = term.SLAVE;
        con.TTY = true;
        restored = restore_once(&con);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * restored);
}

// Redirected to a file every report is written, one write each.
void BM_RestoreWithDisplayRedirectedToAFile(benchmark::State& state) {
    char name[] = "/tmp/progress_bench.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    unlink(name);
    int64_t restored = 0;
    for (auto _ : state) {
        Console con;
        con.FD = fd;
        restored = restore_once(&con);
        state.PauseTiming();
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
        state.ResumeTiming();
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * restored);
}

// How many reports a restore makes, and how many reach a terminal.
void count_reports() {
    Console redirected;
    std::string text;
    redirected.CAPTURE = &text;
    restore_once(&redirected);
    size_t reports = 0;
    for (size_t at = text.find("% done"); at != std::string::npos; at = text.find("% done", at + 1))
        ++reports;
    Console term;
    std::string screen;
    term.CAPTURE = &screen;
    term.TTY = true;
    restore_once(&term);
    size_t sent = 0;
    for (size_t at = screen.find("% done"); at != std::string::npos;
         at = screen.find("% done", at + 1))
        ++sent;
    std::printf("%zu reports; %zu of them sent to a terminal\n", reports, sent);
}

// The two costs the display adds, apart. A tick between reports:
void BM_TickBetweenReports(benchmark::State& state) {
    Console con;
    ProgressDisplay P;
    for (auto _ : state) {
        P.TICKS = 0;
        progress_tick(P, con, 1, 1);
        benchmark::DoNotOptimize(P.TICKS);
    }
}

// And a report that is written: each alternates between two texts, so none is skipped.
void BM_ReportWrittenToATerminal(benchmark::State& state) {
    Terminal term;
    Console con;
    con.FD = term.SLAVE;
    con.TTY = true;
    ProgressDisplay P;
    progress_mark(P, con);
    int64_t consumed = 0;
    for (auto _ : state) {
        P.TICKS = PROGRESS_INTERVAL - 1;
        progress_tick(P, con, (++consumed & 1) != 0 ? 5 : 10, 100);
    }
}

BENCHMARK(BM_RestoreWithoutDisplay)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RestoreWithDisplayOnATerminal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RestoreWithDisplayRedirectedToAFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TickBetweenReports);
BENCHMARK(BM_ReportWrittenToATerminal);

}  // namespace
}  // namespace unflosk

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Packed once, before any timing starts.
    const size_t restored = unflosk::original().size(), packed = unflosk::packed().size();
    std::printf("restored %zu bytes from %zu packed\n", restored, packed);
    unflosk::count_reports();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
