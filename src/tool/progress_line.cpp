#include "tool/progress_line.h"

#include <algorithm>
#include <vector>

namespace unflosk {

namespace {

// One terminal column per ASCII character, two for any other: never fewer than it takes.
struct Glyph {
    std::string BYTES;
    int32_t COLUMNS = 1;
};

std::vector<Glyph> glyphs_of(const std::string& text) {
    std::vector<Glyph> glyphs;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xC0 && !glyphs.empty() && glyphs.back().COLUMNS == 2) {
            glyphs.back().BYTES += c;  // a continuation byte of the character before
        } else if (b < 0x20 || b == 0x7F) {
            glyphs.push_back({"?", 1});
        } else {
            glyphs.push_back({std::string(1, c), b < 0x80 ? 1 : 2});
        }
    }
    return glyphs;
}

}  // namespace

std::string fitted_progress(const std::string& name, int32_t percent, int32_t columns) {
    const std::string head = "flosk: ";
    const std::string tail = ": " + std::to_string(percent) + "%";
    // The last column stays free: a character there leaves the cursor waiting to wrap.
    const int32_t room = columns - 1 - static_cast<int32_t>(head.size() + tail.size());
    const std::vector<Glyph> glyphs = glyphs_of(name);
    int32_t width = 0;
    for (const Glyph& g : glyphs) width += g.COLUMNS;
    if (width <= room) {
        std::string shown;
        for (const Glyph& g : glyphs) shown += g.BYTES;
        return head + shown + tail;
    }
    const std::string dots = "...";
    if (room < static_cast<int32_t>(dots.size()) + 1) {
        // Too narrow for any of the name: the percentage alone, as far as it fits.
        return (std::to_string(percent) + "%")
            .substr(0, static_cast<size_t>(std::max(columns - 1, 0)));
    }
    std::string shown;
    int32_t used = static_cast<int32_t>(dots.size());
    for (auto g = glyphs.rbegin(); g != glyphs.rend() && used + g->COLUMNS <= room; ++g) {
        shown.insert(0, g->BYTES);
        used += g->COLUMNS;
    }
    return head + dots + shown + tail;
}

ProgressLine progress_line(const std::string& name, int64_t size, bool quiet,
                           const FileInfo* output) {
    ProgressLine P;
    P.NAME = name;
    P.TOTAL = size;
    P.ACTIVE = !quiet && size >= PROGRESS_MIN_SIZE && is_terminal(P.FD);
    FileInfo error_terminal;
    if (P.ACTIVE && output != nullptr && describe_fd(P.FD, error_terminal) == 0 &&
        same_file(error_terminal, *output))
        P.ACTIVE = false;
    return P;
}

void show_progress(ProgressLine& P, int64_t done) {
    if (!P.ACTIVE) return;
    // A file that grows while it is read must not show more than 100 %.
    const auto percent = static_cast<int32_t>(std::min<int64_t>(done * 100 / P.TOTAL, 100));
    if (percent == P.SHOWN) return;
    P.SHOWN = percent;
    const int32_t columns = terminal_columns(P.FD);
    write_best_effort(P.FD, "\r" + fitted_progress(P.NAME, percent, columns > 0 ? columns : 80));
}

void end_progress(ProgressLine& P) {
    if (!P.ACTIVE || P.SHOWN < 0) return;
    write_best_effort(P.FD, "\r\033[K");
    P.SHOWN = -1;
}

}  // namespace unflosk
