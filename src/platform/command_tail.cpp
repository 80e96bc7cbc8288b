/*
 * Joins the arguments after argv[0] into one string, empty when there are none.
 */
#include "platform/command_tail.h"

namespace unflosk {

std::string command_tail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

}  // namespace unflosk
