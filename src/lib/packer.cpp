/*
 * Packs one input across calls whose buffers may be of any size. Packed bytes pass from the
 * encoder through packed_bytes into X.OUT, and packer_run takes more input only when none wait
 * there. An exception in the work becomes packer_fail's status and report; other outcomes go
 * through conclude. Both calls end by replacing the caller's room with an empty one.
 */
#include "lib/packer.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "lib/call_error.h"
#include "platform/failure.h"

namespace unflosk {

namespace {

Output packed_bytes(Packer& X) {
    // The output carries X's address, so a Packer must stay in place from pack_start until its
    // stream ends.
    return {&X, [](void* ctx, const uint8_t* bytes, int32_t n) {
                hand_out(static_cast<Packer*>(ctx)->OUT, bytes, static_cast<size_t>(n));
            }};
}

void conclude(Packer& X) {
    flosk_report& R = X.REPORT;
    R.restored = X.OUT.SENT;
    R.consumed = X.PACKING.LENGTH;
    R.classic_status = 1;
    R.sound = X.STATUS == FLOSK_OK;
    if (X.STATUS != FLOSK_ERROR)
        R.error = FLOSK_ERROR_NONE;  // a refused set's, before the first run
}

}  // namespace

void packer_reset(Packer& X) {
    pack_abandon(X.PACKING);
    clear_delivery(X.OUT);
    X.RAN = false;
    X.FINISHED = false;
    X.STATUS = FLOSK_MORE;
    X.REPORT = flosk_report FLOSK_REPORT_INIT;
    X.REPORT.classic_status = 1;
}

flosk_status packer_fail(Packer& X, flosk_error kind, const char* reason) {
    pack_abandon(X.PACKING);
    X.REPORT.error = kind;
    X.REPORT.reason = reason;
    // Set before conclude, which clears the error under any other status.
    X.STATUS = FLOSK_ERROR;
    conclude(X);
    return FLOSK_ERROR;
}

// Every exception of the packing, as the context's error.
template <class Work>
flosk_status guarded(Packer& X, Work work) {
    try {
        return work();
    } catch (const CallError& e) {
        return packer_fail(X, e.KIND, e.REASON);
    } catch (const std::system_error&) {
        return packer_fail(X, NO_THREAD.KIND, NO_THREAD.REASON);  // std::async could start none
    } catch (const std::bad_alloc&) {
        return packer_fail(X, NO_MEMORY.KIND, NO_MEMORY.REASON);
    } catch (const Failure&) {
        return packer_fail(X, NO_MEMORY.KIND, NO_MEMORY.REASON);
    } catch (...) {
        return packer_fail(X, INTERNAL.KIND, INTERNAL.REASON);
    }
}

flosk_status packer_run(Packer& X, const uint8_t* in, size_t in_size, size_t& in_pos, uint8_t* out,
                        size_t out_size, size_t& out_pos, bool end) {
    open_room(X.OUT, out + out_pos, out_size - out_pos);
    const flosk_status status = guarded(X, [&] {
        if (!X.RAN) pack_start(X.PACKING, packed_bytes(X), X.THREADS, X.RUNNER);
        X.RAN = true;
        for (;;) {
            flush_waiting(X.OUT);
            if (waiting(X.OUT)) return FLOSK_MORE;
            if (X.FINISHED) {
                X.STATUS = FLOSK_OK;
                return FLOSK_OK;
            }
            if (in_pos < in_size) {
                // With room enough, 150000 input bytes go in steps of 65536, 65536 and 18928.
                const size_t n = std::min(in_size - in_pos, PACK_STEP);
                pack_some(X.PACKING, in + in_pos, n);
                in_pos += n;
            } else if (end) {
                // The empty input is the packed form of the empty file: no stream at all.
                if (X.PACKING.LENGTH > 0) {
                    pack_end(X.PACKING, X.CHECK);
                    X.REPORT.streams = 1;
                    X.REPORT.checked = X.CHECK ? 1 : 0;
                }
                // The loop goes round once more: the stream's last bytes may still wait, and
                // FLOSK_OK comes only when they are gone, perhaps in a later call.
                X.FINISHED = true;
            } else {
                return FLOSK_MORE;
            }
        }
    });
    if (status != FLOSK_ERROR) conclude(X);
    // Read before the room is closed. With out_size 100, out_pos 20 and 50 bytes of room left,
    // out_pos becomes 50.
    out_pos = out_size - X.OUT.ROOM_LEFT;
    open_room(X.OUT, nullptr, 0);
    return status;
}

flosk_status packer_flush(Packer& X, uint8_t* out, size_t out_size, size_t& out_pos) {
    open_room(X.OUT, out + out_pos, out_size - out_pos);
    const flosk_status status = guarded(X, [&] {
        // What waits goes first; a flush after the end has nothing more to give.
        flush_waiting(X.OUT);
        if (!X.FINISHED) pack_flush(X.PACKING);
        // X.STATUS stays as it was, so a flush that gives FLOSK_OK does not make the report sound
        // before the end.
        return waiting(X.OUT) ? FLOSK_MORE : FLOSK_OK;
    });
    if (status != FLOSK_ERROR) conclude(X);
    out_pos = out_size - X.OUT.ROOM_LEFT;
    open_room(X.OUT, nullptr, 0);
    return status;
}

}  // namespace unflosk
