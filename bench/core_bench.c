/* bench/core_bench.c -- the restore core, timed around the call alone: packed bytes in
   memory restored into a sink that only counts them, through include/flosk.h, either
   whole (flosk_restore) or through a restorer context in pieces of PIECE bytes of input
   into PIECE bytes of room, as a streaming caller drives it. The same code is built
   natively (bench/CMakeLists.txt) and as a WebAssembly module for Node and a worker
   (web/CMakeLists.txt: build-wasm/core_bench/core_bench.js), so that each runs it on the
   same bytes; bench/scripts/bench_core.py compares them.

   Natively:  build/bench/core_bench PACKED [RUNS [PIECE [WARMUPS]]]
   restores PACKED WARMUPS times (default 2), then RUNS times (default 5), PIECE 0 (the
   default) meaning the one-shot call, and prints one JSON line as bench/core_bench_node.js
   and bench/core_bench_worker.js do: {"restored": BYTES, "ms": [...]}. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "flosk.h"

/* Kept a function of its own, so that callgrind can count it alone
   (bench/scripts/bench_context.sh). */
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#define EXPORTED EMSCRIPTEN_KEEPALIVE __attribute__((noinline))
#else
#define EXPORTED __attribute__((noinline))
#endif

static int count_bytes(void *ctx, const void *data, size_t size) {
    (void)data;
    *(uint64_t *)ctx += size;
    return 0;
}

/* performance.now() under WebAssembly, the monotonic clock natively. */
static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* The context and its room, made on first use and kept, as a caller that restores one
   input after another keeps them. */
static flosk_restorer *restorer;
static uint8_t *room;
static size_t room_size;

static flosk_status restore_in_pieces(const uint8_t *packed, size_t size, size_t piece,
                                      uint64_t *count) {
    if (!restorer && !(restorer = flosk_restorer_new())) return FLOSK_ERROR;
    if (room_size < piece) {
        free(room);
        if (!(room = malloc(piece))) return FLOSK_ERROR;
        room_size = piece;
    }
    flosk_restorer_reset(restorer);
    flosk_status status = FLOSK_MORE;
    for (size_t at = 0; status == FLOSK_MORE;) {
        size_t n = size - at < piece ? size - at : piece;
        flosk_in in = {packed + at, n, 0};
        int end = at + n == size;
        do {
            flosk_out out = {room, piece, 0};
            status = flosk_restorer_run(restorer, &in, &out, end);
            *count += out.pos;
            if (out.pos < out.size) break; /* room to spare: the piece is used up */
        } while (status == FLOSK_MORE);
        at += n;
    }
    return status;
}

/* One restore of packed[0..size-1]: whole when piece is 0, else in pieces of piece bytes.
   Returns its milliseconds and puts the bytes restored in *restored (a double: 64-bit
   integers do not cross into JavaScript here); -1 when it does not end FLOSK_OK. */
EXPORTED double core_bench_restore(const uint8_t *packed, size_t size, size_t piece,
                                   double *restored) {
    uint64_t count = 0;
    double start = now_ms();
    flosk_status status = piece == 0 ? flosk_restore(packed, size, count_bytes, &count, NULL)
                                     : restore_in_pieces(packed, size, piece, &count);
    double ms = now_ms() - start;
    *restored = (double)count;
    return status == FLOSK_OK ? ms : -1;
}

#ifndef __EMSCRIPTEN__
int main(int argc, char **argv) {
    if (argc < 2 || argc > 5) {
        fprintf(stderr, "usage: core_bench PACKED [RUNS [PIECE [WARMUPS]]]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    size_t piece = argc > 3 ? (size_t)strtoull(argv[3], NULL, 10) : 0;
    int warmups = argc > 4 ? atoi(argv[4]) : 2;
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    rewind(f);
    uint8_t *packed = malloc(size > 0 ? (size_t)size : 1);
    if (size < 0 || !packed || fread(packed, 1, (size_t)size, f) != (size_t)size) {
        fprintf(stderr, "%s: cannot read it\n", argv[1]);
        return 1;
    }
    fclose(f);
    double restored = 0;
    for (int i = 0; i < (warmups > 1 ? warmups : 1); ++i)
        if (core_bench_restore(packed, (size_t)size, piece, &restored) < 0) {
            fprintf(stderr, "%s: the restore did not end FLOSK_OK\n", argv[1]);
            return 1;
        }
    printf("{\"restored\": %.0f, \"ms\": [", restored);
    for (int i = 0; i < runs; ++i) {
        double again = 0;
        double ms = core_bench_restore(packed, (size_t)size, piece, &again);
        if (ms < 0 || again != restored) {
            fprintf(stderr, "%s: run %d restored otherwise\n", argv[1], i + 1);
            return 1;
        }
        printf("%s%.3f", i ? ", " : "", ms);
    }
    printf("]}\n");
    free(packed);
    return 0;
}
#endif
