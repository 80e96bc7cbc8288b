// fuzz/round_trip.cpp -- any bytes through the compressor and back through the restorer
// come back identical, with the compressor's own prunes and with frequent ones; the packed
// bytes depend only on the input and the settings; and the library's packer and restorer
// contexts, fed in pieces and given rooms of sizes the input picks, and the packer flushed
// after some of the pieces, give the same.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "encode/encoder.h"
#include "flosk.h"
#include "run/memory_run.h"
#include "support/context_run.h"

namespace unflosk {
namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "round-trip harness: %s\n", what);
    std::abort();
}

std::vector<uint8_t> pack_in_two_calls(std::span<const uint8_t> input, size_t cut,
                                       const PackSettings& settings) {
    MemoryOutput sink;
    auto E = encoder_start(memory_output(sink), settings);
    encode_bytes(*E, input.data(), cut);
    encode_bytes(*E, input.data() + cut, input.size() - cut);
    encoder_finish(*E);
    return sink.BYTES;
}

std::vector<uint8_t> pack_whole(std::span<const uint8_t> input) {
    std::vector<uint8_t> out;
    const flosk_pack_options one_thread{sizeof(flosk_pack_options), 1, 0};
    check(flosk_pack(
              input.data(), input.size(), &one_thread,
              [](void* ctx, const void* data, size_t n) {
                  auto& o = *static_cast<std::vector<uint8_t>*>(ctx);
                  o.insert(o.end(), static_cast<const uint8_t*>(data),
                           static_cast<const uint8_t*>(data) + n);
                  return 0;
              },
              &out, nullptr) == FLOSK_OK,
          "flosk_pack failed");
    return out;
}

// The library's contexts on the input, in the cuts and rooms it picks.
void check_contexts(std::span<const uint8_t> input) {
    const uint32_t seed = flosk_crc32(0, input.data(), input.size());
    const size_t most = input.empty() ? 1 : 1 + input.back() % 128 * (input.back() & 0x80 ? 61 : 1);
    const test::Feeding feeding{test::random_sizes(seed, most),
                                test::random_sizes(seed ^ 0x5A5A, most)};
    const std::vector<uint8_t> packed = pack_whole(input);
    flosk_packer* p = flosk_packer_new();
    check(p != nullptr && flosk_packer_set(p, FLOSK_PARAM_THREADS, 1) == FLOSK_OK, "no packer");
    const test::ContextRun cut = test::run_packer(p, input, feeding);
    flosk_packer_free(p);
    check(cut.CONTRACT_KEPT && cut.STATUS == FLOSK_OK, "the packer broke its contract");
    check(cut.OUT == packed, "the packer in pieces differs from flosk_pack");
    test::Feeding flushed{test::random_sizes(seed, most), test::random_sizes(seed ^ 0x5A5A, most)};
    flushed.FLUSH_EVERY = 1 + seed % 3;
    p = flosk_packer_new();
    check(p != nullptr && flosk_packer_set(p, FLOSK_PARAM_THREADS, 1) == FLOSK_OK, "no packer");
    const test::ContextRun flushing = test::run_packer(p, input, flushed);
    flosk_packer_free(p);
    check(flushing.CONTRACT_KEPT && flushing.STATUS == FLOSK_OK,
          "a flushed packer broke its contract");
    check(flushing.OUT == packed, "the packer flushed in pieces differs from flosk_pack");
    flosk_restorer* r = flosk_restorer_new();
    check(r != nullptr, "no restorer");
    const test::ContextRun back = test::run_restorer(r, packed, feeding);
    flosk_restorer_free(r);
    check(back.CONTRACT_KEPT && back.STATUS == FLOSK_OK, "the restorer broke its contract");
    check(std::equal(back.OUT.begin(), back.OUT.end(), input.begin(), input.end()),
          "the restorer in pieces does not give back the input");
}

}  // namespace
}  // namespace unflosk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace unflosk;
    const std::span<const uint8_t> input(data, size);
    if (size == 0) {
        // The first code always restores one byte: there is no packed form of nothing.
        bool refused = false;
        try {
            pack_memory(input);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        check(refused, "an empty input was packed");
        // The library's empty input is the packed form of the empty file.
        check_contexts(input);
        return 0;
    }
    // The compressor's own policy on the whole input; then a prune every 1..64 codes, as the
    // first byte picks, on a prefix of 8 * (that + 1) bytes, so 16 prunes at most: each
    // prune scans the whole table, and more of them in a row show nothing new. Then the
    // input in one to four pieces, as the second byte picks.
    const auto every = static_cast<int32_t>(1 + data[0] % 64);
    PackSettings pieces;
    pieces.PIECE = static_cast<int64_t>(1 + (size - 1) / (1 + data[size > 1 ? 1 : 0] % 4));
    pieces.THREADS = 1;
    const struct {
        PackSettings SETTINGS;
        size_t LENGTH;
    } passes[] = {{PackSettings{}, size},
                  {PackSettings{every}, std::min(size, static_cast<size_t>(8 * (every + 1)))},
                  {pieces, size}};
    for (const auto& pass : passes) {
        const std::span<const uint8_t> part = input.first(pass.LENGTH);
        const PackSettings& s = pass.SETTINGS;
        const std::vector<uint8_t> packed = pack_memory(part, s);
        check(pack_memory(part, s) == packed, "two packings of one input differ");
        check(pack_in_two_calls(part, data[size - 1] % (part.size() + 1), s) == packed,
              "packing in two calls differs from packing at once");
        // Both decoders: the fast one's shortcuts rest on shapes the compressor's streams
        // have, the literal one follows the format step by step.
        for (const MemoryRestore& r : {restore_memory(packed), restore_memory_literal(packed)}) {
            check(r.END == Ending::RESTORED, "the packed stream did not restore");
            check(std::equal(r.BYTES.begin(), r.BYTES.end(), part.begin(), part.end()),
                  "the restored bytes differ from the input");
            // The packed file ends with the byte that holds the last bit of END_CODE.
            check(r.CONSUMED == static_cast<int64_t>(packed.size()),
                  "the restorer did not read the packed file to its last byte");
        }
    }
    check_contexts(input);
    return 0;
}
