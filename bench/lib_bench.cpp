// The C library's cost, in memory, on the benchmark corpora: flosk_restore into a sink
// that discards (and one that keeps the bytes, as the Python module does) against the
// layers under it: the fast decoder alone, restore_checked alone, and the CRC-32 of the
// restored bytes alone (the build's and the portable tables); flosk_pack with and without
// its check against the encoder alone; and the contexts as a streaming caller drives
// them, 64 KiB of input at a time into 64 KiB of room, against flosk_restore and flosk_pack,
// and the packer flushed once before its end.
// The corpora are the files bench/scripts/corpora.sh builds, in UNFLOSK_CORPORA (default
// build/corpora); without them a generated text stands in. bench/scripts/bench_lib.py
// runs it and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpora.h"
#include "decode/checked_restore.h"
#include "encode/encoder.h"
#include "flosk.h"
#include "lib/crc32.h"
#include "restore_once.h"

namespace unflosk {
namespace {

struct Corpus {
    std::string NAME;
    std::vector<uint8_t> ORIGINAL;
    std::vector<uint8_t> PACKED;   // the encoder's stream alone
    std::vector<uint8_t> CHECKED;  // with its check, as flosk writes it
};

Output counting_output(int64_t& count) {
    return {&count, [](void* ctx, const uint8_t*, int32_t n) { *static_cast<int64_t*>(ctx) += n; }};
}

int64_t fast_decode(const Corpus& c) { return bench_data::restore_counting(c.PACKED, false); }

int64_t checked_restore(const Corpus& c) {
    MemoryInput in{c.PACKED};
    int64_t count = 0;
    const StreamCheck r = restore_checked(memory_input(in), counting_output(count));
    if (r.DAMAGE != Damage::NONE) std::abort();
    return count;
}

// The CRC as the library takes it: one block of the decoder's output at a time.
int64_t crc_of_restored(const Corpus& c) {
    uint32_t crc = 0;
    for (size_t at = 0; at < c.ORIGINAL.size(); at += BLOCK_SIZE)
        crc = crc32(crc, c.ORIGINAL.data() + at,
                    std::min<size_t>(BLOCK_SIZE, c.ORIGINAL.size() - at));
    benchmark::DoNotOptimize(crc);
    return static_cast<int64_t>(c.ORIGINAL.size());
}

// The portable CRC, which builds without libdeflate (the WebAssembly one) use.
int64_t crc_tables_of_restored(const Corpus& c) {
    uint32_t crc = 0;
    for (size_t at = 0; at < c.ORIGINAL.size(); at += BLOCK_SIZE)
        crc = crc32_tables(crc, c.ORIGINAL.data() + at,
                           std::min<size_t>(BLOCK_SIZE, c.ORIGINAL.size() - at));
    benchmark::DoNotOptimize(crc);
    return static_cast<int64_t>(c.ORIGINAL.size());
}

int discard(void* ctx, const void*, size_t size) {
    *static_cast<int64_t*>(ctx) += static_cast<int64_t>(size);
    return 0;
}

int64_t library_restore(const Corpus& c) {
    int64_t count = 0;
    if (flosk_restore(c.CHECKED.data(), c.CHECKED.size(), discard, &count, nullptr) != FLOSK_OK)
        std::abort();
    return count;
}

int keep(void* ctx, const void* data, size_t size) {
    auto& bytes = *static_cast<std::vector<uint8_t>*>(ctx);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return 0;
}

// As the Python module does: the bytes kept, in a buffer grown from a guess of 4 times
// the input.
int64_t library_restore_kept(const Corpus& c) {
    std::vector<uint8_t> bytes;
    bytes.reserve(c.CHECKED.size() * 4);
    if (flosk_restore(c.CHECKED.data(), c.CHECKED.size(), keep, &bytes, nullptr) != FLOSK_OK)
        std::abort();
    return static_cast<int64_t>(bytes.size());
}

// A reused context, in 64 KiB pieces into 64 KiB of room, as a caller streaming a file does.
constexpr size_t PIECE = 1 << 16;

template <class Context>
int64_t drive(Context* c, flosk_status (*run)(Context*, flosk_in*, flosk_out*, int),
              const std::vector<uint8_t>& input) {
    static std::vector<uint8_t> room(PIECE);
    int64_t count = 0;
    flosk_status status = FLOSK_MORE;
    for (size_t at = 0; status == FLOSK_MORE;) {
        const size_t n = std::min(PIECE, input.size() - at);
        flosk_in in{input.data() + at, n, 0};
        const int end = at + n == input.size();
        do {
            flosk_out out{room.data(), room.size(), 0};
            status = run(c, &in, &out, end);
            count += static_cast<int64_t>(out.pos);
            benchmark::DoNotOptimize(room.data());
            if (out.pos < out.size) break;
        } while (status == FLOSK_MORE);
        at += n;
    }
    if (status != FLOSK_OK) std::abort();
    return count;
}

int64_t restorer_in_pieces(const Corpus& c) {
    static flosk_restorer* r = flosk_restorer_new();
    flosk_restorer_reset(r);
    return drive(r, flosk_restorer_run, c.CHECKED);
}

int64_t packer_in_pieces(const Corpus& c) {
    static flosk_packer* p = flosk_packer_new();
    flosk_packer_reset(p);
    return drive(p, flosk_packer_run, c.ORIGINAL);
}

// The same with a flush once all the input is given and before the end, as a text file's
// close does: what the flush costs a packer that is ending anyway.
int64_t packer_flushed_at_end(const Corpus& c) {
    static flosk_packer* p = flosk_packer_new();
    static std::vector<uint8_t> room(PIECE);
    flosk_packer_reset(p);
    int64_t count = 0;
    const auto give = [&](auto call) {
        flosk_status status;
        do {
            flosk_out out{room.data(), room.size(), 0};
            status = call(&out);
            count += static_cast<int64_t>(out.pos);
            benchmark::DoNotOptimize(room.data());
            if (out.pos < out.size) break;
        } while (status == FLOSK_MORE);
        return status;
    };
    for (size_t at = 0; at < c.ORIGINAL.size(); at += PIECE) {
        flosk_in in{c.ORIGINAL.data() + at, std::min(PIECE, c.ORIGINAL.size() - at), 0};
        give([&](flosk_out* out) { return flosk_packer_run(p, &in, out, 0); });
    }
    if (give([&](flosk_out* out) { return flosk_packer_flush(p, out); }) != FLOSK_OK) std::abort();
    flosk_in none{nullptr, 0, 0};
    if (give([&](flosk_out* out) { return flosk_packer_run(p, &none, out, 1); }) != FLOSK_OK)
        std::abort();
    return count;
}

int64_t encoder_pack(const Corpus& c) {
    int64_t count = 0;
    auto E = encoder_start(counting_output(count));
    encode_bytes(*E, c.ORIGINAL.data(), c.ORIGINAL.size());
    encoder_finish(*E);
    return count;
}

template <int NoCheck>
int64_t library_pack(const Corpus& c) {
    int64_t count = 0;
    const flosk_pack_options options{sizeof(flosk_pack_options), 0, NoCheck};
    if (flosk_pack(c.ORIGINAL.data(), c.ORIGINAL.size(), &options, discard, &count, nullptr) !=
        FLOSK_OK)
        std::abort();
    return count;
}

template <int64_t (*Run)(const Corpus&)>
void bench(benchmark::State& state, const Corpus* c) {
    for (auto _ : state) benchmark::DoNotOptimize(Run(*c));
    // Restored bytes per second for every row, so rows compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c->ORIGINAL.size()));
}

std::vector<std::unique_ptr<Corpus>> load_corpora() {
    std::vector<std::unique_ptr<Corpus>> corpora;
    for (bench_data::Original& o : bench_data::load_originals(20u << 20)) {
        auto c = std::make_unique<Corpus>();
        c->NAME = o.NAME;
        c->ORIGINAL = std::move(o.BYTES);
        c->PACKED = pack_memory(c->ORIGINAL);
        if (flosk_pack(c->ORIGINAL.data(), c->ORIGINAL.size(), nullptr, keep, &c->CHECKED,
                       nullptr) != FLOSK_OK)
            std::abort();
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
    const struct {
        const char* NAME;
        void (*RUN)(benchmark::State&, const Corpus*);
    } rows[] = {
        {"fast_decode", bench<fast_decode>},
        {"restore_checked", bench<checked_restore>},
        {"crc32", bench<crc_of_restored>},
        {"crc32_tables", bench<crc_tables_of_restored>},
        {"flosk_restore", bench<library_restore>},
        {"flosk_restore_kept", bench<library_restore_kept>},
        {"flosk_restorer_64k", bench<restorer_in_pieces>},
        {"encoder", bench<encoder_pack>},
        {"flosk_pack", bench<library_pack<0>>},
        {"flosk_pack_no_check", bench<library_pack<1>>},
        {"flosk_packer_64k", bench<packer_in_pieces>},
        {"flosk_packer_64k_flush_then_end", bench<packer_flushed_at_end>},
    };
    for (const auto& c : corpora)
        for (const auto& row : rows)
            benchmark::RegisterBenchmark((std::string(row.NAME) + "/" + c->NAME).c_str(), row.RUN,
                                         c.get())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();  // packing runs on threads of its own
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("crc32: %s\n", crc32_implementation());
    return 0;
}
