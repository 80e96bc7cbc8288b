// The C interface: argument checks, the caller's callbacks as the decoder's and encoder's
// inputs and outputs, and every exception turned into FLOSK_ERROR before it can cross.
// Its functions are the only symbols the shared library exports; everything else is built
// with hidden visibility.
#pragma GCC visibility push(default)
#include "flosk.h"
#pragma GCC visibility pop

#include <algorithm>
#include <limits>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "decode/stream_io.h"
#include "lib/pack_input.h"
#include "lib/restore_streams.h"
#include "lib/stream_source.h"
#include "platform/failure.h"

#ifndef FLOSK_LIBRARY_VERSION
#define FLOSK_LIBRARY_VERSION "unknown"
#endif

namespace unflosk {

namespace {

// Why a call ended with FLOSK_ERROR, thrown from deep inside and caught at the boundary.
struct CallError {
    const char* REASON;
};

constexpr const char* SINK_STOPPED = "the sink stopped the call";
constexpr const char* READ_ERROR = "the source reported a read error";
constexpr const char* READ_TOO_MUCH = "the source returned more bytes than asked for";
constexpr const char* NO_MEMORY = "out of memory";
constexpr const char* NO_THREAD = "no thread could be started";
constexpr const char* EMPTY_INPUT = "the format cannot hold an empty file";
constexpr const char* NO_SINK = "write is NULL: there is no sink";
constexpr const char* NO_SOURCE = "read is NULL: there is no source";
constexpr const char* NO_PACKED = "packed is NULL but size is not 0";
constexpr const char* NO_DATA = "data is NULL but size is not 0";
constexpr const char* BAD_THREADS = "threads must be 0 (the default) or more";
constexpr const char* INTERNAL = "an unexpected internal error";

struct CallerSink {
    flosk_write_fn WRITE = nullptr;
    void* CTX = nullptr;
};

Output caller_output(CallerSink& s) {
    return {&s, [](void* ctx, const uint8_t* bytes, int32_t n) {
                const auto& c = *static_cast<CallerSink*>(ctx);
                if (c.WRITE(c.CTX, bytes, static_cast<size_t>(n)) != 0)
                    throw CallError{SINK_STOPPED};
            }};
}

// Whatever the caller's read returns at a time, requests are filled whole but at the end.
struct CallerSource {
    flosk_read_fn READ = nullptr;
    void* CTX = nullptr;
    bool ENDED = false;  // it returned 0: never asked again
};

size_t read_caller(CallerSource& s, uint8_t* bytes, size_t n) {
    size_t got = 0;
    while (got < n && !s.ENDED) {
        const ptrdiff_t r = s.READ(s.CTX, bytes + got, n - got);
        if (r < 0) throw CallError{READ_ERROR};
        if (static_cast<size_t>(r) > n - got) throw CallError{READ_TOO_MUCH};
        if (r == 0) s.ENDED = true;
        got += static_cast<size_t>(r);
    }
    return got;
}

Input caller_input(CallerSource& s) {
    return {&s, [](void* ctx, uint8_t* bytes, int32_t n) {
                return static_cast<int32_t>(
                    read_caller(*static_cast<CallerSource*>(ctx), bytes, static_cast<size_t>(n)));
            }};
}

// Counts the packed bytes handed on, in the report, as they go.
struct CountedSink {
    Output TO;
    uint64_t* SENT = nullptr;
};

Output counted_output(CountedSink& s) {
    return {&s, [](void* ctx, const uint8_t* bytes, int32_t n) {
                auto& c = *static_cast<CountedSink*>(ctx);
                c.TO.WRITE(c.TO.CTX, bytes, n);
                *c.SENT += static_cast<uint64_t>(n);
            }};
}

// Runs body(R) with R zeroed (the caller's report, or a local one), and turns every
// exception into FLOSK_ERROR with its reason; the counts stay as far as they got.
template <class Body>
flosk_status guarded(flosk_report* report, Body&& body) noexcept {
    flosk_report local{};
    flosk_report& R = report != nullptr ? *report : local;
    R = flosk_report{};
    const char* reason = INTERNAL;
    try {
        return body(R);
    } catch (const CallError& e) {
        reason = e.REASON;
    } catch (const Failure&) {
        reason = NO_MEMORY;  // a prune that cannot get its tables
    } catch (const std::bad_alloc&) {
        reason = NO_MEMORY;
    } catch (const std::system_error&) {
        reason = NO_THREAD;  // what std::async throws when it cannot start one
    } catch (...) {
    }
    R.reason = reason;
    R.damage = FLOSK_DAMAGE_NONE;
    return FLOSK_ERROR;
}

flosk_status refuse(flosk_report& R, const char* reason) {
    R.reason = reason;
    return FLOSK_ERROR;
}

int32_t pack_threads(const flosk_pack_options* options) {
    return options != nullptr ? options->threads : 0;
}
bool pack_check(const flosk_pack_options* options) {
    return options == nullptr || options->no_check == 0;
}

constexpr size_t PACK_READ = 1 << 18;

}  // namespace

}  // namespace unflosk

using namespace unflosk;

const char* flosk_version(void) { return FLOSK_LIBRARY_VERSION; }

flosk_status flosk_restore(const void* packed, size_t size, flosk_write_fn write, void* ctx,
                           flosk_report* report) {
    return guarded(report, [&](flosk_report& R) {
        if (packed == nullptr && size > 0) return refuse(R, NO_PACKED);
        if (write == nullptr) return refuse(R, NO_SINK);
        MemoryInput in{{static_cast<const uint8_t*>(packed), size}};
        Source source;
        source.FROM = memory_input(in);
        CallerSink sink{write, ctx};
        return restore_streams(source, caller_output(sink), {}, R);
    });
}

flosk_status flosk_restore_stream(flosk_read_fn read, void* read_ctx, flosk_write_fn write,
                                  void* write_ctx, flosk_progress_fn progress, void* progress_ctx,
                                  flosk_report* report) {
    return guarded(report, [&](flosk_report& R) {
        if (read == nullptr) return refuse(R, NO_SOURCE);
        if (write == nullptr) return refuse(R, NO_SINK);
        CallerSource from{read, read_ctx};
        Source source;
        source.FROM = caller_input(from);
        CallerSink sink{write, write_ctx};
        return restore_streams(source, caller_output(sink), {progress, progress_ctx}, R);
    });
}

flosk_status flosk_pack(const void* data, size_t size, const flosk_pack_options* options,
                        flosk_write_fn write, void* ctx, flosk_report* report) {
    return guarded(report, [&](flosk_report& R) {
        if (data == nullptr && size > 0) return refuse(R, NO_DATA);
        if (write == nullptr) return refuse(R, NO_SINK);
        if (pack_threads(options) < 0) return refuse(R, BAD_THREADS);
        if (size == 0) return refuse(R, EMPTY_INPUT);
        CallerSink sink{write, ctx};
        CountedSink counted{caller_output(sink), &R.restored};
        CheckedPacking P;
        pack_start(P, counted_output(counted), pack_threads(options));
        pack_some(P, static_cast<const uint8_t*>(data), size);
        R.consumed = P.LENGTH;
        pack_end(P, pack_check(options));
        R.streams = 1;
        R.checked = pack_check(options) ? 1 : 0;
        return FLOSK_OK;
    });
}

flosk_status flosk_pack_stream(flosk_read_fn read, void* read_ctx,
                               const flosk_pack_options* options, flosk_write_fn write,
                               void* write_ctx, flosk_report* report) {
    return guarded(report, [&](flosk_report& R) {
        if (read == nullptr) return refuse(R, NO_SOURCE);
        if (write == nullptr) return refuse(R, NO_SINK);
        if (pack_threads(options) < 0) return refuse(R, BAD_THREADS);
        CallerSource from{read, read_ctx};
        CallerSink sink{write, write_ctx};
        CountedSink counted{caller_output(sink), &R.restored};
        CheckedPacking P;
        pack_start(P, counted_output(counted), pack_threads(options));
        std::vector<uint8_t> chunk(PACK_READ);
        for (;;) {
            const size_t got = read_caller(from, chunk.data(), chunk.size());
            pack_some(P, chunk.data(), got);
            R.consumed = P.LENGTH;
            if (got < chunk.size()) break;
        }
        if (P.LENGTH == 0) return refuse(R, EMPTY_INPUT);
        pack_end(P, pack_check(options));
        R.streams = 1;
        R.checked = pack_check(options) ? 1 : 0;
        return FLOSK_OK;
    });
}
