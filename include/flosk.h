/* flosk.h -- restores and packs files in the FLOSK format: LZW-style codes 9 to 12 bits
   wide, with a dictionary that is pruned and renumbered as it fills.

   The interface is C99 and usable from C++. It keeps no global state: calls on different
   threads at once are safe, each with its own arguments. No call throws. */
#ifndef FLOSK_H
#define FLOSK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum flosk_status { FLOSK_OK = 0, FLOSK_ERROR = 1, FLOSK_DAMAGED = 2 } flosk_status;

typedef struct flosk_report {
    uint64_t restored;     /* bytes handed to the sink */
    uint64_t consumed;     /* packed bytes used, up to the end or up to the damage */
    uint64_t damage_byte;  /* FLOSK_DAMAGED: where the damage starts: bit damage_bit */
    unsigned damage_bit;   /*   (0..7, lowest first) of byte damage_byte, counted from 0 */
    const char *reason;    /* static text: why DAMAGED or ERROR, or the warning of an OK run; NULL if none */
    unsigned streams;      /* streams restored */
    unsigned checked;      /* of them, with a verified check */
    uint64_t trailing;     /* bytes after the last stream, not restored */
    int padding;           /* 1 when those trailing bytes are padding (all 0x00 or all 0x1A) */
} flosk_report;

/* Sink: returns 0 to go on; anything else stops the call, which returns FLOSK_ERROR. */
typedef int (*flosk_write_fn)(void *ctx, const void *data, size_t size);
/* Source: fills up to size bytes and returns the count (fewer is fine at any time);
   0 only at the end; -1 on an error. */
typedef ptrdiff_t (*flosk_read_fn)(void *ctx, void *buffer, size_t size);
/* Called as the restorer's progress display ticks (every 1024 codes), with CONSUMED then. */
typedef void (*flosk_progress_fn)(void *ctx, uint64_t consumed);

typedef struct flosk_pack_options {
    int threads;   /* 0: the default (up to four); 1 where there are no threads (wasm) */
    int no_check;  /* 1: write no check trailer */
} flosk_pack_options;

const char *flosk_version(void);
flosk_status flosk_restore(const void *packed, size_t size,
                           flosk_write_fn write, void *ctx, flosk_report *report);
flosk_status flosk_restore_stream(flosk_read_fn read, void *read_ctx,
                                  flosk_write_fn write, void *write_ctx,
                                  flosk_progress_fn progress, void *progress_ctx,
                                  flosk_report *report);
flosk_status flosk_pack(const void *data, size_t size, const flosk_pack_options *options,
                        flosk_write_fn write, void *ctx, flosk_report *report);
flosk_status flosk_pack_stream(flosk_read_fn read, void *read_ctx,
                               const flosk_pack_options *options,
                               flosk_write_fn write, void *write_ctx, flosk_report *report);

#ifdef __cplusplus
}
#endif

#endif /* FLOSK_H */
