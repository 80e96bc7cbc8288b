/* flosk.h -- restores and packs files in the FLOSK format: LZW-style codes 9 to 12 bits
   wide, with a dictionary that is pruned and renumbered as it fills.

   The interface is C99 and usable from C++. It keeps no global state. A context (a
   flosk_restorer or a flosk_packer) is used by one thread at a time; different contexts,
   and the one-shot calls, on different threads at once are safe. No call throws.

   Streams and checks. A packed file holds one stream of codes or several written one
   after another. After each stream, from the first whole byte after its END_CODE's last
   bit, flosk writes a check of 16 bytes: the tag "FLK1" (0x46 0x4C 0x4B 0x31), the
   restored length (8 bytes, little-endian) and the CRC-32 of the restored bytes (4 bytes,
   little-endian; the CRC of gzip and zip: reflected polynomial 0xEDB88320, initial value
   and final xor 0xFFFFFFFF). Any restorer of the format stops at END_CODE and never reads
   it. Every restore below applies these rules, as `flosk -d` does:
   - The empty input is the packed form of the empty file: it restores to no bytes,
     FLOSK_OK, with streams 0.
   - A check is recognised by its tag and its length field equal to the stream's restored
     length. A recognised check whose CRC differs is damage, at its first byte.
   - After a verified check, what follows is restored as a further stream if it ends in
     its own verified check.
   - Padding after a stream, with or without a check (one or more bytes to the end of the
     input, all 0x00 or all 0x1A, as transfers and disk blocks leave), is ignored with a
     warning: FLOSK_OK, report->padding 1.
   - Anything else after a verified check is never restored: FLOSK_DAMAGED with
     FLOSK_DAMAGE_AFTER_CHECK, and the output holds the verified streams, whole.
   - Anything else after a stream without a check may be the rest of a stream that a
     damaged code ended early (one flipped bit turns a literal 0 into END_CODE), so it is
     damage at the first byte after the stream: FLOSK_DAMAGE_UNCHECKED_TAIL.
   - Damage inside the first stream's codes within its first FLOSK_NOT_PACKED_WITHIN bytes
     means that the input is not a packed file at all (this machine's own files, text,
     programs, images, meet it within a few bytes), FLOSK_DAMAGE_NOT_PACKED; nothing of
     it is handed out. Damage further on is damage: a packed file damaged past its first
     kilobyte is never called not packed.
   A further stream is held back until its check verifies, up to 1 MiB of restored bytes,
   so that bytes which turn out not to be a stream are never handed out. A further stream
   that restores more than that is passed on as it is restored, as a stream of its own:
   if it then turns out damaged, or ends without its check, that is damage at that point
   (FLOSK_DAMAGE_MISSING_CHECK for a missing check), and the output holds the earlier
   streams and its sound part, exactly what salvage keeps.

   Damage. A restore that ends FLOSK_DAMAGED has handed out exactly the bytes that
   `flosk -d --salvage` keeps: every byte restored before the first code that cannot be
   right, or before a wrong check, or the verified streams before bytes that are not a
   stream (report->sound is 1 then: `flosk -d` keeps them without --salvage), and nothing
   for an input that is not packed. A caller that keeps nothing on damage discards them.
   Offsets count the input's bytes from 0, and bits within a byte from 0, lowest first, as
   the codes are packed.

   Reports and options grow. flosk_report and flosk_pack_options begin with their size,
   which the caller sets to sizeof (FLOSK_REPORT_INIT, FLOSK_PACK_OPTIONS_INIT). The
   library fills, or reads, only the fields that fit in that size, so a program built
   against this header keeps working with a later library, whose versions add fields only
   at the end. A size smaller than this version's makes the call return FLOSK_ERROR with
   nothing written to that report and the context unchanged: the error's kind cannot be
   told through a report too small to hold it.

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
   older header would break; it is the shared library's SONAME (libflosk.so.2). */
#define FLOSK_VERSION_MAJOR 2
#define FLOSK_VERSION_MINOR 1
#define FLOSK_VERSION_PATCH 0
#define FLOSK_VERSION_NUMBER \
    (FLOSK_VERSION_MAJOR * 10000 + FLOSK_VERSION_MINOR * 100 + FLOSK_VERSION_PATCH)

/* FLOSK_VERSION_NUMBER of the library that runs, which may be newer than the header. */
unsigned flosk_version_number(void);
/* The library's release, "2.1.0": the same text as `flosk --version` and the package.
   The text is static. */
const char *flosk_version(void);

/* FLOSK_MORE: a context needs more input or more room; call again. */
typedef enum flosk_status {
    FLOSK_OK = 0,
    FLOSK_ERROR = 1,
    FLOSK_DAMAGED = 2,
    FLOSK_MORE = 3
} flosk_status;

/* What a FLOSK_ERROR was, in report->error. */
typedef enum flosk_error {
    FLOSK_ERROR_NONE = 0,
    FLOSK_ERROR_ARGUMENT, /* a NULL or out-of-range argument, a report or options of a wrong size */
    FLOSK_ERROR_NO_MEMORY,
    FLOSK_ERROR_NO_THREAD,
    FLOSK_ERROR_SOURCE, /* a read callback returned -1 (or more than asked) */
    FLOSK_ERROR_SINK,   /* a write callback returned non-zero */
    FLOSK_ERROR_SPACE,  /* a buffer call's output buffer is too small */
    FLOSK_ERROR_STATE   /* a context used after it ended, without a reset */
} flosk_error;

/* What a FLOSK_DAMAGED restore found, in report->damage. */
typedef enum flosk_damage {
    FLOSK_DAMAGE_NONE = 0,
    FLOSK_DAMAGE_NOT_PACKED,      /* damage within the first FLOSK_NOT_PACKED_WITHIN bytes
                                     of the first stream: the input is not a packed file */
    FLOSK_DAMAGE_CODE_ABOVE_NEXT, /* a code above the next dictionary entry */
    FLOSK_DAMAGE_FOURTH_WIDEN,    /* a widen code while codes are 12 bits wide already */
    FLOSK_DAMAGE_DICTIONARY_FULL, /* a code that would make an entry past the tables */
    FLOSK_DAMAGE_CYCLIC_CHAIN,    /* a code whose chain of entries never ends */
    FLOSK_DAMAGE_TRUNCATED,       /* the input ends before the end code */
    FLOSK_DAMAGE_WRONG_CHECK,     /* a check whose CRC is not that of the restored bytes */
    FLOSK_DAMAGE_UNCHECKED_TAIL,  /* bytes after the end of a stream without a check */
    FLOSK_DAMAGE_MISSING_CHECK,   /* a further stream, passed on past 1 MiB, without a check */
    FLOSK_DAMAGE_AFTER_CHECK      /* bytes after a verified check that are not a stream */
} flosk_damage;

/* Damage inside the first stream's codes before this byte of the input is
   FLOSK_DAMAGE_NOT_PACKED; the restored bytes are held back until the codes pass it. */
#define FLOSK_NOT_PACKED_WITHIN 128

typedef struct flosk_report {
    size_t size;          /* set by the caller to sizeof(flosk_report) (FLOSK_REPORT_INIT) */
    uint64_t restored;    /* bytes handed out (a packer: packed bytes handed out) */
    uint64_t consumed;    /* input bytes used: up to the end of the last stream (its check
                             included), or up to the damage (a byte of which bits were
                             used counts); a packer: the input bytes packed */
    uint64_t damage_byte; /* FLOSK_DAMAGED: where the damage starts: bit damage_bit */
    unsigned damage_bit;  /*   (0..7, lowest first) of byte damage_byte, counted from 0 */
    const char *reason;   /* static text: why DAMAGED or ERROR, or the warning of an OK
                             run; NULL if none */
    unsigned streams;     /* streams restored (a packer: 1, or 0 for the empty input) */
    unsigned checked;     /* of them, with a verified check (a packer: with a check) */
    uint64_t trailing;    /* bytes after the last stream, not restored (on FLOSK_OK,
                             FLOSK_DAMAGE_UNCHECKED_TAIL and FLOSK_DAMAGE_AFTER_CHECK;
                             0 otherwise) */
    int padding;          /* 1 when those trailing bytes are padding (all 0x00 or all 0x1A) */
    flosk_damage damage;  /* FLOSK_DAMAGED: what the damage is; FLOSK_DAMAGE_NONE otherwise */
    int bad_code;         /* damage from NOT_PACKED to TRUNCATED: the bad code's value (for
                             TRUNCATED, its bits in the input, zeros after them) */
    int next_entry;       /*   and the dictionary's next entry when that code came */
    flosk_error error;    /* FLOSK_ERROR: which kind; FLOSK_ERROR_NONE otherwise */
    int classic_status;   /* the exit status unflosk ends with on the same bytes as its
                             packed file, and so its screen: 0 restored (unflosk stops at
                             the first stream's end, so damage after it is not its concern),
                             1 its failure (an empty file), 2 a damaged stream (a file that
                             is not packed too) */
    int sound;            /* 1 when `flosk -d` keeps what was handed out without --salvage
                             (FLOSK_OK, or the verified streams before bytes that are not a
                             stream) */
} flosk_report;
/* Every field named, so that neither C nor C++ warns of one left out; a later version's
   header names its own. */
#define FLOSK_REPORT_INIT                                                            \
    {                                                                                \
        sizeof(flosk_report), 0, 0, 0, 0, NULL, 0, 0, 0, 0, FLOSK_DAMAGE_NONE, 0, 0, \
            FLOSK_ERROR_NONE, 0, 0                                                   \
    }

typedef struct flosk_pack_options {
    size_t size;  /* sizeof(flosk_pack_options) (FLOSK_PACK_OPTIONS_INIT) */
    int threads;  /* 0: the default (one per core, at most 4); 1: no thread is started
                     (wasm); at most 1024 */
    int no_check; /* 1: write no check after the stream, as `flosk --no-check` */
} flosk_pack_options;
#define FLOSK_PACK_OPTIONS_INIT \
    { sizeof(flosk_pack_options), 0, 0 }

/*
 * flosk_describe() writes the message `flosk` prints for this outcome, without the
 * "flosk: NAME: " before it, as snprintf writes it: at most size - 1 bytes and a NUL
 * (nothing when size is 0), and returns the full length. For FLOSK_DAMAGED it says where
 * and what, "damaged stream at byte 194, bit 5: code 432 above the next entry 431" (flosk
 * adds where the bytes before it went); for bytes after the last check, and for padding,
 * the warning ("warning: 3 bytes of padding after the end ignored"); for FLOSK_ERROR the
 * reason. It gives the empty text, and returns 0, for FLOSK_OK without a warning and for
 * FLOSK_MORE. report may be NULL only for those two.
 */
size_t flosk_describe(flosk_status status, const flosk_report *report, char *buffer, size_t size);

/* Input and output of a context's run: each call moves pos, which never passes size. */
typedef struct flosk_in {
    const void *src;
    size_t size;
    size_t pos;
} flosk_in;
typedef struct flosk_out {
    void *dst;
    size_t size;
    size_t pos;
} flosk_out;

/*
 * A restorer restores one packed input given in pieces of any size into output room of
 * any size. Made once and reset between inputs, it keeps its memory (about 600 KB, and up
 * to 1 MiB more while a further stream is held back).
 *
 * flosk_restorer_run() consumes bytes from in->src + in->pos up to in->size and writes
 * restored bytes at out->dst + out->pos up to out->size, moving both pos. end non-zero
 * says that no input follows what in holds now; once given, it is given on every call
 * until the ending. It returns
 * - FLOSK_MORE while it needs more input or more room: only once all of in is consumed or
 *   out is full, so that a caller never keeps an unconsumed tail; call again;
 * - FLOSK_OK when end was given and the whole input is restored and handed out (the
 *   padding warning in the report);
 * - FLOSK_DAMAGED once every byte that `flosk -d --salvage` keeps has been handed out.
 *   It may come before end, where the damage is known: the caller stops feeding, and the
 *   report counts only the bytes it gave;
 * - FLOSK_ERROR with the error's kind in the report: pos above size, or a NULL src or
 *   dst with bytes to read or room to write (FLOSK_ERROR_ARGUMENT), no memory.
 * After FLOSK_OK, FLOSK_DAMAGED or FLOSK_ERROR the context only answers
 * flosk_restorer_report() until it is reset: another run returns FLOSK_ERROR and changes
 * nothing but the report's error, which then says FLOSK_ERROR_STATE (every other field
 * keeps the ending's).
 *
 * For every way of cutting the same input and every output room from 1 byte up, the
 * bytes handed out, the status and the report are exactly those of flosk_restore() on
 * the whole input.
 */
typedef struct flosk_restorer flosk_restorer;
flosk_restorer *flosk_restorer_new(void);     /* NULL when out of memory */
void flosk_restorer_free(flosk_restorer *r);  /* NULL is fine */
void flosk_restorer_reset(flosk_restorer *r); /* ready for a new input; memory and
                                                 parameters kept */
flosk_status flosk_restorer_run(flosk_restorer *r, flosk_in *in, flosk_out *out, int end);
/* Fills the report (FLOSK_ERROR for a NULL or too small one) and returns the ending's
   status, or FLOSK_MORE before an ending. */
flosk_status flosk_restorer_report(const flosk_restorer *r, flosk_report *report);

/* The CRC-32s of the streams restored so far whose checks verified, in order: fills up to
   count of them into crc32s (which may be NULL when count is 0) and returns how many
   there are. */
unsigned flosk_restorer_checks(const flosk_restorer *r, uint32_t *crc32s, unsigned count);

/* Parameters of a context, set after new or reset and before its first run. */
typedef enum flosk_param {
    FLOSK_PARAM_THREADS = 1,   /* packer: as flosk_pack_options.threads (0 default; 0..1024) */
    FLOSK_PARAM_CHECK = 2,     /* packer: 1 (default) writes the check, 0 as --no-check */
    FLOSK_PARAM_ONE_STREAM = 3 /* restorer: 1 restores the first stream and its check only
                                  (0 default: every stream) */
} flosk_param;

/*
 * flosk_restorer_set(r, FLOSK_PARAM_ONE_STREAM, 1) makes the restorer stop after the
 * first stream and its check, as a decompressor of one stream does: it ends FLOSK_OK as
 * soon as the stream's check has verified or the bytes after the stream are known not to
 * be its check (they differ from it, or end says there are no more of them), or
 * FLOSK_DAMAGED for damage in the stream or a wrong check; what follows the stream is not
 * judged. A stream that ends with fewer than 16 bytes after it waits for more, or for end.
 * The bytes it took from in beyond the stream and its check are then those that
 * flosk_restorer_unused() gives back. An unknown parameter or a value other than 0 or 1
 * is FLOSK_ERROR_ARGUMENT, a set after the first run FLOSK_ERROR_STATE: both returned as
 * FLOSK_ERROR, neither ending the context nor changing its parameters.
 */
flosk_status flosk_restorer_set(flosk_restorer *r, flosk_param param, int value);
/* After a FLOSK_OK ending with FLOSK_PARAM_ONE_STREAM: the bytes taken from in beyond the
   stream and its check (at most a few KB), valid until the next run or reset; their
   count is returned. 0 otherwise. */
size_t flosk_restorer_unused(const flosk_restorer *r, const void **bytes);

/*
 * A packer packs one input given in pieces of any size into one stream and its check,
 * into output room of any size. flosk_packer_run() works as flosk_restorer_run(): MORE
 * until end is given and every packed byte is handed out, then FLOSK_OK (or FLOSK_ERROR).
 * The packed bytes are exactly flosk_pack()'s for every cut of input and output and every
 * thread count. FLOSK_PARAM_THREADS and FLOSK_PARAM_CHECK are set before the first run
 * after new or reset: an out-of-range value is FLOSK_ERROR_ARGUMENT and a set after the
 * first run FLOSK_ERROR_STATE, both returned as FLOSK_ERROR and neither ending the
 * context nor changing its parameters. It hands out packed bytes as they are ready and
 * takes no more input while more than a few MB of them wait for room.
 */
typedef struct flosk_packer flosk_packer;
flosk_packer *flosk_packer_new(void);     /* NULL when out of memory */
void flosk_packer_free(flosk_packer *p);  /* NULL is fine */
void flosk_packer_reset(flosk_packer *p); /* a new stream; parameters kept */
flosk_status flosk_packer_set(flosk_packer *p, flosk_param param, int value);
flosk_status flosk_packer_run(flosk_packer *p, flosk_in *in, flosk_out *out, int end);
flosk_status flosk_packer_report(const flosk_packer *p, flosk_report *report);

/*
 * flosk_packer_flush() writes into out every packed byte of the input consumed so far
 * that can be given before the stream's end, for a writer that wants what it wrote to
 * be restorable from the packed bytes at once (a log). It waits for the pieces being
 * packed on other threads and packs what is gathered of the next piece as far as it
 * goes; the stream does not end (end, given to flosk_packer_run, ends it). The format has
 * one way of packing, so a flush adds nothing to the stream: the packed bytes stay
 * exactly flosk_pack()'s of the whole input however often it is flushed. What only the
 * next input settles stays back: the last string, which the next byte may extend, and
 * the bits of the last code that share a byte with the next code. So the bytes handed
 * out so far hold the codes of all the input consumed but its last two strings at most
 * (a few bytes of text). A restorer given them without end hands out nothing before the
 * codes pass FLOSK_NOT_PACKED_WITHIN bytes, and keeps its last block of up to 5000
 * restored bytes until more input or the end comes. The piece found gathered is packed
 * on the calling thread from then on, up to its end (4 MiB of input): flushing often
 * makes packing one thread's work.
 *
 * Returns FLOSK_OK once all those bytes are handed out; FLOSK_MORE when out is full
 * first (call it again with more room, or flosk_packer_run, which hands them out first);
 * FLOSK_ERROR as flosk_packer_run, FLOSK_ERROR_STATE after the ending. Before the first
 * run it has nothing to give: FLOSK_OK, and parameters may still be set. Since 2.1.0
 * (FLOSK_VERSION_NUMBER 20100).
 */
flosk_status flosk_packer_flush(flosk_packer *p, flosk_out *out);

/* The packer's own threads are replaced by the caller's: run(ctx, work, arg) is called
   for each piece of 4 MiB that is to be packed while others are (FLOSK_PARAM_THREADS of
   them at once, at most; none with 1), and either calls work(arg) exactly once, on any
   thread, at any later time (it may queue it), and returns 0, or returns non-zero at once
   without calling it, and the packer packs that piece itself on the thread that runs it,
   after the pieces before it, holding no more of them (so refusing also bounds memory).
   work never blocks and never calls run; the packer never waits for a piece that no
   thread has begun (it packs it itself then), so work queued behind other work of the
   caller's cannot stall it, and the packed bytes are the same whichever thread packs
   each piece. A work not yet begun when the packer gives the input up (an error, a reset,
   free) returns at once when it is called. run NULL gives the packer its own threads again.
   Set after new or reset and before the first run, as the parameters, and kept by reset:
   FLOSK_ERROR (FLOSK_ERROR_STATE) after the first run. */
typedef int (*flosk_run_fn)(void *ctx, void (*work)(void *arg), void *arg);
flosk_status flosk_packer_set_runner(flosk_packer *p, flosk_run_fn run, void *ctx);

/* The most bytes that packing size bytes can give, the check included. */
size_t flosk_pack_bound(size_t size);

/* The CRC-32 of the checks (gzip's and zip's) carried on over size more bytes: start with
   crc 0; data may be NULL when size is 0. */
uint32_t flosk_crc32(uint32_t crc, const void *data, size_t size);

/*
 * The whole input in memory, into a buffer of capacity bytes. restored (packed) receives
 * the bytes written; report, restored and packed may be NULL. On FLOSK_ERROR_SPACE, out
 * holds the first capacity bytes and *restored (or *packed) the size that was needed.
 * flosk_pack_bound() is always enough for packing.
 */
flosk_status flosk_restore_buffer(const void *packed, size_t size, void *out, size_t capacity,
                                  size_t *restored, flosk_report *report);
flosk_status flosk_pack_buffer(const void *data, size_t size, void *out, size_t capacity,
                               size_t *packed, flosk_report *report);

/* Sink: returns 0 to go on; anything else stops the call, which returns FLOSK_ERROR
   (FLOSK_ERROR_SINK). */
typedef int (*flosk_write_fn)(void *ctx, const void *data, size_t size);
/* Source: fills up to size bytes and returns the count (fewer is fine at any time);
   0 only at the end; -1 on an error (FLOSK_ERROR_SOURCE). */
typedef ptrdiff_t (*flosk_read_fn)(void *ctx, void *buffer, size_t size);
/* Called as the restorer's progress display ticks (every 1024 codes), with the packed
   bytes consumed then, counted as the restorer counts them. */
typedef void (*flosk_progress_fn)(void *ctx, uint64_t consumed);

/*
 * flosk_restore() restores the packed bytes packed[0..size-1] and hands the restored
 * bytes to write(ctx, data, n), in order, in pieces of any size above 0, by the rules at
 * the top of this file: the bytes and the outcome are exactly those of `flosk -d` on the
 * same bytes, and of a restorer context given them in any pieces.
 *
 * Returns FLOSK_OK when `flosk -d` ends with status 0: report->reason is then NULL, or
 * the warning that padding was ignored (report->padding is 1). Returns FLOSK_DAMAGED for
 * status 2: report->damage says what, report->damage_byte and report->damage_bit where it
 * starts (the bad code's first bit, a wrong check's first byte, or the first byte after
 * the end of a stream without a check, or after the last verified check), and the sink
 * has received exactly what `flosk -d --salvage` keeps. Returns FLOSK_ERROR, with the
 * reason and the error's kind, when packed is NULL and size is above 0, when write is
 * NULL, when the sink returns non-zero, or when memory runs out; the sink may then have
 * received part of the bytes.
 *
 * report may be NULL. Otherwise it is filled on every return: restored counts the bytes
 * handed to the sink; consumed the input's bytes up to the end of the last stream (its
 * check included), or up to the damage (a byte of which bits were used counts); streams
 * the streams restored to their end, checked those of them whose check verified;
 * trailing the bytes after the last stream's end or check that were not restored (on
 * FLOSK_OK, FLOSK_DAMAGE_UNCHECKED_TAIL and FLOSK_DAMAGE_AFTER_CHECK; 0 otherwise).
 *
 * Memory: a restorer's, nothing in proportion to size.
 */
flosk_status flosk_restore(const void *packed, size_t size, flosk_write_fn write, void *ctx,
                           flosk_report *report);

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
flosk_status flosk_restore_stream(flosk_read_fn read, void *read_ctx, flosk_write_fn write,
                                  void *write_ctx, flosk_progress_fn progress, void *progress_ctx,
                                  flosk_report *report);

/*
 * flosk_pack() packs data[0..size-1] into one stream followed by its check (no check
 * when options->no_check is non-zero), and hands the packed bytes to write(ctx, data, n)
 * in order: exactly the bytes `flosk` writes for the same input (with `--no-check` for
 * no_check). The empty input packs to no bytes. The input is packed in pieces of 4 MiB,
 * up to options->threads of them at once; the packed bytes are the same for every number
 * of threads. options may be NULL (the defaults).
 *
 * Returns FLOSK_OK, or FLOSK_ERROR with the reason and kind: data NULL with size above 0,
 * write NULL, threads out of range, options of a wrong size, a sink that returns
 * non-zero, no memory or no thread to be had. FLOSK_DAMAGED is never returned.
 *
 * report may be NULL. Otherwise restored counts the packed bytes handed to the sink (the
 * check included), consumed the input bytes packed, streams is 1 (0 for the empty input)
 * and checked is 1 with a check, 0 without.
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
                               const flosk_pack_options *options, flosk_write_fn write,
                               void *write_ctx, flosk_report *report);

/*
 * Repair. A packed file that does not restore whole (every stream to its end code, each
 * check present verified, nothing or padding after the last) is most often damaged by a
 * transfer: a text-mode one that put a CR before each LF, or turned each CR LF pair into
 * LF, or a bit flipped. The search tries changes of one kind at a time, in this order, and
 * the first kind that gives a repair wins:
 * - FLOSK_REPAIR_LF_TO_CRLF: CRs taken out before some LFs (a CR was put before every LF,
 *   or only before an LF not already after a CR, as unix2dos does);
 * - FLOSK_REPAIR_CRLF_TO_LF: a CR put back before some LFs;
 * - FLOSK_REPAIR_BIT: one bit flipped back; tried only in a file that holds a check (one
 *   bit from one), and it counts only when every check verifies.
 * A repair is a set of changes of the kind after which the file restores whole. In a
 * stream with a check only a repair that the check verifies counts. In a stream without
 * one more than one repair often restores whole; the likeliest is the one whose file
 * holds the fewest CR LF pairs (such pairs stand about once in 64 KiB of packed bytes):
 * the search goes in the order of that number, each branch cut where the restore is
 * refused, takes the first that restores whole and goes on only far enough to see whether
 * another with the same number restores other bytes: then it is a tie, never guessed.
 */
typedef enum flosk_repair_kind {
    FLOSK_REPAIR_KIND_NONE = 0,
    FLOSK_REPAIR_LF_TO_CRLF, /* "lf-to-crlf" */
    FLOSK_REPAIR_CRLF_TO_LF, /* "crlf-to-lf" */
    FLOSK_REPAIR_BIT         /* "bit" */
} flosk_repair_kind;

typedef enum flosk_repair_outcome {
    FLOSK_REPAIR_NONE = 0,    /* FLOSK_ERROR: no outcome */
    FLOSK_REPAIR_REPAIRED,    /* out holds the repaired packed bytes (FLOSK_OK) */
    FLOSK_REPAIR_NOTHING,     /* the input restores whole: out holds it unchanged (FLOSK_OK) */
    FLOSK_REPAIR_NOT_PACKED,  /* not a packed file, and no repair found (FLOSK_DAMAGED) */
    FLOSK_REPAIR_NOT_FOUND,   /* no repair of the kinds tried restores it whole */
    FLOSK_REPAIR_TIE,         /* candidates repairs restore it whole with different bytes */
    FLOSK_REPAIR_LIMIT        /* the search reached its limit */
} flosk_repair_outcome;

typedef struct flosk_repair_options {
    size_t size;  /* sizeof(flosk_repair_options) (FLOSK_REPAIR_OPTIONS_INIT) */
    double limit; /* the seconds the search may take: 0, the default, about a minute */
    int threads;  /* the bit kind's search: 0 one per core; 1 no thread is started; at
                     most 1024 (the text kinds search on the caller's thread) */
} flosk_repair_options;
#define FLOSK_REPAIR_OPTIONS_INIT \
    { sizeof(flosk_repair_options), 0.0, 0 }

typedef struct flosk_repair_report {
    size_t size;                  /* sizeof(flosk_repair_report) (FLOSK_REPAIR_REPORT_INIT) */
    flosk_repair_outcome outcome;
    flosk_repair_kind kind;       /* REPAIRED and TIE: the kind; NONE otherwise */
    const char *kind_name;        /* its name, static text; NULL for NONE */
    uint64_t changes;             /* REPAIRED: the bytes taken out, put back or changed */
    int verified;                 /* REPAIRED: 1 when every stream's check verifies it */
    unsigned candidates;          /* repairs of the kind found that restore it whole with
                                     the fewest CR LF pairs (or, for a bit, verified): 1
                                     for a repair, 2 or more for a tie */
    char reason[96];              /* why not: NOT_PACKED "not a packed file"; NOT_FOUND,
                                     TIE and LIMIT the words after "not repaired: " ("2
                                     repairs restore it whole with different bytes"); an
                                     error's reason; "" otherwise */
    flosk_error error;            /* FLOSK_ERROR: which kind; FLOSK_ERROR_NONE otherwise */
    flosk_status restore_status;  /* the input's own restore, as flosk_restore() gives it */
    flosk_report restore;         /*   (describe it with flosk_describe()) */
    double seconds;               /* the time the call took */
    uint64_t work;                /* codes the search decoded */
} flosk_repair_report;
#define FLOSK_REPAIR_REPORT_INIT                                                        \
    {                                                                                    \
        sizeof(flosk_repair_report), FLOSK_REPAIR_NONE, FLOSK_REPAIR_KIND_NONE, NULL, 0, \
            0, 0, {0}, FLOSK_ERROR_NONE, FLOSK_OK, FLOSK_REPORT_INIT, 0.0, 0             \
    }

/*
 * flosk_repair_buffer() searches for a repair of packed[0..size-1] (see above) and writes
 * the repaired packed bytes into out, of capacity bytes; *repaired (which may be NULL)
 * receives their count. packed itself is never changed. A repaired file is never longer
 * than size plus the LF bytes in packed, so twice size is always room enough.
 *
 * Returns FLOSK_OK with report->outcome FLOSK_REPAIR_REPAIRED (out holds the repaired
 * bytes; kind, changes, verified and candidates say what was done), or
 * FLOSK_REPAIR_NOTHING (the input restores whole; out holds it unchanged). Returns
 * FLOSK_DAMAGED when no repair is found: FLOSK_REPAIR_NOT_PACKED, FLOSK_REPAIR_NOT_FOUND,
 * FLOSK_REPAIR_TIE (with candidates) or FLOSK_REPAIR_LIMIT, with the reason, and nothing
 * in out (*repaired 0). Returns FLOSK_ERROR when packed is NULL and size is above 0, out
 * is NULL and capacity is above 0, options or report are of a wrong size, options out of
 * range, or memory runs out; and FLOSK_ERROR_SPACE when out is too small: then the report
 * holds the outcome all the same, out the first capacity bytes and *repaired the size
 * that was needed. The input's own restore is in report->restore in every case.
 *
 * The search stops at options->limit seconds (options may be NULL: the defaults);
 * flosk's --repair-limit sets it. The text kinds work on the caller's thread; the bit
 * kind on options->threads. report may be NULL. Memory: a few MB, and up to some 100 MB
 * while a search without a check keeps many branches aside. Since 2.1.0
 * (FLOSK_VERSION_NUMBER 20100).
 */
flosk_status flosk_repair_buffer(const void *packed, size_t size, void *out, size_t capacity,
                                 size_t *repaired, const flosk_repair_options *options,
                                 flosk_repair_report *report);

#ifdef __cplusplus
}
#endif

#endif /* FLOSK_H */
