// fuzz/round_trip.cpp -- any bytes through the compressor and back through the restorer
// come back identical, with the compressor's own prunes and with frequent ones; the packed
// bytes depend only on the input and the settings.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "encode/encoder.h"
#include "run/memory_run.h"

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
        return 0;
    }
    // The first byte picks a prune interval of 1..64 codes.
    const PackSettings settings[] = {PackSettings{}, PackSettings{1 + data[0] % 64}};
    for (const PackSettings& s : settings) {
        const std::vector<uint8_t> packed = pack_memory(input, s);
        check(pack_memory(input, s) == packed, "two packings of one input differ");
        check(pack_in_two_calls(input, data[size - 1] % (size + 1), s) == packed,
              "packing in two calls differs from packing at once");
        const MemoryRestore r = restore_memory(packed);
        check(r.END == Ending::RESTORED, "the packed stream did not restore");
        check(r.BYTES.size() == size && std::equal(r.BYTES.begin(), r.BYTES.end(), data),
              "the restored bytes differ from the input");
        // The packed file ends with the byte that holds the last bit of END_CODE.
        check(r.CONSUMED == static_cast<int64_t>(packed.size()),
              "the restorer did not read the packed file to its last byte");
    }
    return 0;
}
