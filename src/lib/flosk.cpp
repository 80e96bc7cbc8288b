// The C interface: argument checks, the contexts, the one-shot calls as loops over them,
// and every exception turned into FLOSK_ERROR before it can cross. Its functions are the
// only symbols the shared library exports; everything else is built with hidden
// visibility.
#pragma GCC visibility push(default)
#include "flosk.h"
#pragma GCC visibility pop

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include "lib/call_error.h"
#include "lib/crc32.h"
#include "lib/packer.h"
#include "lib/repair.h"
#include "lib/restorer.h"
#include "platform/failure.h"

#ifndef FLOSK_LIBRARY_VERSION
// Used when the build passes no version text; flosk_version returns it as it stands, while
// flosk_version_number does not depend on it.
#define FLOSK_LIBRARY_VERSION "unknown"
#endif

// C callers hold only a pointer to this type, so Restorer can change without changing the
// interface. The one-shot calls create one of these too and drive it through the same restorer_run
// as flosk_restorer_run does, so both ways restore alike.
struct flosk_restorer {
    unflosk::Restorer X;
};

struct flosk_packer {
    unflosk::Packer X;
};

namespace unflosk {

namespace {

// A report the caller gave: written only when its size holds this version's fields, and
// then only those, so that a caller's larger report keeps its size and its later fields.
bool report_fits(const flosk_report* report) {
    // A report is optional for most calls, so null passes here; the two report getters, which have
    // nothing else to give, test for null themselves.
    return report == nullptr || report->size >= sizeof(flosk_report);
}

// The assignment writes a whole flosk_report, so report_fits must have accepted the target first;
// with a smaller one it would write past its end.
void give_report(const flosk_report& from, flosk_report* to) {
    if (to == nullptr) return;
    // The assignment below would replace the caller's size by this library's. With a caller's size
    // of 200 and a sizeof of 160, the first 160 bytes are written and size still says 200.
    const size_t size = to->size;
    *to = from;
    to->size = size;
}

// A report for a call that failed before any context could say more.
flosk_status refuse(flosk_report* report, const CallError& e) {
    // Starting from the initial values and handing over the whole report leaves nothing in it from
    // an earlier call.
    flosk_report R = FLOSK_REPORT_INIT;
    R.error = e.KIND;
    R.reason = e.REASON;
    R.classic_status = 1;
    give_report(R, report);
    return FLOSK_ERROR;
}

// A null src is accepted when nothing is left to read, as with src NULL, size 0 and pos 0. The
// test of pos against size also keeps size - pos from wrapping around.
bool in_fits(const flosk_in* in) {
    return in != nullptr && in->pos <= in->size && (in->src != nullptr || in->pos == in->size);
}
// The same rule for the output: a null dst with pos equal to size is a valid way to offer no room.
bool out_fits(const flosk_out* out) {
    return out != nullptr && out->pos <= out->size &&
           (out->dst != nullptr || out->pos == out->size);
}

// The caller's sink: a write it refuses ends the call.
struct CallerSink {
    flosk_write_fn WRITE = nullptr;
    void* CTX = nullptr;
};

Output caller_output(CallerSink& s) {
    // The lambda captures nothing, so it converts to a plain function pointer and finds the sink
    // through ctx. That is the address of s, so s must stay in place for as long as the Output is
    // used.
    return {&s, [](void* ctx, const uint8_t* bytes, int32_t n) {
                const auto& c = *static_cast<CallerSink*>(ctx);
                // A throw, because the output function has no result by which to stop the code
                // that calls it. The one-shot calls do not catch it around their runs, so the run
                // itself has to turn it into a status.
                if (c.WRITE(c.CTX, bytes, static_cast<size_t>(n)) != 0) throw SINK_STOPPED;
            }};
}

// The caller's source, read in pieces of this many bytes.
constexpr size_t SOURCE_PIECE = 1 << 16;

// One read of the caller's source: the count, 0 at the end; throws on its error.
size_t read_caller(flosk_read_fn read, void* ctx, uint8_t* buffer, size_t size) {
    const ptrdiff_t r = read(ctx, buffer, size);
    // Tested before the cast: a -1 cast to size_t would be the largest value and would be reported
    // as READ_TOO_MUCH instead of as a read error.
    if (r < 0) throw READ_ERROR;
    if (static_cast<size_t>(r) > size) throw READ_TOO_MUCH;
    return static_cast<size_t>(r);
}

// Deletes the context on every way out of a one-shot call, early refusals included. It must not be
// copied, since both copies would delete the same context.
template <class Context>
struct Owned {
    Context* C = nullptr;
    ~Owned() { delete C; }
};

// Null stands for every failure, since no exception may reach a C caller; restore_from reports it
// as NO_MEMORY.
flosk_restorer* new_restorer() noexcept {
    try {
        auto* r = new flosk_restorer;
        // The same reset that flosk_restorer_reset makes, so a new context and a reused one start
        // from one state.
        restorer_reset(r->X);
        return r;
    } catch (...) {
        return nullptr;
    }
}

flosk_packer* new_packer() noexcept {
    try {
        auto* p = new flosk_packer;
        packer_reset(p->X);
        return p;
    } catch (...) {
        return nullptr;
    }
}

// Restores the source's bytes into the sink, the source read to its end or to an ending.
flosk_status restore_from(flosk_read_fn read, void* read_ctx, const uint8_t* packed, size_t size,
                          flosk_write_fn write, void* write_ctx, flosk_progress_fn progress,
                          void* progress_ctx, flosk_report* report) {
    // Declared first, so that each return below frees the context; its report must therefore be
    // copied out before the function ends.
    Owned<flosk_restorer> r{new_restorer()};
    if (r.C == nullptr) return refuse(report, NO_MEMORY);
    Restorer& X = r.C->X;
    CallerSink sink{write, write_ctx};
    // With a sink set, every byte goes to it at once and none waits, which is why the runs below
    // pass a null room of size 0.
    X.OUT.SINK = caller_output(sink);
    X.PROGRESS = {progress, progress_ctx};
    flosk_status status = FLOSK_MORE;
    // Without a read function the input is all in memory: one run gets the whole of it, with the
    // end flag already set.
    if (read == nullptr) {
        size_t in_pos = 0, out_pos = 0;
        status = restorer_run(X, packed, size, in_pos, nullptr, 0, out_pos, true);
    } else {
        std::vector<uint8_t> piece;
        try {
            piece.resize(SOURCE_PIECE);
        } catch (const std::bad_alloc&) {
            return refuse(report, NO_MEMORY);
        }
        // Any status but FLOSK_MORE is an ending, so the source is not read again after damage, an
        // error or a completed restore.
        while (status == FLOSK_MORE) {
            size_t got = 0;
            try {
                got = read_caller(read, read_ctx, piece.data(), piece.size());
            } catch (const CallError& e) {
                // The failure goes through the context, not through refuse, so that the report
                // given below is the context's own.
                status = restorer_fail(X, e.KIND, e.REASON);
                break;
            }
            // Both positions start over with each piece and are not looked at afterwards: the loop
            // counts on a run taking the whole piece unless it ends.
            size_t in_pos = 0, out_pos = 0;
            // Only an empty read marks the end, as a source may return less than asked at any
            // time. A source of 100000 bytes that fills each read gives runs of 65536, 34464 and 0
            // bytes, the last with the end flag.
            status = restorer_run(X, piece.data(), got, in_pos, nullptr, 0, out_pos, got == 0);
        }
    }
    give_report(X.REPORT, report);
    return status;
}

flosk_status pack_from(flosk_read_fn read, void* read_ctx, const uint8_t* data, size_t size,
                       const flosk_pack_options* options, flosk_write_fn write, void* write_ctx,
                       flosk_report* report) {
    // The size is tested before any other field is read, since a smaller struct may end before
    // threads or no_check.
    if (options != nullptr && options->size < sizeof(flosk_pack_options))
        return refuse(report, BAD_OPTIONS);
    const int threads = options != nullptr ? options->threads : 0;
    if (threads < 0 || threads > MAX_THREADS) return refuse(report, BAD_THREADS);
    Owned<flosk_packer> p{new_packer()};
    if (p.C == nullptr) return refuse(report, NO_MEMORY);
    Packer& X = p.C->X;
    X.THREADS = threads;
    // The check is written unless the options turn it off, so a call without options has one.
    X.CHECK = options == nullptr || options->no_check == 0;
    CallerSink sink{write, write_ctx};
    X.OUT.SINK = caller_output(sink);
    flosk_status status = FLOSK_MORE;
    if (read == nullptr) {
        size_t in_pos = 0, out_pos = 0;
        status = packer_run(X, data, size, in_pos, nullptr, 0, out_pos, true);
    } else {
        std::vector<uint8_t> piece;
        try {
            // 4 times 65536 bytes, so 256 KiB are gathered for each run.
            piece.resize(SOURCE_PIECE * 4);
        } catch (const std::bad_alloc&) {
            return refuse(report, NO_MEMORY);
        }
        while (status == FLOSK_MORE) {
            // r starts at 1 only to let the first read happen; after that a read of 0 bytes ends
            // the gathering. When a read fails, the bytes gathered in this round are not handed to
            // the packer.
            size_t got = 0;
            try {
                // Whole pieces but at the end, whatever the source returns at a time.
                for (size_t r = 1; got < piece.size() && r > 0; got += r)
                    r = read_caller(read, read_ctx, piece.data() + got, piece.size() - got);
            } catch (const CallError& e) {
                status = packer_fail(X, e.KIND, e.REASON);
                break;
            }
            size_t in_pos = 0, out_pos = 0;
            // A piece that is not full means the source has ended. 300000 bytes give runs of
            // 262144 and 37856, the second with the end flag; exactly 262144 bytes give a full
            // run, then an empty one that ends the stream.
            status =
                packer_run(X, piece.data(), got, in_pos, nullptr, 0, out_pos, got < piece.size());
        }
    }
    give_report(X.REPORT, report);
    return status;
}

// A buffer call's sink: the caller's buffer while it lasts, then only counted.
struct BufferSink {
    uint8_t* OUT = nullptr;
    size_t CAPACITY = 0;
    size_t WRITTEN = 0;  // all that came, also past CAPACITY
};

int write_buffer(void* ctx, const void* data, size_t n) {
    auto& b = *static_cast<BufferSink*>(ctx);
    // Once the buffer is full the subtraction would wrap around, so nothing more is copied; this
    // also keeps a null OUT with CAPACITY 0 untouched. With CAPACITY 10, writes of 8 and 5 bytes
    // copy 8 and then 2, and WRITTEN becomes 13.
    if (b.WRITTEN < b.CAPACITY)
        std::copy_n(static_cast<const uint8_t*>(data), std::min(n, b.CAPACITY - b.WRITTEN),
                    b.OUT + b.WRITTEN);
    b.WRITTEN += n;
    // Never a refusal, even when the buffer is full: the run goes on to its end, so that WRITTEN
    // tells the size needed.
    return 0;
}

// The buffer call's ending: FLOSK_ERROR_SPACE where the bytes did not fit, with the size
// that was needed.
flosk_status buffer_ending(flosk_status status, const BufferSink& b, size_t* written,
                           flosk_report* report) {
    if (written != nullptr) *written = b.WRITTEN;
    // An error of the run itself is kept with its own reason. A damaged stream whose bytes did not
    // fit, however, becomes FLOSK_ERROR below.
    if (status == FLOSK_ERROR || b.WRITTEN <= b.CAPACITY) return status;
    if (report != nullptr) {
        report->error = NO_SPACE.KIND;
        report->reason = NO_SPACE.REASON;
        // The status is now an error, so the damage the run may have reported is taken back, to
        // keep the report in line with it.
        report->damage = FLOSK_DAMAGE_NONE;
        report->sound = 0;
    }
    return FLOSK_ERROR;
}

// As give_report: the caller's size and any later fields are kept.
void give_repair_report(const flosk_repair_report& from, flosk_repair_report* to) {
    if (to == nullptr) return;
    const size_t size = to->size;
    *to = from;
    to->size = size;
}

// The words after "not repaired: ", or the error's, in the report's own text.
void set_reason(flosk_repair_report& R, const char* text) {
    // The text goes through "%s" so that a percent sign in it is not read as a format. A text
    // longer than the field is cut, and still ends with a zero byte.
    std::snprintf(R.reason, sizeof R.reason, "%s", text);
}

flosk_status refuse_repair(flosk_repair_report& R, flosk_repair_report* report, size_t* repaired,
                           const CallError& e) {
    // R still holds its initial values apart from what is set here, and the caller's count is set
    // to 0, so a refused call leaves no old result behind.
    R.outcome = FLOSK_REPAIR_NONE;
    R.error = e.KIND;
    set_reason(R, e.REASON);
    if (repaired != nullptr) *repaired = 0;
    give_repair_report(R, report);
    return FLOSK_ERROR;
}

flosk_repair_kind kind_of(RepairKind kind) {
    switch (kind) {
        case RepairKind::LF_TO_CRLF:
            return FLOSK_REPAIR_LF_TO_CRLF;
        case RepairKind::CRLF_TO_LF:
            return FLOSK_REPAIR_CRLF_TO_LF;
        case RepairKind::BIT:
            break;
    }
    // Placed after the switch so that every path returns a value; BIT arrives here by its break.
    return FLOSK_REPAIR_BIT;
}

// The result of the search in the report's terms.
void report_result(const RepairResult& r, flosk_repair_report& R) {
    // Filled for every outcome, so a search that found nothing still tells how much it did and how
    // many candidates it had.
    R.restore_status = r.RESTORE_STATUS;
    R.restore = r.RESTORE;
    R.work = static_cast<uint64_t>(r.CODES);
    R.candidates = static_cast<unsigned>(r.CANDIDATES);
    // Without a kind, kind and kind_name keep the initial values of the report.
    if (r.HAS_KIND) {
        R.kind = kind_of(r.KIND);
        R.kind_name = repair_kind_name(r.KIND);
    }
    switch (r.OUTCOME) {
        case RepairOutcome::REPAIRED:
            R.outcome = FLOSK_REPAIR_REPAIRED;
            R.changes = static_cast<uint64_t>(r.CHANGES);
            R.verified = r.VERIFIED ? 1 : 0;
            break;
        case RepairOutcome::NOTHING:
            R.outcome = FLOSK_REPAIR_NOTHING;
            break;
        case RepairOutcome::NOT_PACKED:
            R.outcome = FLOSK_REPAIR_NOT_PACKED;
            set_reason(R, "not a packed file");
            break;
        case RepairOutcome::NOT_FOUND:
            R.outcome = FLOSK_REPAIR_NOT_FOUND;
            set_reason(R, "no repair of the kinds tried restores it whole");
            break;
        case RepairOutcome::TIE:
            R.outcome = FLOSK_REPAIR_TIE;
            // R.candidates was set above the switch, and this text depends on that order; with 3
            // candidates it begins "3 repairs restore it whole".
            std::snprintf(R.reason, sizeof R.reason,
                          "%u repairs restore it whole with different bytes", R.candidates);
            break;
        case RepairOutcome::LIMIT:
            R.outcome = FLOSK_REPAIR_LIMIT;
            set_reason(R, "the search reached its limit");
            break;
    }
}

}  // namespace

}  // namespace unflosk

using namespace unflosk;

// The number compiled into the library, which a caller can compare with the one in the header it
// was built with.
unsigned flosk_version_number(void) { return FLOSK_VERSION_NUMBER; }

const char* flosk_version(void) { return FLOSK_LIBRARY_VERSION; }

uint32_t flosk_crc32(uint32_t crc, const void* data, size_t size) {
    // Null data leaves the running CRC as it is, whatever size says.
    if (data == nullptr) return crc;
    return crc32(crc, static_cast<const uint8_t*>(data), size);
}

flosk_restorer* flosk_restorer_new(void) { return new_restorer(); }

void flosk_restorer_free(flosk_restorer* r) { delete r; }

void flosk_restorer_reset(flosk_restorer* r) {
    if (r != nullptr) restorer_reset(r->X);
}

// The parameter is judged first, then its value, then whether a run has begun, and the first
// objection found is the one reported. A refusal sets only the error kind: STATUS stays, so the
// context can go on.
flosk_status flosk_restorer_set(flosk_restorer* r, flosk_param param, int value) {
    if (r == nullptr) return FLOSK_ERROR;
    Restorer& X = r->X;
    const CallError* refused = nullptr;
    if (param != FLOSK_PARAM_ONE_STREAM) {
        refused = &BAD_PARAM;
    } else if (value != 0 && value != 1) {
        refused = &BAD_FLAG;
    } else if (X.RAN) {
        refused = &SET_TOO_LATE;
    }
    if (refused != nullptr) {
        X.REPORT.error = refused->KIND;
        return FLOSK_ERROR;
    }
    X.ONE_STREAM = value == 1;
    return FLOSK_OK;
}

flosk_status flosk_restorer_run(flosk_restorer* r, flosk_in* in, flosk_out* out, int end) {
    if (r == nullptr) return FLOSK_ERROR;
    Restorer& X = r->X;
    // An ended context takes no more input until it is reset. Only the error kind is replaced, so
    // the reason and the damage in the report remain those of the ending.
    if (X.STATUS != FLOSK_MORE) {
        X.REPORT.error = FLOSK_ERROR_STATE;
        return FLOSK_ERROR;
    }
    if (!in_fits(in)) return restorer_fail(X, BAD_IN.KIND, BAD_IN.REASON);
    if (!out_fits(out)) return restorer_fail(X, BAD_OUT.KIND, BAD_OUT.REASON);
    // The caller's own pos fields are handed on, so that the run can move them past what it took
    // and what it wrote.
    return restorer_run(X, static_cast<const uint8_t*>(in->src), in->size, in->pos,
                        static_cast<uint8_t*>(out->dst), out->size, out->pos, end != 0);
}

flosk_status flosk_restorer_report(const flosk_restorer* r, flosk_report* report) {
    // FLOSK_ERROR here means that nothing was written to the report; otherwise the result is the
    // context's status, whatever it is.
    if (r == nullptr || report == nullptr || !report_fits(report)) return FLOSK_ERROR;
    give_report(r->X.REPORT, report);
    return r->X.STATUS;
}

unsigned flosk_restorer_checks(const flosk_restorer* r, uint32_t* crc32s, unsigned count) {
    if (r == nullptr) return 0;
    const std::vector<uint32_t>& crcs = r->X.CRCS;
    // At most count values are copied, but the full number is returned. With 3 CRCs and a count of
    // 2, two are copied and 3 is returned, so a first call with a null array can ask for the size.
    if (crc32s != nullptr) std::copy_n(crcs.begin(), std::min<size_t>(count, crcs.size()), crc32s);
    return static_cast<unsigned>(crcs.size());
}

size_t flosk_restorer_unused(const flosk_restorer* r, const void** bytes) {
    // There are unused bytes to give only in one-stream mode and after a restore that ended well;
    // in other cases the pointer is cleared, so that no old one is used by mistake.
    if (r == nullptr || !r->X.ONE_STREAM || r->X.STATUS != FLOSK_OK) {
        if (bytes != nullptr) *bytes = nullptr;
        return 0;
    }
    // The bytes stay the context's: the pointer must not be used once the context has been freed
    // or reset.
    if (bytes != nullptr) *bytes = r->X.UNUSED.data();
    return r->X.UNUSED.size();
}

flosk_packer* flosk_packer_new(void) { return new_packer(); }

void flosk_packer_free(flosk_packer* p) { delete p; }

void flosk_packer_reset(flosk_packer* p) {
    if (p != nullptr) packer_reset(p->X);
}

flosk_status flosk_packer_set(flosk_packer* p, flosk_param param, int value) {
    if (p == nullptr) return FLOSK_ERROR;
    Packer& X = p->X;
    const CallError* refused = nullptr;
    if (param == FLOSK_PARAM_THREADS) {
        if (value < 0 || value > MAX_THREADS) refused = &BAD_THREADS;
    } else if (param == FLOSK_PARAM_CHECK) {
        if (value != 0 && value != 1) refused = &BAD_FLAG;
    } else {
        refused = &BAD_PARAM;
    }
    // Tested last, so a wrong value given after the first run is reported as a wrong value and not
    // as a late one.
    if (refused == nullptr && X.RAN) refused = &SET_TOO_LATE;
    if (refused != nullptr) {
        X.REPORT.error = refused->KIND;
        return FLOSK_ERROR;
    }
    if (param == FLOSK_PARAM_THREADS) X.THREADS = value;
    if (param == FLOSK_PARAM_CHECK) X.CHECK = value == 1;
    return FLOSK_OK;
}

flosk_status flosk_packer_set_runner(flosk_packer* p, flosk_run_fn run, void* ctx) {
    if (p == nullptr) return FLOSK_ERROR;
    Packer& X = p->X;
    if (X.RAN) {
        X.REPORT.error = SET_TOO_LATE.KIND;
        return FLOSK_ERROR;
    }
    // A null run goes back to threads of the encoder's own, and its ctx is dropped because nothing
    // would receive it.
    X.RUNNER = {run, run != nullptr ? ctx : nullptr};
    return FLOSK_OK;
}

flosk_status flosk_packer_run(flosk_packer* p, flosk_in* in, flosk_out* out, int end) {
    if (p == nullptr) return FLOSK_ERROR;
    Packer& X = p->X;
    if (X.STATUS != FLOSK_MORE) {
        X.REPORT.error = FLOSK_ERROR_STATE;
        return FLOSK_ERROR;
    }
    if (!in_fits(in)) return packer_fail(X, BAD_IN.KIND, BAD_IN.REASON);
    if (!out_fits(out)) return packer_fail(X, BAD_OUT.KIND, BAD_OUT.REASON);
    return packer_run(X, static_cast<const uint8_t*>(in->src), in->size, in->pos,
                      static_cast<uint8_t*>(out->dst), out->size, out->pos, end != 0);
}

flosk_status flosk_packer_flush(flosk_packer* p, flosk_out* out) {
    if (p == nullptr) return FLOSK_ERROR;
    Packer& X = p->X;
    if (X.STATUS != FLOSK_MORE) {
        X.REPORT.error = FLOSK_ERROR_STATE;
        return FLOSK_ERROR;
    }
    // Checked before the test for a first run, so a bad out fails the context even when there is
    // nothing to flush.
    if (!out_fits(out)) return packer_fail(X, BAD_OUT.KIND, BAD_OUT.REASON);
    if (!X.RAN) return FLOSK_OK;  // nothing taken yet, and parameters may still be set
    return packer_flush(X, static_cast<uint8_t*>(out->dst), out->size, out->pos);
}

flosk_status flosk_packer_report(const flosk_packer* p, flosk_report* report) {
    if (p == nullptr || report == nullptr || !report_fits(report)) return FLOSK_ERROR;
    give_report(p->X.REPORT, report);
    return p->X.STATUS;
}

// Twelve bits a code make size + size / 2. Four further codes of 12 bits for every 256 are 6
// bytes, below the 8 that size / 32 allows. For 1000 bytes the bound is 1000 + 500 + 31 + 64 =
// 1595.
size_t flosk_pack_bound(size_t size) {
    // A code stands for at least one byte and is at most 12 bits wide; at most four codes
    // of the format's own (three widens and a prune) come with every 256 codes, and the
    // end, the last partial byte and the check are a few bytes more.
    const size_t bound = size + size / 2 + size / 32 + 64;
    // The sum is less than twice the range of size_t, so it can wrap only once, and a wrapped sum
    // is below size. The largest value is then returned, which no buffer can have.
    return bound < size ? std::numeric_limits<size_t>::max() : bound;
}

flosk_status flosk_restore(const void* packed, size_t size, flosk_write_fn write, void* ctx,
                           flosk_report* report) {
    // A report that is too small cannot be told why, since writing to it would pass its end; the
    // status alone says so.
    if (!report_fits(report)) return FLOSK_ERROR;
    // Null with size 0 is let through as an empty input, and the run decides what that means.
    if (packed == nullptr && size > 0) return refuse(report, NO_PACKED);
    if (write == nullptr) return refuse(report, NO_SINK);
    return restore_from(nullptr, nullptr, static_cast<const uint8_t*>(packed), size, write, ctx,
                        nullptr, nullptr, report);
}

flosk_status flosk_restore_stream(flosk_read_fn read, void* read_ctx, flosk_write_fn write,
                                  void* write_ctx, flosk_progress_fn progress, void* progress_ctx,
                                  flosk_report* report) {
    if (!report_fits(report)) return FLOSK_ERROR;
    if (read == nullptr) return refuse(report, NO_SOURCE);
    if (write == nullptr) return refuse(report, NO_SINK);
    return restore_from(read, read_ctx, nullptr, 0, write, write_ctx, progress, progress_ctx,
                        report);
}

flosk_status flosk_pack(const void* data, size_t size, const flosk_pack_options* options,
                        flosk_write_fn write, void* ctx, flosk_report* report) {
    if (!report_fits(report)) return FLOSK_ERROR;
    if (data == nullptr && size > 0) return refuse(report, NO_DATA);
    if (write == nullptr) return refuse(report, NO_SINK);
    return pack_from(nullptr, nullptr, static_cast<const uint8_t*>(data), size, options, write, ctx,
                     report);
}

flosk_status flosk_pack_stream(flosk_read_fn read, void* read_ctx,
                               const flosk_pack_options* options, flosk_write_fn write,
                               void* write_ctx, flosk_report* report) {
    if (!report_fits(report)) return FLOSK_ERROR;
    if (read == nullptr) return refuse(report, NO_SOURCE);
    if (write == nullptr) return refuse(report, NO_SINK);
    return pack_from(read, read_ctx, nullptr, 0, options, write, write_ctx, report);
}

flosk_status flosk_restore_buffer(const void* packed, size_t size, void* out, size_t capacity,
                                  size_t* restored, flosk_report* report) {
    if (!report_fits(report)) return FLOSK_ERROR;
    // The null test matters because write_buffer copies to this address whenever there is
    // capacity. Null with capacity 0 is a way to ask only for the size.
    if (out == nullptr && capacity > 0) return refuse(report, NO_BUFFER);
    BufferSink b{static_cast<uint8_t*>(out), capacity};
    const flosk_status status = flosk_restore(packed, size, write_buffer, &b, report);
    return buffer_ending(status, b, restored, report);
}

flosk_status flosk_pack_buffer(const void* data, size_t size, void* out, size_t capacity,
                               size_t* packed, flosk_report* report) {
    if (!report_fits(report)) return FLOSK_ERROR;
    if (out == nullptr && capacity > 0) return refuse(report, NO_BUFFER);
    BufferSink b{static_cast<uint8_t*>(out), capacity};
    // Null options mean the default threads and a check after the stream, whose bytes
    // flosk_pack_bound already counts.
    const flosk_status status = flosk_pack(data, size, nullptr, write_buffer, &b, report);
    return buffer_ending(status, b, packed, report);
}

flosk_status flosk_repair_buffer(const void* packed, size_t size, void* out, size_t capacity,
                                 size_t* repaired, const flosk_repair_options* options,
                                 flosk_repair_report* report) {
    // refuse_repair writes a whole report, so a report that is too small has to be turned away
    // before it.
    if (report != nullptr && report->size < sizeof(flosk_repair_report)) return FLOSK_ERROR;
    const auto start = std::chrono::steady_clock::now();
    flosk_repair_report R = FLOSK_REPAIR_REPORT_INIT;
    if (options != nullptr && options->size < sizeof(flosk_repair_options))
        return refuse_repair(R, report, repaired, BAD_OPTIONS);
    if (packed == nullptr && size > 0) return refuse_repair(R, report, repaired, NO_PACKED);
    if (out == nullptr && capacity > 0) return refuse_repair(R, report, repaired, NO_BUFFER);
    RepairSettings settings;
    const double limit = options != nullptr ? options->limit : 0.0;
    const int threads = options != nullptr ? options->threads : 0;
    // The finite test is needed for NaN, since NaN < 0 is false and would pass the second test.
    if (!std::isfinite(limit) || limit < 0) return refuse_repair(R, report, repaired, BAD_LIMIT);
    if (threads < 0 || threads > MAX_THREADS)
        return refuse_repair(R, report, repaired, BAD_THREADS);
    if (limit > 0) settings.SECONDS = limit;
    // hardware_concurrency returns 0 when it cannot tell, which the clamp raises to 1, so the
    // search gets at least one thread: 0 gives 1, 8 gives 8.
    settings.THREADS = threads > 0 ? threads
                                   : static_cast<int32_t>(std::clamp(
                                         std::thread::hardware_concurrency(), 1u, 1024u));
    RepairResult r;
    try {
        r = repair_packed({static_cast<const uint8_t*>(packed), size}, settings);
    } catch (const std::bad_alloc&) {
        return refuse_repair(R, report, repaired, NO_MEMORY);
    } catch (const Failure&) {
        return refuse_repair(R, report, repaired, NO_MEMORY);  // a prune's tables
    } catch (...) {
        // Whatever else was thrown must stop here, as it may not cross into C code.
        return refuse_repair(R, report, repaired, INTERNAL);
    }
    report_result(r, R);
    R.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The status for a search that ends without bytes to give: not packed, not found, a tie or the
    // limit.
    flosk_status status = FLOSK_DAMAGED;
    size_t written = 0;
    if (R.outcome == FLOSK_REPAIR_REPAIRED || R.outcome == FLOSK_REPAIR_NOTHING) {
        status = FLOSK_OK;
        written = r.BYTES.size();
        // Tested because memcpy must not be given a null pointer even for 0 bytes, and out may be
        // null when capacity is 0.
        if (std::min(written, capacity) > 0)
            std::memcpy(out, r.BYTES.data(), std::min(written, capacity));
        // The outcome stays as found; only the status and the reason tell that the buffer was
        // short. 120 bytes into a capacity of 100 copy 100 and set repaired to 120, the capacity a
        // second call needs.
        if (written > capacity) {
            R.error = NO_SPACE.KIND;
            set_reason(R, NO_SPACE.REASON);
            status = FLOSK_ERROR;
        }
    }
    if (repaired != nullptr) *repaired = written;
    give_repair_report(R, report);
    return status;
}
