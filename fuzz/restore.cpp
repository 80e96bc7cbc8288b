// fuzz/restore.cpp -- any bytes as a packed input to the library: a restorer context fed
// in pieces and given rooms of sizes the input picks gives exactly what the one-shot
// restore gives (bytes, status, every field of the report), keeps its contract, gives it
// again once reset, and restoring one stream gives the start of it with the rest handed
// back whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "flosk.h"
#include "support/context_run.h"

namespace unflosk {
namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "restore harness: %s\n", what);
    std::abort();
}

// A restorer made once: every input also shows that reset leaves nothing behind.
flosk_restorer* shared_restorer() {
    static flosk_restorer* r = flosk_restorer_new();
    check(r != nullptr, "no restorer");
    return r;
}

}  // namespace
}  // namespace unflosk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace unflosk;
    const std::span<const uint8_t> input(data, size);
    const test::ContextRun whole = test::restore_whole(input);
    check(whole.STATUS == FLOSK_OK || whole.STATUS == FLOSK_DAMAGED,
          "a restore of bytes in memory failed");

    // The cuts and rooms, as the input picks them: small ones often, where the edges are.
    const uint32_t seed = flosk_crc32(0, data, size);
    const size_t most_in = size > 0 ? 1 + data[0] % 64 * (data[0] & 0x80 ? 97 : 1) : 1;
    const size_t most_room = size > 1 ? 1 + data[1] % 64 * (data[1] & 0x80 ? 1031 : 1) : 1;
    const test::Feeding feeding{test::random_sizes(seed, most_in),
                                test::random_sizes(~seed, most_room),
                                size > 2 && (data[2] & 1) != 0};
    flosk_restorer* r = shared_restorer();
    flosk_restorer_reset(r);
    const test::ContextRun cut = test::run_restorer(r, input, feeding);
    check(cut.CONTRACT_KEPT, "the restorer broke its contract");
    check(test::same_outcome(cut, whole),
          "the restorer in pieces differs from the one-shot restore");

    // One stream: the start of what every stream gives, and what follows it given back.
    flosk_restorer* one = flosk_restorer_new();
    check(one != nullptr && flosk_restorer_set(one, FLOSK_PARAM_ONE_STREAM, 1) == FLOSK_OK,
          "no restorer");
    flosk_in in{data, size, 0};
    std::vector<uint8_t> out, room(most_room);
    flosk_status status = FLOSK_MORE;
    for (int calls = 0; status == FLOSK_MORE; ++calls) {
        check(calls < 100'000'000, "one stream does not end");
        flosk_out o{room.data(), room.size(), 0};
        status = flosk_restorer_run(one, &in, &o, 1);
        out.insert(out.end(), room.begin(), room.begin() + static_cast<ptrdiff_t>(o.pos));
    }
    check(out.size() <= whole.OUT.size() && std::equal(out.begin(), out.end(), whole.OUT.begin()),
          "one stream is not the start of every stream");
    if (status == FLOSK_OK) {
        flosk_report rep = FLOSK_REPORT_INIT;
        flosk_restorer_report(one, &rep);
        const void* unused = nullptr;
        const size_t n = flosk_restorer_unused(one, &unused);
        std::vector<uint8_t> rest(static_cast<const uint8_t*>(unused),
                                  static_cast<const uint8_t*>(unused) + n);
        rest.insert(rest.end(), data + in.pos, data + size);
        check(rep.consumed <= size &&
                  std::equal(rest.begin(), rest.end(), data + rep.consumed, data + size) &&
                  rest.size() == size - rep.consumed,
              "one stream does not give back what follows it");
    }
    flosk_restorer_free(one);
    return 0;
}
