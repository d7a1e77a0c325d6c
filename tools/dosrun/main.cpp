// dosrun: runs a DOS .COM program on an emulated 386 in real mode, in the current
// folder, wired to the simulated PC of machine/.
//   dosrun PROGRAM.COM [ARGUMENTS...]
// The exit status is the program's; 125 means the program did something this PC
// does not provide (an interrupt, a DOS service, a port) or the CPU failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dosrun/cpu.h"
#include "tools/dosrun/dos.h"
#include "tools/dosrun/pc.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: dosrun PROGRAM.COM [ARGUMENTS...]\n");
        return HARNESS_FAULT;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return run_on_pc(argv[1], args);
}
