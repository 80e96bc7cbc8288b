// src/lib/call_error.h -- why a call of the C interface ends with FLOSK_ERROR: the kind
// callers test and the text they show, thrown from deep inside and caught at the boundary.
#pragma once

#include "flosk.h"

namespace unflosk {

// Pairs the error kind a caller can test with the text it can show, as constants that serve in two
// ways. Code deep inside a call throws one, such as SINK_STOPPED from the sink's wrapper, and
// argument checks pass one along or point to one without throwing. Either way KIND and REASON end
// up in the report of the call.
struct CallError {
    flosk_error KIND;
    // Reports keep this pointer, not a copy of the text, so it must point to a string that lives
    // as long as the program, as a literal does.
    const char* REASON;
};

inline constexpr CallError SINK_STOPPED{FLOSK_ERROR_SINK, "the sink stopped the call"};
inline constexpr CallError READ_ERROR{FLOSK_ERROR_SOURCE, "the source reported a read error"};
inline constexpr CallError READ_TOO_MUCH{FLOSK_ERROR_SOURCE,
                                         "the source returned more bytes than asked for"};
inline constexpr CallError NO_MEMORY{FLOSK_ERROR_NO_MEMORY, "out of memory"};
inline constexpr CallError NO_THREAD{FLOSK_ERROR_NO_THREAD, "no thread could be started"};
inline constexpr CallError NO_SPACE{FLOSK_ERROR_SPACE, "the output buffer is too small"};
inline constexpr CallError ENDED{FLOSK_ERROR_STATE, "the context has ended: reset it first"};
inline constexpr CallError SET_TOO_LATE{FLOSK_ERROR_STATE,
                                        "parameters are set before the first run"};
inline constexpr CallError NO_SINK{FLOSK_ERROR_ARGUMENT, "write is NULL: there is no sink"};
inline constexpr CallError NO_SOURCE{FLOSK_ERROR_ARGUMENT, "read is NULL: there is no source"};
inline constexpr CallError NO_PACKED{FLOSK_ERROR_ARGUMENT, "packed is NULL but size is not 0"};
inline constexpr CallError NO_DATA{FLOSK_ERROR_ARGUMENT, "data is NULL but size is not 0"};
inline constexpr CallError NO_BUFFER{FLOSK_ERROR_ARGUMENT, "out is NULL but capacity is not 0"};
inline constexpr CallError NO_CONTEXT{FLOSK_ERROR_ARGUMENT, "the context is NULL"};
inline constexpr CallError BAD_IN{
    FLOSK_ERROR_ARGUMENT,
    "in is NULL, its pos is above its size, or its src is NULL with bytes to read"};
inline constexpr CallError BAD_OUT{
    FLOSK_ERROR_ARGUMENT,
    "out is NULL, its pos is above its size, or its dst is NULL with room to write"};
// The checks compare with MAX_THREADS while this text spells the number out, so a change of one
// needs a change of the other.
inline constexpr CallError BAD_THREADS{FLOSK_ERROR_ARGUMENT,
                                       "threads must be 0 (the default) to 1024"};
inline constexpr CallError BAD_LIMIT{FLOSK_ERROR_ARGUMENT,
                                     "the limit must be a number of seconds, 0 for the default"};
inline constexpr CallError BAD_FLAG{FLOSK_ERROR_ARGUMENT, "the value must be 0 or 1"};
inline constexpr CallError BAD_PARAM{FLOSK_ERROR_ARGUMENT, "no such parameter for this context"};
inline constexpr CallError BAD_OPTIONS{
    FLOSK_ERROR_ARGUMENT, "the options' size is smaller than this version's: set it to sizeof"};
// flosk_repair_buffer gives this for an exception that is neither std::bad_alloc nor Failure.
inline constexpr CallError INTERNAL{FLOSK_ERROR_ARGUMENT, "an unexpected internal error"};

}  // namespace unflosk
