// The last stop for an exception on its way out of a Linux program's main (or of code
// that runs before it): out of memory, or a library's error. Left alone it would reach
// std::terminate, which aborts with a core and a status of 134; here it ends the program
// with one line on standard error and a status of the program's own.
#pragma once
#include <stdio.h>

#include <exception>
#include <new>

#include "common/shown.h"

// Runs body and returns what it returns; if an exception escapes it, prints
// "program: what happened" and returns status instead.
template <typename Body>
int guarded_main(const char *program, int status, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", program, printable::shown(e.what()).c_str());
    } catch (...) {
        fprintf(stderr, "%s: stopped by an unexpected error\n", program);
    }
    fflush(stderr);
    return status;
}
