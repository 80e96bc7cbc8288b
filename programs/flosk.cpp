// flosk: packs, restores, tests and salvages packed files. Usage: flosk [OPTIONS] [FILE...];
// as floskcat, flosk -dc.
#include <string>
#include <utility>
#include <vector>

#include "platform/posix_io.h"
#include "platform/signals.h"
#include "tool/flosk_run.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with its own message; an interrupt or a closed
    // pipe ends the process as usual, but never leaves a temporary file behind. Memory
    // freed is given back, so that it stays what the files in flight use.
    unflosk::open_standard_descriptors();
    unflosk::give_back_large_blocks();
    unflosk::ignore_file_size_limit();
    unflosk::end_by_signals(true);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return unflosk::run_flosk(unflosk::arguments_for(argc > 0 ? argv[0] : "", std::move(args)));
}
