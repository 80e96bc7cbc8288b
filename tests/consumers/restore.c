/* Restores standard input to standard output through a restorer context, in the pieces
   that read(2) gives and write(2) takes; on damage it says where and what, and ends with
   status 2 (1 on an error). The example of flosk(3), built against an installed libflosk
   as a user's C program is: through pkg-config, and through CMake in a project that
   enables only C. */
#include <flosk.h>
#include <stdio.h>
#include <unistd.h>

static int write_all(int fd, const unsigned char *bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0) return -1;
        bytes += done;
        n -= (size_t)done;
    }
    return 0;
}

int main(void) {
    static unsigned char in_bytes[65536], out_bytes[65536];
    flosk_report report = FLOSK_REPORT_INIT;
    flosk_status status = FLOSK_MORE;
    char message[256];
    int end = 0;
    flosk_restorer *r = flosk_restorer_new();
    if (r == NULL) return 1;
    while (status == FLOSK_MORE) {
        flosk_in in = {in_bytes, 0, 0};
        if (!end) {
            ssize_t got = read(0, in_bytes, sizeof in_bytes);
            if (got < 0) {
                perror("read");
                return 1;
            }
            in.size = (size_t)got;
            end = got == 0;
        }
        /* Until this piece is consumed and what it gave is out: FLOSK_MORE comes back once
           all of in is consumed or out is full. */
        do {
            flosk_out out = {out_bytes, sizeof out_bytes, 0};
            status = flosk_restorer_run(r, &in, &out, end);
            if (write_all(1, out_bytes, out.pos) != 0) {
                perror("write");
                return 1;
            }
            if (status != FLOSK_MORE || out.pos < out.size) break;
        } while (1);
    }
    flosk_restorer_report(r, &report);
    flosk_describe(status, &report, message, sizeof message);
    if (message[0] != '\0') fprintf(stderr, "restore: %s\n", message);
    flosk_restorer_free(r);
    return status == FLOSK_OK ? 0 : status == FLOSK_DAMAGED ? 2 : 1;
}
