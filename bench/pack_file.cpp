// bench/pack_file.cpp -- packs one file with the encoder, for the benchmark scripts.
// Usage: pack_file [-t THREADS] [-p PIECE] [-f] IN OUT. Reads and packs in chunks, as a
// streaming caller does, and prints the input size, the packed size and the seconds
// taken. -t and -p set PackSettings' THREADS and PIECE (default: the encoder's own); -f
// prunes only when the dictionary is full (PRUNE_WHEN_FULL), as the simplest compressor
// of the format would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "encode/encoder.h"

int main(int argc, char** argv) {
    unflosk::PackSettings settings;
    int arg = 1;
    for (; arg + 1 < argc && argv[arg][0] == '-'; arg += 2) {
        if (std::strcmp(argv[arg], "-f") == 0) {
            settings.PRUNE_WHEN_FULL = true;
            --arg;
        } else if (std::strcmp(argv[arg], "-t") == 0) {
            settings.THREADS = std::atoi(argv[arg + 1]);
        } else if (std::strcmp(argv[arg], "-p") == 0) {
            settings.PIECE = std::atoll(argv[arg + 1]);
        } else {
            break;
        }
    }
    if (argc - arg != 2) {
        std::fprintf(stderr, "usage: pack_file [-t THREADS] [-p PIECE] [-f] IN OUT\n");
        return 2;
    }
    std::FILE* in = std::fopen(argv[arg], "rb");
    std::FILE* out = std::fopen(argv[arg + 1], "wb");
    if (!in || !out) {
        std::perror("pack_file");
        return 1;
    }
    struct Sink {
        std::FILE* F;
        long long BYTES = 0;
    } sink{out};
    unflosk::Output output{
        &sink, [](void* ctx, const uint8_t* bytes, int32_t n) {
            auto& s = *static_cast<Sink*>(ctx);
            if (std::fwrite(bytes, 1, static_cast<size_t>(n), s.F) != static_cast<size_t>(n))
                throw std::runtime_error("write failed");
            s.BYTES += n;
        }};
    try {
        const auto start = std::chrono::steady_clock::now();
        auto E = unflosk::encoder_start(output, settings);
        std::vector<uint8_t> chunk(1 << 16);
        long long total = 0;
        for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;
             total += static_cast<long long>(n))
            unflosk::encode_bytes(*E, chunk.data(), n);
        unflosk::encoder_finish(*E);
        if (std::fclose(out) != 0) throw std::runtime_error("close failed");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld %lld %.3f\n", total, sink.BYTES, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_file: %s\n", e.what());
        return 1;
    }
    return 0;
}
