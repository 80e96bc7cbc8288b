// tests/support/inputs.h -- what the library's tests pack and restore, made one way: text
// that packs well and fills the dictionary, bytes that do not pack, and a sink that keeps
// what a call hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace unflosk::test {

// Numbered lines in a fixed order: text that packs to about half and prunes as it goes.
std::vector<uint8_t> text_bytes(size_t size);
// Bytes from a seeded generator: they do not pack.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);
// A sink of the library's (flosk_write_fn) that appends to the std::vector<uint8_t> at ctx.
int append_bytes(void* ctx, const void* data, size_t size);

}  // namespace unflosk::test
