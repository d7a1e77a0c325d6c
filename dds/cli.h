// dds's command line: the commands, the help, the statuses; what it runs goes through the
// context's runner, what it prints to the context's streams.
#pragma once
#include "dds/command.h"

namespace dds {

// Parses argv (argv[0] is dds itself), runs the command it names and returns dds's status:
// 0 done; 1 a failure (a file that cannot be read or written, a program that cannot be
// started); 2 a bad command line, nothing run; otherwise the status of the program that ran.
int command_line(int argc, char **argv, context &ctx);

}  // namespace dds
