// src/platform/command_tail.h -- the command tail as the program always received it.
#pragma once

#include <string>

namespace unflosk {

// The arguments argv[1..] joined with one blank between each, in the case typed. No
// length limit: the 127 bytes of the original tail were a property of its platform.
std::string command_tail(int argc, const char* const* argv);

}  // namespace unflosk
