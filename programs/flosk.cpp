// flosk: packs, restores, tests and salvages packed files. Usage: flosk [OPTIONS] [FILE...]
#include <string>
#include <vector>

#include "tool/flosk_run.h"

int main(int argc, char** argv) {
    return unflosk::run_flosk(std::vector<std::string>(argv + 1, argv + argc));
}
