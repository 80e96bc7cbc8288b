// unflosk: restores one packed file. Usage: unflosk PACKED OUTPUT
#include "platform/command_tail.h"
#include "platform/console.h"
#include "platform/posix_io.h"
#include "platform/signals.h"
#include "run/run_control.h"

int main(int argc, char** argv) {
    // Screen writes that fail are dropped, and a write past the file-size limit fails into
    // the failure handler: neither signal may end a restore half done.
    unflosk::open_standard_descriptors();
    unflosk::ignore_broken_pipe();
    unflosk::ignore_file_size_limit();
    unflosk::end_by_signals(false);
    unflosk::Console con = unflosk::standard_console();
    const int status = unflosk::run_unflosk(unflosk::command_tail(argc, argv), con);
    unflosk::flush(con);
    return status;
}
