// src/lib/repair.h -- the search for a repair of a packed file that does not restore whole:
// the changes of one kind (a text-mode transfer undone, or one bit flipped back) after which
// every stream restores to its end code, each check present verifies, and only padding
// follows the last. The one owner of the search: flosk_repair_buffer calls it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "flosk.h"
#include "lib/repair_probe.h"

namespace unflosk {

inline constexpr double REPAIR_DEFAULT_SECONDS = 60;
// A text kind's branch this many bytes behind the deepest that a cheaper branch reached is
// dropped. A wrong choice is refused within a few bytes, 99 % within 300 and the most seen
// (over the benchmark's corpus) within about 2 KB: so a cheaper branch this far ahead
// mostly took the right choices up to a few KB before where it went, and a dearer one that
// left them this far back is wrong. Without this, every wrong branch behind would be
// followed again at each cost the right one reaches, and their number would grow with the
// pairs of the whole file, not with the file. But a cheaper branch may have gone wrong and
// come back into step, where the decoder refuses little (a full dictionary of twelve-bit
// codes) or a prune renumbers: without a check it is the likelier one all the same; with a
// check, which refuses it at the end, the branches dropped behind it go on in another round.
inline constexpr int64_t REPAIR_DEFAULT_BEHIND = 8 << 10;

struct RepairSettings {
    double SECONDS = REPAIR_DEFAULT_SECONDS;  // the search stops when it has run this long
    int32_t THREADS = 1;                      // the bit kind's search, at once
    // The text kinds' saved branches at once; past it the search has reached its limit.
    // With a check as many again are kept of those dropped behind.
    int32_t MAX_SAVED = 4096;
    int64_t BEHIND = REPAIR_DEFAULT_BEHIND;  // bytes, above 0
};

enum class RepairOutcome {
    REPAIRED,    // BYTES hold the repaired file
    NOTHING,     // the file restores whole as it is
    NOT_PACKED,  // not a packed file, and no repair makes it restore
    NOT_FOUND,   // no repair of the kinds tried restores it whole
    TIE,         // CANDIDATES repairs of KIND restore it whole with different bytes
    LIMIT,       // the search stopped at its limit
};

struct RepairResult {
    RepairOutcome OUTCOME = RepairOutcome::NOT_FOUND;
    bool HAS_KIND = false;  // REPAIRED and TIE: KIND says which
    RepairKind KIND = RepairKind::BIT;
    int64_t CHANGES = 0;       // REPAIRED: bytes taken out, put back or changed
    bool VERIFIED = false;     // REPAIRED: every stream's check verifies the repair
    int32_t CANDIDATES = 0;    // repairs found that restore it whole, at the rank chosen
    std::vector<uint8_t> BYTES;
    flosk_status RESTORE_STATUS = FLOSK_OK;  // the file's own restore, as flosk_restore
    flosk_report RESTORE = FLOSK_REPORT_INIT;
    int64_t CODES = 0;  // codes the search decoded: its work
};

// Searches the kinds in their order (LF_TO_CRLF, CRLF_TO_LF, BIT); the first that gives a
// repair wins. Throws std::bad_alloc, and Failure where a prune cannot get its tables.
RepairResult repair_packed(std::span<const uint8_t> packed, const RepairSettings& settings);

// The kind's name as flosk prints it: "lf-to-crlf", "crlf-to-lf", "bit".
const char* repair_kind_name(RepairKind kind);

}  // namespace unflosk
