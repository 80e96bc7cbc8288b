/* web/flosk_web.c -- the module's entry points: one restore or pack at a time, over
   include/flosk.h, with the bytes coming from and going to the JavaScript job that
   Module.floskJob holds (web/flosk_jobs.js). */
#include <emscripten.h>
#include <stddef.h>
#include <stdint.h>

#include "flosk.h"

/* The last call's report, as JavaScript reads it: numbers as doubles (exact up to
   2^53 bytes), since 64-bit integers do not cross into JavaScript in this toolchain. */
typedef struct web_report {
    double status;      /* flosk_status */
    double restored;
    double consumed;
    double damage_byte;
    double damage_bit;
    double streams;
    double checked;
    double trailing;
    double padding;
    double damage;          /* flosk_damage */
    double classic_status;  /* unflosk's exit status on the same bytes: its screen */
    double sound;           /* 1: flosk -d keeps what was handed out */
    const char *reason;     /* static text from the library, or NULL */
    const char *describe;   /* flosk's message for the outcome, or NULL */
} web_report;

static uint64_t read_total;

static web_report last;

/* Each returns what the flosk_*_fn callbacks return; JavaScript copies through the heap. */
EM_JS(int, job_read, (void *buffer, size_t size), {
    return Module.floskJob.read(buffer, size);
});
EM_JS(int, job_write, (const void *data, size_t size), {
    return Module.floskJob.write(data, size);
});
EM_JS(void, job_progress, (double consumed), {
    Module.floskJob.progress(consumed);
});

static ptrdiff_t read_source(void *ctx, void *buffer, size_t size) {
    (void)ctx;
    const int got = job_read(buffer, size);
    if (got > 0) read_total += (uint64_t)got;
    return got;
}

static int write_sink(void *ctx, const void *data, size_t size) {
    (void)ctx;
    return job_write(data, size);
}

static void tick(void *ctx, uint64_t consumed) {
    (void)ctx;
    job_progress((double)consumed);
}

static web_report *keep(flosk_status status, const flosk_report *r) {
    last.status = status;
    last.restored = (double)r->restored;
    last.consumed = (double)r->consumed;
    last.damage_byte = (double)r->damage_byte;
    last.damage_bit = r->damage_bit;
    last.streams = r->streams;
    last.checked = r->checked;
    last.trailing = (double)r->trailing;
    last.padding = r->padding;
    last.damage = r->damage;
    /* Until the library reports them itself: unflosk stops at the first stream's end, and
       fails on an empty file. */
    last.classic_status = status == FLOSK_OK ? 0
                          : status == FLOSK_ERROR || read_total == 0 ? 1
                          : r->streams > 0 ? 0 : 2;
    last.sound = status == FLOSK_OK || r->damage == FLOSK_DAMAGE_AFTER_CHECK;
    last.reason = r->reason;
    last.describe = NULL;
    return &last;
}

/* Restores every stream of the job's source into its sink, as flosk -d does; on damage
   the sink has had the bytes flosk -d --salvage keeps. */
EMSCRIPTEN_KEEPALIVE web_report *web_restore(void) {
    flosk_report r = {0};
    read_total = 0;
    flosk_status s = flosk_restore_stream(read_source, NULL, write_sink, NULL, tick, NULL, &r);
    return keep(s, &r);
}

/* Packs the job's source as flosk packs it, on this one thread. */
EMSCRIPTEN_KEEPALIVE web_report *web_pack(int no_check) {
    flosk_pack_options options = {1, no_check};
    flosk_report r = {0};
    read_total = 0;
    flosk_status s = flosk_pack_stream(read_source, NULL, &options, write_sink, NULL, &r);
    return keep(s, &r);
}

EMSCRIPTEN_KEEPALIVE const char *web_version(void) { return flosk_version(); }
