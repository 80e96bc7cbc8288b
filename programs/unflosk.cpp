// unflosk: restores one packed file. Usage: unflosk PACKED OUTPUT
#include "platform/command_tail.h"
#include "platform/console.h"
#include "run/run_control.h"

int main(int argc, char** argv) {
    unflosk::Console con = unflosk::standard_console();
    const int status = unflosk::run_unflosk(unflosk::command_tail(argc, argv), con);
    unflosk::flush(con);
    return status;
}
