/*
 * Connects in-memory buffers to the block callbacks. CTX points at the caller's own object, which
 * holds the position or the bytes between calls and so must outlive the returned Input or Output.
 */
#include "decode/stream_io.h"

#include <algorithm>

#include "platform/failure.h"

namespace unflosk {

Input memory_input(MemoryInput& M) {
    return {&M, [](void* ctx, uint8_t* bytes, int32_t n) {
                auto& m = *static_cast<MemoryInput*>(ctx);
                // POS moves only by take, so it stays within DATA and the subtraction cannot wrap;
                // at the end take is 0.
                const size_t take = std::min(static_cast<size_t>(n), m.DATA.size() - m.POS);
                std::copy_n(m.DATA.data() + m.POS, take, bytes);
                m.POS += take;
                return static_cast<int32_t>(take);
            }};
}

Output memory_output(MemoryOutput& M) {
    return {&M, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& m = *static_cast<MemoryOutput*>(ctx);
                if (m.CAPACITY >= 0) {
                    const int64_t room = m.CAPACITY - static_cast<int64_t>(m.BYTES.size());
                    // With CAPACITY 7000 and 5000 bytes held, a write of 5000 stores 2000, records
                    // 5000 and throws.
                    if (n > room) {
                        // As a full disk does: what fits is stored, and the write fails.
                        m.BYTES.insert(m.BYTES.end(), bytes, bytes + std::max<int64_t>(room, 0));
                        m.WRITES.push_back(n);
                        throw Failure{};
                    }
                }
                m.BYTES.insert(m.BYTES.end(), bytes, bytes + n);
                m.WRITES.push_back(n);
            }};
}

}  // namespace unflosk
