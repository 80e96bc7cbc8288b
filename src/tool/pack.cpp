/*
 * Feeds the input to the encoder in pieces of up to 64 KiB, while a counting wrapper around the
 * caller's output adds up the packed bytes for the report.
 */
#include "tool/pack.h"

#include <vector>

namespace unflosk {

namespace {

constexpr int32_t READ_SIZE = 1 << 16;

struct CountedOutput {
    Output TO;
    int64_t BYTES = 0;
};

}  // namespace

PackReport pack_stream(Input raw, Output packed, const PackSettings& settings,
                       const Progress& progress) {
    CountedOutput count{packed};
    // The lambda captures nothing and reaches its state through ctx, so count must outlive every
    // write the encoder makes.
    const Output counted{&count, [](void* ctx, const uint8_t* bytes, int32_t n) {
                             auto& c = *static_cast<CountedOutput*>(ctx);
                             c.TO.WRITE(c.TO.CTX, bytes, n);
                             c.BYTES += n;
                         }};
    PackReport report;
    std::vector<uint8_t> chunk(READ_SIZE);
    int32_t got = raw.READ(raw.CTX, chunk.data(), READ_SIZE);
    if (got == 0) return report;  // before the encoder starts, so nothing is written
    const auto encoder = encoder_start(counted, settings);
    for (;;) {
        encode_bytes(*encoder, chunk.data(), static_cast<size_t>(got));
        report.READ += got;
        if (progress) progress(report.READ);
        // A short piece is taken as the end: 70000 bytes come as 65536 and 4464, with no third
        // read. An exact 65536 needs a second read, which returns 0.
        if (got < READ_SIZE) break;
        got = raw.READ(raw.CTX, chunk.data(), READ_SIZE);
        if (got == 0) break;
    }
    encoder_finish(*encoder);
    // Taken after encoder_finish, so that whatever it writes is counted too.
    report.WRITTEN = count.BYTES;
    return report;
}

}  // namespace unflosk
