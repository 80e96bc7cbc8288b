/*
 * Feeds input to an encoder while counting its length and CRC, so that pack_end can write the
 * check straight to the output after the encoder's last bytes.
 */
#include "lib/pack_input.h"

#include "lib/check_trailer.h"
#include "lib/crc32.h"

namespace unflosk {

void pack_start(CheckedPacking& P, Output out, int32_t threads, PieceRunner runner) {
    PackSettings settings;
    settings.THREADS = threads;
    settings.RUNNER = runner;
    P.OUT = out;
    P.CRC = 0;
    P.LENGTH = 0;
    if (P.ENCODER) {
        encoder_restart(*P.ENCODER, out, settings);
    } else {
        P.ENCODER = encoder_start(out, settings);
    }
}

void pack_some(CheckedPacking& P, const uint8_t* bytes, size_t n) {
    P.CRC = crc32(P.CRC, bytes, n);
    P.LENGTH += n;
    encode_bytes(*P.ENCODER, bytes, n);
}

void pack_flush(CheckedPacking& P) { encoder_flush(*P.ENCODER); }

void pack_end(CheckedPacking& P, bool with_check) {
    // The encoder finishes first: the check goes to OUT directly, past the encoder, and would
    // otherwise land before the stream's last bytes.
    encoder_finish(*P.ENCODER);
    if (!with_check) return;
    const auto check = check_trailer(P.LENGTH, P.CRC);
    P.OUT.WRITE(P.OUT.CTX, check.data(), CHECK_SIZE);
}

void pack_abandon(CheckedPacking& P) noexcept {
    if (P.ENCODER) encoder_abandon(*P.ENCODER);
}

}  // namespace unflosk
