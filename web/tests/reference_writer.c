/* web/tests/reference_writer.c -- what the native library gives, for the module's tests
   to compare with: `flosk_web_reference DIR restore|pack FILE...` writes each FILE's
   result to DIR/NAME.restored or DIR/NAME.packed (the bytes the sink received, also on
   damage or an error) and one JSON line per FILE (as named) to DIR/reference.jsonl with
   the report and flosk's message for it. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "flosk.h"

/* flosk_damage's names, in its order, as web/flosk_jobs.js names them. */
static const char *const DAMAGE_NAMES[] = {
    "NONE", "NOT_PACKED", "CODE_ABOVE_NEXT", "FOURTH_WIDEN", "DICTIONARY_FULL", "CYCLIC_CHAIN",
    "TRUNCATED", "WRONG_CHECK", "UNCHECKED_TAIL", "MISSING_CHECK", "AFTER_CHECK"};

/* A short count can mean the end of the file or a failure, so ferror decides after the read: -1
   for a failure, otherwise the bytes read, which is 0 at the end. */
static ptrdiff_t read_file(void *ctx, void *buffer, size_t size) {
    FILE *f = ctx;
    size_t got = fread(buffer, 1, size, f);
    return ferror(f) ? -1 : (ptrdiff_t)got;
}

/* Returns 0 only when every byte was accepted; a short write counts as failure. */
static int write_file(void *ctx, const void *data, size_t size) {
    return fwrite(data, 1, size, ctx) == size ? 0 : 1;
}

/* A null pointer becomes the bare word null, which keeps it apart from an empty string, written as
   "". */
static void json_string(FILE *out, const char *s) {
    if (!s) {
        fputs("null", out);
        return;
    }
    fputc('"', out);
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\')
            fprintf(out, "\\%c", *s);
        else if ((unsigned char)*s < 0x20)
            fprintf(out, "\\u%04x", *s);
        else
            fputc(*s, out);
    }
    fputc('"', out);
}

/* Gives a pointer into `path`, not a copy: "a/b.pak" yields "b.pak", and a name without a slash is
   returned whole. */
static const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static FILE *open_or_die(const char *name, const char *mode) {
    FILE *f = fopen(name, mode);
    if (!f) {
        fprintf(stderr, "flosk_web_reference: %s: %s\n", name, strerror(errno));
        exit(1);
    }
    return f;
}

int main(int argc, char **argv) {
    /* The argc test comes first, so argv[2] is read only when it exists. */
    if (argc < 4 || (strcmp(argv[2], "restore") != 0 && strcmp(argv[2], "pack") != 0)) {
        fprintf(stderr, "usage: flosk_web_reference DIR restore|pack FILE...\n");
        return 1;
    }
    const int packing = strcmp(argv[2], "pack") == 0;
    char name[4096];
    snprintf(name, sizeof name, "%s/reference.jsonl", argv[1]);
    /* Append mode lets a restore run and a pack run share one manifest; repeating a run in the
       same DIR adds its lines again. */
    FILE *manifest = open_or_die(name, "a");
    for (int i = 3; i < argc; ++i) {
        FILE *in = open_or_die(argv[i], "rb");
        /* Only the base name is kept, so the FILEs of one run need distinct base names to get
           separate results. */
        snprintf(name, sizeof name, "%s/%s.%s", argv[1], base_name(argv[i]),
                 packing ? "packed" : "restored");
        FILE *out = open_or_die(name, "wb");
        flosk_report r = FLOSK_REPORT_INIT;
        flosk_status s;
        if (packing) {
            flosk_pack_options options = FLOSK_PACK_OPTIONS_INIT;
            /* One thread, the same setting web_job_start gives the module's packer, so both sides
               pack alike. */
            options.threads = 1;
            s = flosk_pack_stream(read_file, in, &options, write_file, out, &r);
        } else {
            s = flosk_restore_stream(read_file, in, write_file, out, NULL, NULL, &r);
        }
        /* Closing flushes buffered bytes, so a late write failure appears here, before the
           manifest gains a line for this file. `name` still holds the output path for the message. */
        if (fclose(out) != 0) {
            fprintf(stderr, "flosk_web_reference: %s: cannot be written\n", name);
            return 1;
        }
        fclose(in);
        fprintf(manifest, "{\"file\":");
        json_string(manifest, argv[i]);
        fprintf(manifest,
                ",\"kind\":\"%s\",\"status\":\"%s\",\"restored\":%llu,\"consumed\":%llu,"
                "\"damageByte\":%llu,\"damageBit\":%u,\"streams\":%u,\"checked\":%u,"
                "\"trailing\":%llu,\"padding\":%s,\"reason\":",
                packing ? "pack" : "restore",
                s == FLOSK_OK        ? "OK"
                : s == FLOSK_DAMAGED ? "DAMAGED"
                                     : "ERROR",
                (unsigned long long)r.restored, (unsigned long long)r.consumed,
                (unsigned long long)r.damage_byte, r.damage_bit, r.streams, r.checked,
                (unsigned long long)r.trailing, r.padding ? "true" : "false");
        json_string(manifest, r.reason);
        char describe[1024];
        flosk_describe(s, &r, describe, sizeof describe);
        /* The damage value indexes the table directly, so a new flosk_damage value needs its name
           there, at the same position. */
        fprintf(manifest, ",\"damage\":\"%s\",\"classicStatus\":%d,\"sound\":%s,\"describe\":",
                DAMAGE_NAMES[r.damage], r.classic_status, r.sound ? "true" : "false");
        json_string(manifest, describe);
        fprintf(manifest, "}\n");
    }
    /* Damage in a FILE is recorded in its line and does not change the exit status; a manifest
       that fails to close does. */
    return fclose(manifest) == 0 ? 0 : 1;
}
