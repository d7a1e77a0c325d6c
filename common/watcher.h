// A process of a program's own that watches over it and may outlive it (dds's watchdog, a
// scratch folder's keeper). Linux programs only.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

// In such a child, after the fork: no signal blocked, standard input, output and error on
// /dev/null, every other descriptor below 1024 closed but those in keep, so that a pipe the
// program opened ends for its reader when the program's own ends do. Only calls that are
// safe after a fork.
inline void let_go_of_program(std::initializer_list<int> keep) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; fd++) dup2(null, fd);
    for (int fd = 3; fd < 1024; fd++) {
        bool kept = false;
        for (int k : keep) kept |= fd == k;
        if (!kept) close(fd);
    }
}
