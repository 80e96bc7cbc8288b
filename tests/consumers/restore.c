/* A C program built against an installed libflosk through pkg-config: restores PACKED
   into OUTPUT with flosk_restore_stream, keeping nothing on damage.
   Usage: restore PACKED OUTPUT. Exit status: 0 restored, 1 error, 2 damaged. */
#include <flosk.h>
#include <stdio.h>

static ptrdiff_t from_file(void *ctx, void *buffer, size_t size) {
    size_t got = fread(buffer, 1, size, (FILE *)ctx);
    return got == 0 && ferror((FILE *)ctx) ? -1 : (ptrdiff_t)got;
}

static int to_file(void *ctx, const void *data, size_t size) {
    return fwrite(data, 1, size, (FILE *)ctx) == size ? 0 : -1;
}

int main(int argc, char **argv) {
    FILE *in, *out;
    flosk_report report;
    flosk_status status;
    if (argc != 3) {
        fprintf(stderr, "usage: restore PACKED OUTPUT\n");
        return 1;
    }
    in = fopen(argv[1], "rb");
    out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        perror("restore");
        return 1;
    }
    status = flosk_restore_stream(from_file, in, to_file, out, NULL, NULL, &report);
    fclose(in);
    if (fclose(out) != 0 && status == FLOSK_OK) status = FLOSK_ERROR;
    if (status != FLOSK_OK) remove(argv[2]);
    if (status == FLOSK_DAMAGED)
        fprintf(stderr, "%s: damaged stream at byte %llu, bit %u: %s\n", argv[1],
                (unsigned long long)report.damage_byte, report.damage_bit, report.reason);
    else if (status == FLOSK_ERROR)
        fprintf(stderr, "%s: %s\n", argv[1], report.reason);
    else
        printf("%s: %llu bytes from %u stream(s), %u checked (libflosk %s)\n", argv[1],
               (unsigned long long)report.restored, report.streams, report.checked, flosk_version());
    return (int)status;
}
