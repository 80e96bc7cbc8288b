// flosk: packs, restores, tests and salvages packed files. Usage: flosk [OPTIONS] [FILE...]
#include <string>
#include <vector>

#include "platform/posix_io.h"
#include "platform/signals.h"
#include "tool/flosk_run.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with its own message; an interrupt or a closed
    // pipe ends the process as usual, but never leaves a temporary file behind.
    unflosk::open_standard_descriptors();
    unflosk::ignore_file_size_limit();
    unflosk::end_by_signals(true);
    return unflosk::run_flosk(std::vector<std::string>(argv + 1, argv + argc));
}
