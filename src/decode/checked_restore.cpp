#include "decode/checked_restore.h"

#include <algorithm>
#include <memory>

#include "decode/fast_decoder.h"

namespace unflosk {

namespace {

struct CountedOutput {
    Output TO;
    int64_t BYTES = 0;
};

struct Unpacking {
    CountedOutput COUNT;
    BlockReader READER;
    BlockWriter WRITER;
    FastDecoder DEC;
};

Damage diagnose(const FastDecoder& F) {
    if (F.S.CODE == WIDEN_CODE) return Damage::FOURTH_WIDEN;
    if (F.S.CODE > F.D.NEXT) return Damage::CODE_ABOVE_NEXT;
    if (F.D.SKIP == 0 && F.D.NEXT > TABLE_LIMIT) return Damage::DICTIONARY_FULL;
    return Damage::CYCLIC_CHAIN;
}

}  // namespace

StreamCheck restore_checked(Input packed, Output restored, CheckProgress progress) {
    auto unpacking = std::make_unique<Unpacking>();
    Unpacking& U = *unpacking;
    U.COUNT.TO = restored;
    U.READER.IN = packed;
    U.WRITER.OUT = {&U.COUNT, [](void* ctx, const uint8_t* bytes, int32_t n) {
                        auto& c = *static_cast<CountedOutput*>(ctx);
                        c.TO.WRITE(c.TO.CTX, bytes, n);
                        c.BYTES += n;
                    }};
    FastDecoder& F = U.DEC;
    F.CHECKED = true;
    StreamEnd end = StreamEnd::PAST_END;
    if (fast_start_decoding(F, U.READER, U.WRITER)) {
        end = fast_decode_stream(F, U.READER, U.WRITER, [&] {
            if (progress.TICK != nullptr) progress.TICK(progress.CTX, U.READER.CONSUMED);
        });
    }
    // With damage too: every byte restored before the bad code goes to restored.
    write_tail(U.WRITER);

    StreamCheck report;
    report.DAMAGE = end == StreamEnd::END       ? Damage::NONE
                    : end == StreamEnd::PAST_END ? Damage::PAST_END
                                                 : diagnose(F);
    report.RESTORED = U.COUNT.BYTES;
    report.INPUT_ENDED = U.READER.AT_END;
    const FastState& S = F.S;
    if (report.DAMAGE == Damage::NONE) {
        // The stream ends with the last bit of its END_CODE, or with the input when that
        // code's missing high bits are zeros; the rest of the reader's block is the
        // caller's, handed back.
        const int64_t block_base = U.READER.CONSUMED - U.READER.IN_POS;
        const int64_t read = block_base + U.READER.IN_FILLED;
        report.PACKED = std::min((S.CODE_BIT + S.CODE_WIDTH + 7) / 8, read);
        report.AFTER.assign(U.READER.IN_BLOCK.begin() + (report.PACKED - block_base),
                            U.READER.IN_BLOCK.begin() + U.READER.IN_FILLED);
    } else {
        report.BAD_BIT = S.CODE_BIT;
        report.BAD_WIDTH = static_cast<int16_t>(S.CODE_WIDTH);
        report.BAD_CODE = static_cast<int16_t>(S.CODE);
        report.NEXT = report.DAMAGE == Damage::PAST_END && F.D.NEXT == 0 ? FIRST_CODE : F.D.NEXT;
    }
    return report;
}

std::string describe_damage(const StreamCheck& R) {
    const std::string code = "code " + std::to_string(R.BAD_CODE);
    switch (R.DAMAGE) {
        case Damage::NONE: return "no damage";
        case Damage::CODE_ABOVE_NEXT:
            return code + " above the next entry " + std::to_string(R.NEXT);
        case Damage::FOURTH_WIDEN: return "a fourth widen code: codes cannot be wider than 12 bits";
        case Damage::DICTIONARY_FULL: return code + " after the dictionary is full";
        case Damage::CYCLIC_CHAIN: return code + " whose chain of entries never ends";
        case Damage::PAST_END: return "the file ends before the end code";
    }
    return "";
}

}  // namespace unflosk
