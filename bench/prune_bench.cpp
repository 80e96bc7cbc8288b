// The prune alone: the fast decoder's dictionary as it stands at each PRUNE_CODE of a
// corpus's stream, caught while restoring it, then pruned again and again from copies,
// with only the prune's own calls timed. The corpora are those of bench/scripts/corpora.sh
// (UNFLOSK_CORPORA, default build/corpora), packed here with the compressor's own policy
// and with pruning only when the dictionary is full; without them a generated text stands in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "decode/restore_session.h"
#include "encode/encoder.h"

namespace unflosk {
namespace {

// What a prune reads and changes: the keys and marks, ENTRY (moved with the entries),
// NEXT and OLD.
struct BeforePrune {
    KeyedDictionary DICT;
    std::array<uint32_t, TABLE_SIZE + 1> ENTRY;
    int32_t NEXT;
    int32_t OLD;
};

struct Prunes {
    std::string NAME;
    std::vector<BeforePrune> BEFORE;
    double KEPT_MEAN = 0;
};

// At most this many prunes of a stream are kept: enough for a steady figure.
constexpr size_t KEPT_PRUNES = 400;

// Restores packed with a report before every code; where the next code is PRUNE_CODE, the
// decoder's state is kept. A code that straddles the input block is not looked at.
std::vector<BeforePrune> catch_prunes(const std::vector<uint8_t>& packed) {
    auto S = std::make_unique<RestoreSession>();
    MemoryInput in{packed};
    S->DEC.REPORT_EVERY = 1;
    session_begin(*S, memory_input(in), Output{nullptr, [](void*, const uint8_t*, int32_t) {}},
                  false);
    std::vector<BeforePrune> caught;
    auto report = [&] {
        const FastDecoder& F = S->DEC;
        if (F.LITERAL || caught.size() == KEPT_PRUNES || F.S.BIT_POS >= FAST_LOAD_END) return;
        uint64_t bits;
        std::memcpy(&bits, S->READER.IN_BLOCK.data() + (F.S.BIT_POS >> 3), 8);
        const auto code = static_cast<int32_t>((bits >> (F.S.BIT_POS & 7)) &
                                               ((uint64_t{1} << F.S.WIDTH) - 1));
        if (code != PRUNE_CODE) return;
        caught.push_back({F.DICT, F.ENTRY, F.S.NEXT, F.S.OLD});
    };
    if (session_decode(*S, report) != StreamEnd::END) std::abort();
    return caught;
}

void bench_prune(benchmark::State& state, const Prunes* p) {
    auto work = std::make_unique<BeforePrune>();
    auto tables = std::make_unique<FastPruneTables>();
    int64_t prunes = 0;
    std::chrono::nanoseconds total{0};
    // Each prune's shortest time over the iterations: what the prune costs when nothing
    // else on the machine takes the core meanwhile.
    std::vector<std::chrono::nanoseconds> best(p->BEFORE.size(), std::chrono::nanoseconds::max());
    for (auto _ : state) {
        std::chrono::nanoseconds spent{0};
        for (size_t i = 0; i < p->BEFORE.size(); ++i) {
            *work = p->BEFORE[i];
            const auto start = std::chrono::steady_clock::now();
            const int32_t kept =
                fast_prune(work->DICT, *tables, work->NEXT, work->OLD, work->ENTRY.data());
            const auto took = std::chrono::steady_clock::now() - start;
            spent += took;
            best[i] = std::min(best[i], std::chrono::duration_cast<std::chrono::nanoseconds>(took));
            benchmark::DoNotOptimize(kept);
        }
        prunes += static_cast<int64_t>(p->BEFORE.size());
        total += spent;
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
    }
    state.counters["prunes"] = static_cast<double>(p->BEFORE.size());
    state.counters["kept_mean"] = p->KEPT_MEAN;
    std::chrono::nanoseconds best_total{0};
    for (const auto& b : best) best_total += b;
    state.counters["us_best"] =
        std::chrono::duration<double, std::micro>(best_total).count() / static_cast<double>(best.size());
    state.counters["us_per_prune"] =
        prunes == 0 ? 0.0 : std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(prunes);
}

std::vector<std::unique_ptr<Prunes>> load_prunes() {
    std::vector<std::unique_ptr<Prunes>> all;
    for (const bench_data::Original& o : bench_data::load_originals(8u << 20)) {
        for (bool when_full : {false, true}) {
            PackSettings settings;
            settings.PRUNE_WHEN_FULL = when_full;
            auto p = std::make_unique<Prunes>();
            p->NAME = o.NAME + (when_full ? "/full" : "/flosk");
            p->BEFORE = catch_prunes(pack_memory(o.BYTES, settings));
            if (p->BEFORE.empty()) continue;
            // The kept count of each, from a prune of a copy.
            auto work = std::make_unique<BeforePrune>();
            auto tables = std::make_unique<FastPruneTables>();
            double kept = 0;
            for (const BeforePrune& b : p->BEFORE) {
                *work = b;
                kept += fast_prune(work->DICT, *tables, work->NEXT, work->OLD, work->ENTRY.data());
            }
            p->KEPT_MEAN = kept / static_cast<double>(p->BEFORE.size());
            all.push_back(std::move(p));
        }
    }
    return all;
}

}  // namespace
}  // namespace unflosk

int main(int argc, char** argv) {
    using namespace unflosk;
    benchmark::Initialize(&argc, argv);
    const auto all = load_prunes();
    for (const auto& p : all) {
        benchmark::RegisterBenchmark(("prune/" + p->NAME).c_str(), bench_prune, p.get())
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
