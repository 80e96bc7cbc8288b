// A small message, as a server restores and packs one per request: a context made once and
// reset for each message, against the one-shot calls (which make a context each time) and
// zlib's uncompress and compress on the same bytes, side by side. The message is 1 KiB of
// text; its packed form is flosk's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "flosk.h"

namespace {

// Appends whole records until the text holds at least 1024 bytes, then cuts it to exactly that, so
// the last record usually ends mid-line. Records 0 to 3 take 70 bytes, 4 to 9 take 71 and later
// ones 72, so record 14 brings the text to 1066 bytes and the cut drops 42. Nothing here is
// random, so each run measures the same bytes.
std::vector<uint8_t> message() {
    std::string s;
    for (int i = 0; s.size() < 1024; ++i)
        s += "{\"id\": " + std::to_string(1000 + i * 37) + ", \"name\": \"item " +
             std::to_string(i) +
             "\", \"tags\": [\"red\", \"blue\"], \"price\": " + std::to_string(i * 3 % 97) +
             ".5}\n";
    s.resize(1024);
    return {s.begin(), s.end()};
}

// Must stay above FLOSK_PACKED and ZLIB_PACKED: globals in one source file are initialized in
// order of definition, and both are packed from this one.
const std::vector<uint8_t> MESSAGE = message();

std::vector<uint8_t> flosk_packed() {
    std::vector<uint8_t> out(flosk_pack_bound(MESSAGE.size()));
    size_t n = 0;
    if (flosk_pack_buffer(MESSAGE.data(), MESSAGE.size(), out.data(), out.size(), &n, nullptr) !=
        FLOSK_OK)
        std::abort();
    // The buffer was sized for the worst case; n is what was really written, and the restore
    // benchmarks take size() as the packed length.
    out.resize(n);
    return out;
}

std::vector<uint8_t> zlib_packed() {
    std::vector<uint8_t> out(compressBound(MESSAGE.size()));
    // Room on the way in, compressed length on the way out.
    uLongf n = out.size();
    if (compress(out.data(), &n, MESSAGE.data(), MESSAGE.size()) != Z_OK) std::abort();
    out.resize(n);
    return out;
}

const std::vector<uint8_t> FLOSK_PACKED = flosk_packed();
const std::vector<uint8_t> ZLIB_PACKED = zlib_packed();

void restorer_reused(benchmark::State& state) {
    flosk_restorer* r = flosk_restorer_new();
    std::vector<uint8_t> out(MESSAGE.size());
    for (auto _ : state) {
        // Inside the timed loop, so a message pays for the reset, while making and freeing the
        // context stay outside it.
        flosk_restorer_reset(r);
        flosk_in in{FLOSK_PACKED.data(), FLOSK_PACKED.size(), 0};
        flosk_out o{out.data(), out.size(), 0};
        // The whole message goes in one call with the end flag set, so FLOSK_MORE counts as a
        // failure here too.
        if (flosk_restorer_run(r, &in, &o, 1) != FLOSK_OK || o.pos != MESSAGE.size()) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    flosk_restorer_free(r);
    // Rates count the 1024 original bytes per pass, in the packing benchmarks too, so that all
    // rows compare directly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

void restore_buffer(benchmark::State& state) {
    std::vector<uint8_t> out(MESSAGE.size());
    for (auto _ : state) {
        size_t n = 0;
        if (flosk_restore_buffer(FLOSK_PACKED.data(), FLOSK_PACKED.size(), out.data(), out.size(),
                                 &n, nullptr) != FLOSK_OK)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

void zlib_uncompress(benchmark::State& state) {
    std::vector<uint8_t> out(MESSAGE.size());
    for (auto _ : state) {
        // Set afresh each pass, because uncompress overwrites it with the restored length.
        uLongf n = out.size();
        if (uncompress(out.data(), &n, ZLIB_PACKED.data(), ZLIB_PACKED.size()) != Z_OK)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

void packer_reused(benchmark::State& state) {
    flosk_packer* p = flosk_packer_new();
    std::vector<uint8_t> out(flosk_pack_bound(MESSAGE.size()));
    for (auto _ : state) {
        flosk_packer_reset(p);
        flosk_in in{MESSAGE.data(), MESSAGE.size(), 0};
        flosk_out o{out.data(), out.size(), 0};
        // A reset packer must give the same length as the one-shot call that made FLOSK_PACKED;
        // the bytes themselves are not compared.
        if (flosk_packer_run(p, &in, &o, 1) != FLOSK_OK || o.pos != FLOSK_PACKED.size())
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    flosk_packer_free(p);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

void pack_buffer(benchmark::State& state) {
    // Allocated once before the loop, so the timing leaves out the caller's buffer.
    std::vector<uint8_t> out(flosk_pack_bound(MESSAGE.size()));
    for (auto _ : state) {
        size_t n = 0;
        if (flosk_pack_buffer(MESSAGE.data(), MESSAGE.size(), out.data(), out.size(), &n,
                              nullptr) != FLOSK_OK)
            std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

void zlib_compress(benchmark::State& state) {
    std::vector<uint8_t> out(compressBound(MESSAGE.size()));
    for (auto _ : state) {
        uLongf n = out.size();
        if (compress(out.data(), &n, MESSAGE.data(), MESSAGE.size()) != Z_OK) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MESSAGE.size()));
}

}  // namespace

BENCHMARK(restorer_reused);
BENCHMARK(restore_buffer);
BENCHMARK(zlib_uncompress);
BENCHMARK(packer_reused);
BENCHMARK(pack_buffer);
BENCHMARK(zlib_compress);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The packed forms already exist here, built before main starts.
    std::printf("message: %zu bytes; flosk packs it to %zu, zlib to %zu\n", MESSAGE.size(),
                FLOSK_PACKED.size(), ZLIB_PACKED.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
