// A C++ program built against an installed libflosk through find_package(flosk CONFIG):
// restores PACKED into OUTPUT with flosk_restore from memory, and packs the restored bytes
// again to show the round trip. Usage: restore PACKED OUTPUT. Exit status as flosk's.
#include <flosk.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace {

int append(void* ctx, const void* data, size_t size) {
    auto& bytes = *static_cast<std::vector<unsigned char>*>(ctx);
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: restore PACKED OUTPUT\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> packed{std::istreambuf_iterator<char>(in), {}};
    std::vector<unsigned char> restored;
    flosk_report report = FLOSK_REPORT_INIT;
    const flosk_status status =
        flosk_restore(packed.data(), packed.size(), append, &restored, &report);
    if (status != FLOSK_OK) {
        char message[256];
        flosk_describe(status, &report, message, sizeof message);
        std::cerr << argv[1] << ": " << message << "\n";
        return status;
    }
    std::vector<unsigned char> again;
    flosk_pack_options options = FLOSK_PACK_OPTIONS_INIT;
    options.threads = 1;
    std::vector<unsigned char> round_trip;
    if (flosk_pack(restored.data(), restored.size(), &options, append, &again, nullptr) !=
            FLOSK_OK ||
        flosk_restore(again.data(), again.size(), append, &round_trip, nullptr) != FLOSK_OK ||
        round_trip != restored) {
        std::cerr << argv[1] << ": the round trip through flosk_pack differs\n";
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(restored.data()),
               static_cast<std::streamsize>(restored.size()));
    std::cout << argv[1] << ": " << report.restored << " bytes (libflosk " << flosk_version()
              << ")\n";
    return 0;
}
