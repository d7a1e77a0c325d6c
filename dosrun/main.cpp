// dosrun: runs a DOS .COM program on an emulated 386 in real mode, in the current
// folder, on the simulated PC of machine/, with the host player's settings.
#include "common/main_guard.h"
#include "dosrun/pc.h"

int main(int argc, char **argv) {
    return guarded_main("dosrun", EXIT_HARNESS_FAULT, [&] { return dosrun_main(argc, argv); });
}
