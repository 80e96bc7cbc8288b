/* Built as C99 with -pedantic-errors: include/flosk.h is a C header, and a C program lays
   the report out as a C++ one does. */
#include <stddef.h>

#include "flosk.h"

size_t flosk_report_layout_in_c(size_t *offsets, size_t n) {
    size_t i;
    const size_t c[] = {
        offsetof(flosk_report, restored),    offsetof(flosk_report, consumed),
        offsetof(flosk_report, damage_byte), offsetof(flosk_report, damage_bit),
        offsetof(flosk_report, reason),      offsetof(flosk_report, streams),
        offsetof(flosk_report, checked),     offsetof(flosk_report, trailing),
        offsetof(flosk_report, padding),     offsetof(flosk_report, damage),
        offsetof(flosk_report, bad_code),    offsetof(flosk_report, next_entry),
        offsetof(flosk_report, error),       offsetof(flosk_report, classic_status),
        offsetof(flosk_report, sound),       offsetof(flosk_report, size),
    };
    /* The initialiser names every field: no warning in C99 with -Wextra. */
    flosk_report r = FLOSK_REPORT_INIT;
    flosk_pack_options o = FLOSK_PACK_OPTIONS_INIT;
    if (r.size != sizeof r || o.size != sizeof o) return 0;
    for (i = 0; i < n && i < sizeof c / sizeof c[0]; ++i) offsets[i] = c[i];
    return sizeof(flosk_report);
}
