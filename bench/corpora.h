// bench/corpora.h -- the benchmark corpora in memory: the files bench/scripts/corpora.sh
// builds, in the folder UNFLOSK_CORPORA (default build/corpora); without them a generated
// text of the given size stands in, so the programs run anywhere.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace unflosk::bench_data {

struct Original {
    std::string NAME;
    std::vector<uint8_t> BYTES;
};

// Words of C source in a fixed pseudo-random order: text that packs about as headers do.
inline std::vector<uint8_t> generated_text(size_t size) {
    std::mt19937 gen(12345);
    const char* words[] = {"static ", "const ",    "int ", "return ", "struct ", "(void)", "{\n",
                           "}\n",     "uint32_t ", "if (", ") ",      "x = ",    "y + 1;"};
    std::vector<uint8_t> out;
    while (out.size() < size) {
        for (const char* w = words[gen() % std::size(words)]; *w != '\0'; ++w)
            out.push_back(static_cast<uint8_t>(*w));
    }
    return out;
}

inline std::vector<Original> load_originals(size_t generated_size) {
    const char* env = std::getenv("UNFLOSK_CORPORA");
    const std::string folder = env != nullptr ? env : "build/corpora";
    std::vector<Original> originals;
    for (const char* name : {"headers", "exec", "repetitive", "random"}) {
        std::ifstream f(folder + "/" + name + ".bin", std::ios::binary);
        if (!f) continue;
        originals.push_back(
            {name, {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()}});
    }
    if (originals.empty()) originals.push_back({"generated-text", generated_text(generated_size)});
    return originals;
}

}  // namespace unflosk::bench_data
