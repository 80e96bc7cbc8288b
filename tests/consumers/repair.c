/* A C consumer of flosk_repair_buffer: man/flosk.3's second example, word for word from the
   #include of flosk.h on. */
#include <flosk.h>
#include <stdio.h>
#include <stdlib.h>

/* Repairs the packed file on standard input to standard output, as flosk --repair -c. */
int main(void)
{
    size_t size = 0, room = 65536, length = 0, got;
    unsigned char *packed = malloc(room), *out;
    flosk_repair_report report = FLOSK_REPAIR_REPORT_INIT;
    flosk_status status;
    if (packed == NULL) return 1;
    while ((got = fread(packed + size, 1, room - size, stdin)) > 0) {
        size += got;
        if (size == room) {
            unsigned char *more = realloc(packed, room *= 2);
            if (more == NULL) return 1;
            packed = more;
        }
    }
    out = malloc(2 * size + 1); /* always room enough */
    if (out == NULL) return 1;
    status = flosk_repair_buffer(packed, size, out, 2 * size + 1, &length, NULL, &report);
    if (status == FLOSK_OK) {
        if (report.outcome == FLOSK_REPAIR_REPAIRED)
            fprintf(stderr, "repaired (%s, %llu changes)\n", report.kind_name,
                    (unsigned long long)report.changes);
        fwrite(out, 1, length, stdout);
    } else {
        fprintf(stderr, "not repaired: %s\n", report.reason);
    }
    free(out);
    free(packed);
    return status == FLOSK_OK ? 0 : status == FLOSK_DAMAGED ? 2 : 1;
}
