/* Built as C99 with -pedantic-errors: include/flosk.h is a C header, and a C program lays
   the report out as a C++ one does. */
#include <stddef.h>

#include "flosk.h"

size_t flosk_report_layout_in_c(size_t *offsets, size_t n) {
    const size_t c[] = {
        offsetof(flosk_report, restored),    offsetof(flosk_report, consumed),
        offsetof(flosk_report, damage_byte), offsetof(flosk_report, damage_bit),
        offsetof(flosk_report, reason),      offsetof(flosk_report, streams),
        offsetof(flosk_report, checked),     offsetof(flosk_report, trailing),
        offsetof(flosk_report, padding),     offsetof(flosk_report, damage),
        offsetof(flosk_report, bad_code),    offsetof(flosk_report, next_entry),
    };
    size_t i;
    for (i = 0; i < n && i < sizeof c / sizeof c[0]; ++i) offsets[i] = c[i];
    return sizeof(flosk_report);
}
