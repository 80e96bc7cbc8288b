// Where a restore's time goes: the prune against the rest, in place. Each corpus of
// bench/scripts/corpora.sh (UNFLOSK_CORPORA, default build/corpora; without them a
// generated text stands in) is packed with the compressor's own policy and with pruning
// only when the dictionary is full, then restored from memory into a sink that only
// counts, as decode_bench does, ROUNDS times; the round with the shortest restore is
// printed: the prunes' time by phase (clocked by the prune itself, UNFLOSK_PRUNE_CLOCK),
// and the rest of the restore (the loop, with the blocks read and written) a code.
//   split_bench [ROUNDS]   (default 15)
// Built only in a build configured with -DUNFLOSK_PRUNE_CLOCK=ON (bench_split.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "decode/restore_session.h"
#include "encode/encoder.h"
#include "restore_once.h"

namespace unflosk {
namespace {

// The goals, judged on text (the headers corpus): a prune at about 1,700 kept entries, and
// the rest of the restore a code.
constexpr double PRUNE_GOAL_US = 8.0;
constexpr double REST_GOAL_NS = 4.5;

// The codes of a stream: the literal decoder reports before every code after the first.
int64_t count_codes(const std::vector<uint8_t>& packed) {
    auto S = std::make_unique<RestoreSession>();
    MemoryInput in{packed};
    S->LITERAL = true;
    session_begin(*S, memory_input(in), Output{nullptr, [](void*, const uint8_t*, int32_t) {}},
                  false);
    int64_t codes = 1;
    if (session_decode(*S, [&] { ++codes; }) != StreamEnd::END) std::abort();
    return codes;
}

struct Split {
    double TOTAL_NS = 0;
    PruneClock PRUNES;
};

// One restore by the fast decoder, as a run makes it, with the prunes' clock read around it.
Split restore_once(const std::vector<uint8_t>& packed, int64_t original_size) {
    PRUNE_CLOCK = PruneClock{};
    const auto start = std::chrono::steady_clock::now();
    const int64_t count = bench_data::restore_counting(packed, false);
    const auto end = std::chrono::steady_clock::now();
    if (count != original_size) std::abort();
    return {std::chrono::duration<double, std::nano>(end - start).count(), PRUNE_CLOCK};
}

void print_split(const std::string& name, const char* stream, const std::vector<uint8_t>& packed,
                 int64_t original_size, int rounds) {
    const int64_t codes = count_codes(packed);
    Split best = restore_once(packed, original_size);
    for (int r = 1; r < rounds; ++r) {
        const Split s = restore_once(packed, original_size);
        if (s.TOTAL_NS < best.TOTAL_NS) best = s;
    }
    const PruneClock& p = best.PRUNES;
    const double prune_ns = static_cast<double>(p.COLLECT_NS + p.SORT_NS + p.REWRITE_NS);
    const double calls = p.CALLS > 0 ? static_cast<double>(p.CALLS) : 1.0;
    const double us = prune_ns / calls / 1e3;
    const double rest_ns = (best.TOTAL_NS - prune_ns) / static_cast<double>(codes);
    const bool text = name == "headers";
    std::printf(
        "%-11s %-5s %10lld %7lld %7.0f %8.1f %6.1f %8.2f %6.2f %6.2f %6.2f %8.2f   %-4s %-4s\n",
        name.c_str(), stream, static_cast<long long>(codes), static_cast<long long>(p.CALLS),
        static_cast<double>(p.KEPT) / calls, best.TOTAL_NS / 1e6, 100 * prune_ns / best.TOTAL_NS,
        us, static_cast<double>(p.COLLECT_NS) / calls / 1e3,
        static_cast<double>(p.SORT_NS) / calls / 1e3,
        static_cast<double>(p.REWRITE_NS) / calls / 1e3, rest_ns,
        text ? (us <= PRUNE_GOAL_US ? "yes" : "NO") : "-",
        text ? (rest_ns <= REST_GOAL_NS ? "yes" : "NO") : "-");
}

}  // namespace
}  // namespace unflosk

int main(int argc, char** argv) {
    using namespace unflosk;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: split_bench [ROUNDS]\n");
        return 2;
    }
    std::printf("%-11s %-5s %10s %7s %7s %8s %6s %8s %6s %6s %6s %8s   %-4s %-4s\n", "corpus",
                "strm", "codes", "prunes", "kept", "ms", "prune%", "us/prune", "coll", "sort",
                "rewr", "ns/code", "8us", "4.5ns");
    PackSettings when_full;
    when_full.PRUNE_WHEN_FULL = true;
    for (const bench_data::Original& o : bench_data::load_originals(8u << 20)) {
        const auto size = static_cast<int64_t>(o.BYTES.size());
        print_split(o.NAME, "flosk", pack_memory(o.BYTES), size, rounds);
        print_split(o.NAME, "full", pack_memory(o.BYTES, when_full), size, rounds);
    }
    std::printf(
        "best of %d restores from memory into a counting sink; kept: entries a prune retains "
        "(mean);\nprune%%: the prunes' share of the restore; us/prune = coll (collect) + sort + "
        "rewr (rewrite), in microseconds;\nns/code: the rest of the restore (the loop, with the "
        "blocks read and written) a code;\ngoals, judged on text (headers): a prune at most "
        "%.0f us at about 1,700 kept, the rest at most %.1f ns a code\n",
        rounds, PRUNE_GOAL_US, REST_GOAL_NS);
    return 0;
}
