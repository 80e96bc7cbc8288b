/* flosk.h -- restores and packs files in the FLOSK format: LZW-style codes 9 to 12 bits
   wide, with a dictionary that is pruned and renumbered as it fills.

   The interface is C99 and usable from C++. It keeps no global state: calls on different
   threads at once are safe, each with its own arguments. No call throws.

   Streams and checks. A packed file holds one stream of codes or several written one
   after another. After each stream, from the first whole byte after its END_CODE's last
   bit, flosk writes a check of 16 bytes: the tag "FLK1" (0x46 0x4C 0x4B 0x31), the
   restored length (8 bytes, little-endian) and the CRC-32 of the restored bytes (4 bytes,
   little-endian; the CRC of gzip and zip: reflected polynomial 0xEDB88320, initial value
   and final xor 0xFFFFFFFF). Any restorer of the format stops at END_CODE and never reads
   it. The restoring calls below apply these rules, as `flosk -d` does:
   - A check is recognised by its tag and its length field equal to the stream's restored
     length. A recognised check whose CRC differs is damage, at its first byte.
   - After a verified check, what follows is restored as a further stream if it ends in
     its own verified check.
   - Padding after a stream, with or without a check (one or more bytes to the end of the
     input, all 0x00 or all 0x1A, as transfers and disk blocks leave), is ignored with a
     warning: FLOSK_OK, the warning in report->reason.
   - Anything else after a verified check is never restored: FLOSK_DAMAGED with
     FLOSK_DAMAGE_AFTER_CHECK, and the sink holds the verified streams, whole.
   - Anything else after a stream without a check may be the rest of a stream that a
     damaged code ended early (one flipped bit turns a literal 0 into END_CODE), so it is
     damage at the first byte after the stream: FLOSK_DAMAGE_UNCHECKED_TAIL.
   A further stream is held back until its check verifies, up to 1 MiB of restored bytes,
   so that bytes which turn out not to be a stream never reach the sink. A further stream
   that restores more than that is passed on as it is restored, as a stream of its own:
   if it then turns out damaged, or ends without its check, that is damage at that point
   (FLOSK_DAMAGE_MISSING_CHECK for a missing check), and the sink holds the earlier
   streams and its sound part, exactly what salvage keeps.

   Damage. A restore that ends FLOSK_DAMAGED has handed the sink exactly the bytes that
   `flosk -d --salvage` keeps: every byte restored before the first code that cannot be
   right, or before a wrong check, or the verified streams before bytes that are not a
   stream. A caller that keeps nothing on damage discards them. Offsets count the input's
   bytes from 0, and bits within a byte from 0, lowest first, as the codes are packed.

   The CRC-32 is libdeflate's when the library was built with it, and portable tables
   otherwise (the WebAssembly build); both give the same values. */
#ifndef FLOSK_H
#define FLOSK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's version. The major number changes only when programs built against an
   older header would break; it is the shared library's SONAME (libflosk.so.1). */
#define FLOSK_VERSION_MAJOR 1
#define FLOSK_VERSION_MINOR 0

typedef enum flosk_status { FLOSK_OK = 0, FLOSK_ERROR = 1, FLOSK_DAMAGED = 2 } flosk_status;

/* What a FLOSK_DAMAGED restore found, in report->damage. */
typedef enum flosk_damage {
    FLOSK_DAMAGE_NONE = 0,
    FLOSK_DAMAGE_NOT_PACKED,       /* the first or second code is already impossible: the
                                      input is not a packed file, or damaged from its start */
    FLOSK_DAMAGE_CODE_ABOVE_NEXT,  /* a code above the next dictionary entry */
    FLOSK_DAMAGE_FOURTH_WIDEN,     /* a widen code while codes are 12 bits wide already */
    FLOSK_DAMAGE_DICTIONARY_FULL,  /* a code that would make an entry past the tables */
    FLOSK_DAMAGE_CYCLIC_CHAIN,     /* a code whose chain of entries never ends */
    FLOSK_DAMAGE_TRUNCATED,        /* the input ends before the end code */
    FLOSK_DAMAGE_WRONG_CHECK,      /* a check whose CRC is not that of the restored bytes */
    FLOSK_DAMAGE_UNCHECKED_TAIL,   /* bytes after the end of a stream without a check */
    FLOSK_DAMAGE_MISSING_CHECK,    /* a further stream, passed on past 1 MiB, without a check */
    FLOSK_DAMAGE_AFTER_CHECK       /* bytes after a verified check that are not a stream */
} flosk_damage;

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
    flosk_damage damage;   /* FLOSK_DAMAGED: what the damage is; FLOSK_DAMAGE_NONE otherwise */
    int bad_code;          /* damage from NOT_PACKED to TRUNCATED: the bad code's value (for
                              TRUNCATED, its bits in the input, zeros after them) */
    int next_entry;        /*   and the dictionary's next entry when that code came */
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

/*
 * flosk_version() returns the library's release, "1.2.0" for example: the same as the
 * programs' `flosk --version`. The text is static.
 */
const char *flosk_version(void);

/*
 * flosk_restore() restores the packed bytes packed[0..size-1] and hands the restored
 * bytes to write(ctx, data, n), in order, in pieces of any size above 0. Every stream of
 * the input is restored and every check verified, by the rules at the top of this file,
 * with the fast decoder: the bytes and the outcome are exactly those of `flosk -d` on the
 * same bytes.
 *
 * Returns FLOSK_OK when `flosk -d` ends with status 0: report->reason is then NULL, or
 * the warning that padding was ignored (report->padding is 1). Returns FLOSK_DAMAGED for
 * status 2: report->damage says what, report->damage_byte and report->damage_bit where it
 * starts (the bad code's first bit, a wrong check's first byte, or the first byte after
 * the end of a stream without a check, or after the last verified check), and the sink
 * has received exactly what `flosk -d --salvage` keeps. Returns FLOSK_ERROR, with the
 * reason, when packed is NULL and size is above 0, when write is NULL, when the sink
 * returns non-zero, or when memory runs out; the sink may then have received part of the
 * bytes.
 *
 * report may be NULL. Otherwise it is filled on every return: restored counts the bytes
 * handed to the sink; consumed the input's bytes up to the end of the last stream (its
 * check included), or up to the damage (a byte of which bits were used counts); streams
 * the streams restored to their end, checked those of them whose check verified;
 * trailing the bytes after the last stream's end or check that were not restored (on
 * FLOSK_OK, FLOSK_DAMAGE_UNCHECKED_TAIL and FLOSK_DAMAGE_AFTER_CHECK; 0 otherwise).
 *
 * Memory: a few hundred KB for the decoder, and up to 1 MiB more while a further stream
 * is held back; nothing in proportion to size.
 */
flosk_status flosk_restore(const void *packed, size_t size,
                           flosk_write_fn write, void *ctx, flosk_report *report);

/*
 * flosk_restore_stream() is flosk_restore() on bytes that read(read_ctx, buffer, n)
 * supplies, with the same bytes to the sink, the same outcomes and the same report. It
 * reads to the end of the input (to count trailing bytes) unless damage inside a stream
 * or a wrong check ends it first, and keeps memory bounded whatever the input's size.
 *
 * progress, which may be NULL, is called as the restorer's progress display ticks (every
 * 1024 codes) with the packed bytes consumed then, counted as the restorer counts them
 * from the start of the whole input: a stream after the first adds its offset.
 *
 * A read that returns -1 (or more than it was asked for) ends the call with FLOSK_ERROR;
 * so does a NULL read or write.
 */
flosk_status flosk_restore_stream(flosk_read_fn read, void *read_ctx,
                                  flosk_write_fn write, void *write_ctx,
                                  flosk_progress_fn progress, void *progress_ctx,
                                  flosk_report *report);

/*
 * flosk_pack() packs data[0..size-1] into one stream followed by its check (no check
 * when options->no_check is non-zero), and hands the packed bytes to write(ctx, data, n)
 * in order: exactly the bytes `flosk` writes for the same input (with `--no-check` for
 * no_check). The input is packed in pieces of 4 MiB, up to options->threads of them at
 * once (0: the default, up to four, fewer on fewer cores; 1: no thread is started); the
 * packed bytes are the same for every number of threads. options may be NULL (the
 * defaults).
 *
 * Returns FLOSK_OK, or FLOSK_ERROR with the reason: an empty input ("the format cannot
 * hold an empty file": the first code always restores a byte; nothing is written), data
 * NULL with size above 0, write NULL, threads below 0, a sink that returns non-zero, no
 * memory or no thread to be had. FLOSK_DAMAGED is never returned.
 *
 * report may be NULL. Otherwise restored counts the packed bytes handed to the sink (the
 * check included), consumed the input bytes packed, streams is 1 and checked is 1 with a
 * check, 0 without.
 *
 * Memory: the pieces in flight, about 8 MiB for each thread.
 */
flosk_status flosk_pack(const void *data, size_t size, const flosk_pack_options *options,
                        flosk_write_fn write, void *ctx, flosk_report *report);

/*
 * flosk_pack_stream() is flosk_pack() on bytes that read(read_ctx, buffer, n) supplies,
 * to its end, with the same packed bytes, outcomes and report. Memory is bounded by the
 * pieces in flight whatever the input's size. A read that returns -1 (or more than it was
 * asked for) ends the call with FLOSK_ERROR; so does a NULL read or write.
 */
flosk_status flosk_pack_stream(flosk_read_fn read, void *read_ctx,
                               const flosk_pack_options *options,
                               flosk_write_fn write, void *write_ctx, flosk_report *report);

#ifdef __cplusplus
}
#endif

#endif /* FLOSK_H */
