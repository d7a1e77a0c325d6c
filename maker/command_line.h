// TABMAKE's command line, the same on both builds:
//   TABMAKE <table> <formula> [options]
//   TABMAKE <table> @FILE [options]                  the formula from FILE
//   TABMAKE <table> points FILE [options]
//   TABMAKE <table> wav FILE START LENGTH [options]  (Linux)
// Options, in either form on either build: --scale or /S; --bits N or /B N (1..8);
// --band K or /K K (1..16384). A value may also follow as --bits=N or /B:N.
// The words points and wav and the /X letters are taken in either case.
#pragma once

#include "maker/make.h"

namespace maker {

// The usage, line by line, ending with a null.
extern const char *const USAGE[];

// Fills r from argv; false with p when the command line is wrong. --help, -h or /?
// alone set r.help.
bool parse_command_line(int argc, char **argv, request &r, problem &p);

}  // namespace maker
