// fuzz/repair.cpp -- any bytes as a damaged packed file to flosk_repair_buffer: every call
// ends in one of its outcomes with a report that agrees with it; a repair restores whole,
// every check verified when it says so, and differs from the input by exactly its changes
// of its kind; nothing to repair gives the input back; the input's own restore is what
// flosk_restore says; room too short is FLOSK_ERROR_SPACE with the size it needed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flosk.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "repair harness: %s\n", what);
    std::abort();
}

int nowhere(void*, const void*, size_t) { return 0; }

// Whether to is from with count CRs taken out, each before an LF.
bool crs_taken_out(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, uint64_t count) {
    size_t j = 0;
    uint64_t taken = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        if (j < to.size() && to[j] == from[i]) {
            ++j;
        } else if (from[i] == '\r' && i + 1 < from.size() && from[i + 1] == '\n') {
            ++taken;
        } else {
            return false;
        }
    }
    return j == to.size() && taken == count;
}

// Whether to is from with count CRs put in, each before an LF.
bool crs_put_back(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, uint64_t count) {
    size_t i = 0;
    uint64_t put = 0;
    for (size_t j = 0; j < to.size(); ++j) {
        if (i < from.size() && from[i] == to[j]) {
            ++i;
        } else if (to[j] == '\r' && i < from.size() && from[i] == '\n') {
            ++put;
        } else {
            return false;
        }
    }
    return i == from.size() && put == count;
}

bool one_bit_apart(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return false;
    int bits = 0;
    for (size_t i = 0; i < a.size(); ++i) bits += __builtin_popcount(static_cast<unsigned>(a[i] ^ b[i]));
    return bits == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> input(data, data + size);
    // Short searches on one thread: what is judged is the contract, not the search's reach.
    flosk_repair_options options = FLOSK_REPAIR_OPTIONS_INIT;
    options.limit = 0.1;
    options.threads = 1;
    std::vector<uint8_t> out(2 * size + 1);
    size_t written = 0;
    flosk_repair_report r = FLOSK_REPAIR_REPORT_INIT;
    const flosk_status status =
        flosk_repair_buffer(data, size, out.data(), out.size(), &written, &options, &r);
    check(status != FLOSK_ERROR || r.error == FLOSK_ERROR_NO_MEMORY, "a repair failed");
    if (status == FLOSK_ERROR) return 0;
    out.resize(written);

    flosk_report own = FLOSK_REPORT_INIT;
    const flosk_status own_status = flosk_restore(data, size, nowhere, nullptr, &own);
    check(r.restore_status == own_status && r.restore.damage == own.damage &&
              r.restore.damage_byte == own.damage_byte && r.restore.restored == own.restored,
          "the report's restore is not flosk_restore's");
    check(r.error == FLOSK_ERROR_NONE, "an error beside an outcome");

    if (status == FLOSK_OK) {
        check(r.outcome == FLOSK_REPAIR_REPAIRED || r.outcome == FLOSK_REPAIR_NOTHING,
              "FLOSK_OK without a repair");
        check(std::strlen(r.reason) == 0, "a reason for a repair");
    } else {
        check(status == FLOSK_DAMAGED, "an unknown status");
        check(r.outcome == FLOSK_REPAIR_NOT_PACKED || r.outcome == FLOSK_REPAIR_NOT_FOUND ||
                  r.outcome == FLOSK_REPAIR_TIE || r.outcome == FLOSK_REPAIR_LIMIT,
              "FLOSK_DAMAGED with a repair");
        check(written == 0 && std::strlen(r.reason) > 0, "no repair, yet bytes or no reason");
        check(own_status != FLOSK_OK, "a file that restores whole was not repaired");
        check((r.outcome == FLOSK_REPAIR_TIE) == (r.candidates >= 2), "a tie's candidates");
        check(r.outcome != FLOSK_REPAIR_NOT_PACKED || own.damage == FLOSK_DAMAGE_NOT_PACKED,
              "not packed, yet its restore did not say so");
        return 0;
    }

    if (r.outcome == FLOSK_REPAIR_NOTHING) {
        check(own_status == FLOSK_OK && out == input, "nothing to repair, yet not the input back");
        check(r.kind == FLOSK_REPAIR_KIND_NONE && r.kind_name == nullptr && r.changes == 0,
              "nothing to repair, yet a kind");
    } else {
        check(own_status != FLOSK_OK, "a file that restores whole was repaired");
        check(r.candidates == 1 && r.changes >= 1 && r.kind_name != nullptr, "a repair's report");
        flosk_report fixed = FLOSK_REPORT_INIT;
        check(flosk_restore(out.data(), out.size(), nowhere, nullptr, &fixed) == FLOSK_OK,
              "a repair that does not restore whole");
        check(r.verified == (fixed.streams > 0 && fixed.checked == fixed.streams),
              "verified is not whether every check verifies");
        switch (r.kind) {
            case FLOSK_REPAIR_LF_TO_CRLF:
                check(crs_taken_out(input, out, r.changes), "lf-to-crlf, yet not CRs taken out");
                break;
            case FLOSK_REPAIR_CRLF_TO_LF:
                check(crs_put_back(input, out, r.changes), "crlf-to-lf, yet not CRs put back");
                break;
            case FLOSK_REPAIR_BIT:
                check(r.changes == 1 && r.verified == 1 && one_bit_apart(input, out),
                      "bit, yet not one verified flip");
                break;
            default:
                check(false, "a repair of no kind");
        }
    }
    // Room one byte short: the same outcome, the first bytes, and the size needed.
    if (written > 0 && size <= 256) {
        std::vector<uint8_t> room(written - 1);
        size_t needed = 0;
        flosk_repair_report s = FLOSK_REPAIR_REPORT_INIT;
        check(flosk_repair_buffer(data, size, room.data(), room.size(), &needed, &options, &s) ==
                      FLOSK_ERROR &&
                  s.error == FLOSK_ERROR_SPACE && needed == written &&
                  std::equal(room.begin(), room.end(), out.begin()),
              "room one byte short");
    }
    return 0;
}
