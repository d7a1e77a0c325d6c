// dds: one command over the generator's programs on Linux. It parses, says what it will
// do, runs the programs a user could run by hand (the players, the generators, dosrun,
// DOSBox) or calls the libraries they are made of, and passes their statuses on.
#include <string.h>

#include "common/main_guard.h"
#include "dds/cli.h"

extern char **environ;

int main(int argc, char **argv) {
    return guarded_main("dds", dds::FAILURE, [&] {
        dds::process_runner runner;
        dds::context ctx{runner, stdout, stderr, dds::own_folder(), dds::dos_folder(), {}};
        for (char **e = environ; *e; e++) {
            const char *eq = strchr(*e, '=');
            if (!strncmp(*e, "DDS_", 4) && eq && eq[1])
                ctx.inherited.emplace_back(std::string(*e, size_t(eq - *e)), eq + 1);
        }
        return dds::command_line(argc, argv, ctx);
    });
}
