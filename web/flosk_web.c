/* web/flosk_web.c -- the module's entry points over include/flosk.h: one restorer and one
   packer context, made once and reset for each job, and the two buffers in the module's
   memory that JavaScript fills with input and empties of output between runs. Nothing
   calls back into JavaScript. */
#include <emscripten.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "flosk.h"

/* A job's report as JavaScript reads it: numbers as doubles (exact up to 2^53 bytes),
   since 64-bit integers do not cross into JavaScript in this toolchain. */
typedef struct web_report {
    double status;          /* flosk_status */
    double restored;
    double consumed;
    double damage_byte;
    double damage_bit;
    double streams;
    double checked;
    double trailing;
    double padding;
    double damage;          /* flosk_damage */
    double classic_status;  /* the exit status unflosk ends with on the same bytes: its screen */
    double sound;           /* 1: flosk -d keeps what was handed out */
    const char *reason;     /* static text from the library, or NULL */
    const char *describe;   /* flosk's message for the outcome ("" for none) */
} web_report;

/* The job under way, as JavaScript reads and sets it: the fields up to out_pos are 32-bit
   words at fixed places (web/flosk_jobs.js reads them by index). */
typedef struct web_job {
    uint8_t *in_buffer;   /* room for in_room input bytes; JavaScript fills it */
    uint32_t in_room;
    uint32_t in_size;     /* bytes JavaScript put there; in_pos of them consumed */
    uint32_t in_pos;
    uint8_t *out_buffer;  /* out_pos restored (or packed) bytes wait there */
    uint32_t out_room;
    uint32_t out_pos;
    uint32_t crc;         /* the CRC-32 of every output byte handed out so far */
    int packing;
    flosk_restorer *restorer;
    flosk_packer *packer;
    web_report report;
    char describe[1024];
} web_job;

static web_job job;

/* Made once: the buffers and both contexts; 0 when there is no memory for them. */
EMSCRIPTEN_KEEPALIVE web_job *web_job_new(uint32_t in_room, uint32_t out_room) {
    if (job.in_buffer) return &job;
    job.in_buffer = malloc(in_room);
    job.out_buffer = malloc(out_room);
    job.restorer = flosk_restorer_new();
    job.packer = flosk_packer_new();
    if (!job.in_buffer || !job.out_buffer || !job.restorer || !job.packer) {
        free(job.in_buffer);
        free(job.out_buffer);
        flosk_restorer_free(job.restorer);
        flosk_packer_free(job.packer);
        job = (web_job){0};
        return NULL;
    }
    job.in_room = in_room;
    job.out_room = out_room;
    return &job;
}

/* A new job: packing (on this one thread, with a check) or restoring every stream. */
EMSCRIPTEN_KEEPALIVE int web_job_start(int packing) {
    job.packing = packing;
    job.in_size = job.in_pos = job.out_pos = 0;
    job.crc = 0;
    if (!packing) {
        flosk_restorer_reset(job.restorer);
        return 0;
    }
    flosk_packer_reset(job.packer);
    return flosk_packer_set(job.packer, FLOSK_PARAM_THREADS, 1) == FLOSK_ERROR;
}

/* One run over the input that waits (in_pos..in_size) into the room after out_pos: the
   context's status. JavaScript then takes the out_pos bytes and sets out_pos to 0. */
EMSCRIPTEN_KEEPALIVE int web_job_run(int end) {
    flosk_in in = {job.in_buffer, job.in_size, job.in_pos};
    flosk_out out = {job.out_buffer, job.out_room, job.out_pos};
    const flosk_status s = job.packing ? flosk_packer_run(job.packer, &in, &out, end)
                                       : flosk_restorer_run(job.restorer, &in, &out, end);
    job.crc = flosk_crc32(job.crc, job.out_buffer + job.out_pos, out.pos - job.out_pos);
    job.in_pos = (uint32_t)in.pos;
    job.out_pos = (uint32_t)out.pos;
    return s;
}

/* The report of the job that ended. */
EMSCRIPTEN_KEEPALIVE web_report *web_job_report(void) {
    flosk_report r = FLOSK_REPORT_INIT;
    const flosk_status s = job.packing ? flosk_packer_report(job.packer, &r)
                                       : flosk_restorer_report(job.restorer, &r);
    web_report *w = &job.report;
    w->status = s;
    w->restored = (double)r.restored;
    w->consumed = (double)r.consumed;
    w->damage_byte = (double)r.damage_byte;
    w->damage_bit = r.damage_bit;
    w->streams = r.streams;
    w->checked = r.checked;
    w->trailing = (double)r.trailing;
    w->padding = r.padding;
    w->damage = r.damage;
    w->classic_status = r.classic_status;
    w->sound = r.sound;
    w->reason = r.reason;
    flosk_describe(s, &r, job.describe, sizeof job.describe);
    w->describe = job.describe;
    return w;
}

EMSCRIPTEN_KEEPALIVE const char *web_version(void) { return flosk_version(); }
