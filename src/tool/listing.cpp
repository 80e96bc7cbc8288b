/*
 * Formats what flosk reports about its files, as aligned table rows or as one JSON object per
 * line. Everything is returned as a string ending in a newline where it is a whole line; nothing
 * is written here and no state is kept. The header and the figures both pass through list_row,
 * which alone sets the column widths. The JSON builders pass names and messages through
 * json_string, so odd bytes in them cannot break the line.
 */
#include "tool/listing.h"

#include <cstdio>

namespace unflosk {

namespace {

// As gzip computes it: the share of the restored size that packing saved, one decimal.
std::string list_ratio(int64_t packed, int64_t restored) {
    char text[32];
    // 250 packed from 1000 restored gives 75.0%, and 1100 from 1000 gives -10.0%. An empty
    // restored file gives 0.0% instead of a division by zero.
    std::snprintf(text, sizeof text, "%.1f%%",
                  restored > 0
                      ? 100.0 * (1.0 - static_cast<double>(packed) / static_cast<double>(restored))
                      : 0.0);
    return text;
}

std::string right(const std::string& text, size_t width) {
    // Text that is too wide is kept whole and pushes the rest of its row right; testing first
    // keeps the unsigned subtraction from wrapping.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace

std::string list_row(const std::string& packed, const std::string& restored,
                     const std::string& ratio, const std::string& streams, const std::string& check,
                     const std::string* crc32, const std::string& name) {
    std::string row = right(packed, 12) + " " + right(restored, 12) + " " + right(ratio, 7) + " " +
                      right(streams, 7) + " " + right(check, 5);
    if (crc32 != nullptr) row += " " + right(*crc32, 8);
    return row + " " + name + "\n";
}

std::string list_header(bool crc32) {
    const std::string column = "crc32";
    return list_row("packed", "restored", "ratio", "streams", "check", crc32 ? &column : nullptr,
                    "name");
}

// crc32 must be non-null exactly when list_header was asked for that column, or the names lose
// their heading.
std::string figures_row(const Figures& f, const std::string* crc32, const std::string& name) {
    return list_row(std::to_string(f.PACKED), std::to_string(f.RESTORED),
                    list_ratio(f.PACKED, f.RESTORED), std::to_string(f.STREAMS),
                    f.ALL_CHECKED ? "yes" : "no", crc32, name);
}

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = c < 0x80             ? 1
                     : (c & 0xE0) == 0xC0 ? 2
                     : (c & 0xF0) == 0xE0 ? 3
                     : (c & 0xF8) == 0xF0 ? 4
                                          : 0;
        // The length test comes first, so a sequence cut off by the end of text is never read past
        // it.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) valid = (p[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            // No overlong forms, surrogates or code points past U+10FFFF.
            uint32_t cp = c & (0x7F >> len);
            // The lead byte gives its low bits and each later byte six more: C3 A9 gives 3, then 3
            // << 6 | 0x29 = 0xE9.
            for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
            // Indexed by sequence length: C0 AF decodes to 0x2F, below least[2], and is refused.
            const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        char esc[16];
        if (!valid) {
            std::snprintf(esc, sizeof esc, "\\u%04x", 0xDC00 + c);
            out += esc;
            // Only one byte is passed over, so in E2 41 the A is still read as itself.
            ++i;
            continue;
        }
        if (len == 1 && (c < 0x20 || c == '"' || c == '\\')) {
            const char* named = c == '"'    ? "\\\""
                                : c == '\\' ? "\\\\"
                                : c == '\n' ? "\\n"
                                : c == '\t' ? "\\t"
                                : c == '\r' ? "\\r"
                                            : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            }
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out + "\"";
}

std::string json_status(flosk_status status, const flosk_report& R) {
    if (status == FLOSK_OK) return "ok";
    return R.damage == FLOSK_DAMAGE_NOT_PACKED ? "not packed" : "damaged";
}

std::string json_line(const std::string& name, const std::string& output, int64_t packed,
                      flosk_status status, const flosk_report& R,
                      const std::vector<uint32_t>& crc32s, const std::string& message) {
    std::string crcs;
    for (uint32_t c : crc32s) crcs += (crcs.empty() ? "\"" : ", \"") + hex8(c) + "\"";
    std::string damage = "null";
    // A null reason becomes an empty string, since a std::string cannot be built from a null
    // pointer.
    if (status == FLOSK_DAMAGED)
        damage = "{\"byte\": " + std::to_string(R.damage_byte) +
                 ", \"bit\": " + std::to_string(R.damage_bit) +
                 ", \"reason\": " + json_string(R.reason != nullptr ? R.reason : "") + "}";
    return "{\"name\": " + json_string(name) + ", \"output\": " + json_string(output) +
           ", \"packed\": " + std::to_string(packed) +
           ", \"restored\": " + std::to_string(R.restored) +
           ", \"streams\": " + std::to_string(R.streams) + ", \"checked\": \"" +
           (R.checked == R.streams ? "yes" : "no") +
           "\", \"padding\": " + (R.padding != 0 ? "true" : "false") + ", \"crc32\": [" + crcs +
           "], \"status\": \"" + json_status(status, R) + "\", \"damage\": " + damage +
           ", \"message\": " + (message.empty() ? "null" : json_string(message)) + "}\n";
}

std::string json_error_line(const std::string& name, const std::string& output,
                            const std::string& message) {
    // The keys and their order match json_line, so one reader can take both kinds of line.
    return "{\"name\": " + json_string(name) + ", \"output\": " + json_string(output) +
           ", \"packed\": null, \"restored\": null, \"streams\": null, \"checked\": null, "
           "\"padding\": "
           "false, \"crc32\": [], \"status\": \"error\", \"damage\": null, \"message\": " +
           json_string(message) + "}\n";
}

}  // namespace unflosk
