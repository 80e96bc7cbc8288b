// The decode loop alone, in memory: the literal decoder against the fast one on the same
// packed stream, restored into a sink that only counts. The corpora are the files that
// bench/scripts/corpora.sh builds, in the folder UNFLOSK_CORPORA (default build/corpora),
// packed here by the encoder; without them a generated text stands in.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "encode/encoder.h"
#include "restore_once.h"

namespace unflosk {
namespace {

struct Corpus {
    std::string NAME;
    std::vector<uint8_t> ORIGINAL;
    std::vector<uint8_t> PACKED;
};

int64_t restore_literal(const Corpus& c) { return bench_data::restore_counting(c.PACKED, true); }
int64_t restore_fast(const Corpus& c) { return bench_data::restore_counting(c.PACKED, false); }

template <int64_t (*Restore)(const Corpus&)>
void bench_restore(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) {
        if (Restore(*c) != static_cast<int64_t>(c->ORIGINAL.size())) std::abort();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c->ORIGINAL.size()));
    state.counters["packed_ratio"] =
        static_cast<double>(c->PACKED.size()) / static_cast<double>(c->ORIGINAL.size());
}

std::vector<std::unique_ptr<Corpus>> load_corpora() {
    std::vector<std::unique_ptr<Corpus>> corpora;
    for (bench_data::Original& o : bench_data::load_originals(8u << 20)) {
        auto c = std::make_unique<Corpus>();
        c->NAME = o.NAME;
        c->ORIGINAL = std::move(o.BYTES);
        c->PACKED = pack_memory(c->ORIGINAL);
        corpora.push_back(std::move(c));
    }
    return corpora;
}

}  // namespace
}  // namespace unflosk

int main(int argc, char** argv) {
    using namespace unflosk;
    benchmark::Initialize(&argc, argv);
    const auto corpora = load_corpora();
    for (const auto& c : corpora) {
        benchmark::RegisterBenchmark(("literal/" + c->NAME).c_str(), bench_restore<restore_literal>,
                                     c.get())
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("fast/" + c->NAME).c_str(), bench_restore<restore_fast>,
                                     c.get())
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
