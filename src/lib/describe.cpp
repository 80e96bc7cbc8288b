// flosk_describe: the one place where an outcome's message is written, for flosk, the
// Python module and the page alike.
#pragma GCC visibility push(default)
#include "flosk.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cstring>
#include <string>

namespace {

std::string count_of(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the damage is, with the code and the dictionary's next entry where a code is to
// blame, and the count of bytes that follow an unchecked end.
std::string damage_text(const flosk_report& R) {
    const std::string code = "code " + std::to_string(R.bad_code);
    switch (R.damage) {
        case FLOSK_DAMAGE_CODE_ABOVE_NEXT:
            return code + " above the next entry " + std::to_string(R.next_entry);
        case FLOSK_DAMAGE_DICTIONARY_FULL:
            return code + " after the dictionary is full";
        case FLOSK_DAMAGE_CYCLIC_CHAIN:
            return code + " whose chain of entries never ends";
        case FLOSK_DAMAGE_UNCHECKED_TAIL:
            return count_of(R.trailing, "byte", "bytes") +
                   " after the end code, and the stream has no check (a damaged code may have "
                   "ended it early)";
        default:
            return R.reason != nullptr ? R.reason : "";
    }
}

// Where it starts: the bad code's first bit, a wrong check's first byte, or the first
// byte after an unchecked end, as a byte offset and a bit within it, counted from 0,
// lowest bit first as the codes are packed.
std::string where(const flosk_report& R) {
    return "byte " + std::to_string(R.damage_byte) + ", bit " + std::to_string(R.damage_bit);
}

std::string message(flosk_status status, const flosk_report& R) {
    switch (status) {
        case FLOSK_OK:
        case FLOSK_MORE:
            if (status == FLOSK_OK && R.padding != 0)
                return "warning: " + count_of(R.trailing, "byte", "bytes") +
                       " of padding after the end ignored";
            return "";
        case FLOSK_ERROR:
            return R.reason != nullptr ? R.reason : "failed";
        case FLOSK_DAMAGED:
            break;
    }
    if (R.damage == FLOSK_DAMAGE_AFTER_CHECK)
        return "warning: " + count_of(R.trailing, "byte", "bytes") +
               " after the last check, from byte " + std::to_string(R.damage_byte) +
               ", are not a packed stream and were not restored";
    if (R.damage == FLOSK_DAMAGE_NOT_PACKED)
        return "not a packed file (damaged at " + where(R) + ", within its first " +
               std::to_string(FLOSK_NOT_PACKED_WITHIN) + " bytes)";
    return "damaged stream at " + where(R) + ": " + damage_text(R);
}

}  // namespace

size_t flosk_describe(flosk_status status, const flosk_report* report, char* buffer, size_t size) {
    // Without a report (or with one too small to hold this version's fields) only the
    // outcomes that say nothing can be described.
    std::string text;
    try {
        if (report != nullptr && report->size >= sizeof(flosk_report))
            text = message(status, *report);
    } catch (...) {
        text.clear();  // no memory for the text: the empty one
    }
    if (size > 0 && buffer != nullptr) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}
