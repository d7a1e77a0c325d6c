// dds: one command over the generator's programs on Linux. It parses, says what it will
// do, runs the programs a user could run by hand (the players, the generators, dosrun,
// DOSBox) or calls the libraries they are made of, and passes their statuses on.
#include "common/main_guard.h"
#include "dds/cli.h"

int main(int argc, char **argv) {
    return guarded_main("dds", dds::FAILURE, [&] {
        dds::process_runner runner;
        dds::context ctx{runner, stdout, stderr, dds::own_folder(), dds::dos_folder()};
        return dds::command_line(argc, argv, ctx);
    });
}
