# What each Linux program says for --version (every one, the tree's version) and for -h or
# --help given alone (those with no help of their own): answered before main by a source
# made here and compiled into the program, so a generator asked for its help writes no
# table. The DOS builds are as they are.

set(ABOUT_DIR ${CMAKE_BINARY_DIR}/about)

# The facts the texts quote, read from their one home: FACT_NAME for each line
# "constexpr TYPE NAME = VALUE;" of common/facts.h, VALUE as written there.
set(FACTS_HEADER ${CMAKE_SOURCE_DIR}/common/facts.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FACTS_HEADER})
file(STRINGS ${FACTS_HEADER} fact_lines REGEX "^constexpr [a-z0-9_]+ [A-Z0-9_]+ = [^;]+;")
foreach(line IN LISTS fact_lines)
  string(REGEX REPLACE "^constexpr [a-z0-9_]+ ([A-Z0-9_]+) = ([^;]+);.*" "\\1" name "${line}")
  string(REGEX REPLACE "^constexpr [a-z0-9_]+ ([A-Z0-9_]+) = ([^;]+);.*" "\\2" value "${line}")
  set(FACT_${name} "${value}")
endforeach()
foreach(name TABLE_SIZE MAX_INCREMENT LPT1_BASE LPT2_BASE EXIT_IO_FAILED EXIT_START_FAILED EXIT_BAD_SETTING
             EXIT_HARNESS_FAULT EXIT_INTERRUPTED)
  if(NOT FACT_${name} MATCHES "^(0x[0-9A-Fa-f]+|[0-9]+)$")
    message(FATAL_ERROR "cmake/about.cmake: no number ${name} in ${FACTS_HEADER}")
  endif()
endforeach()

# A C++ string literal of text.
function(c_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# program_about(TARGET [VARIABLE]): TARGET's --version, and its --help when the variable
# named holds one (a name, not the text: an argument's semicolons would split it).
function(program_about target)
  set(text "")
  if(ARGC GREATER 1)
    set(text "${${ARGV1}}")
  endif()
  c_literal(help "${text}")
  set(source ${ABOUT_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT [[
// Made by cmake/about.cmake: @target@'s --version and --help on Linux, before main.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/version.h"

namespace {
const char HELP[] = @help@;
}

// glibc hands an .init_array function the process's arguments. After the host platform's
// own (101), before any program's static object.
__attribute__((constructor(102))) static void about_@target@(int argc, char **argv, char **) {
    if (argc != 2) return;
    if (!strcmp(argv[1], "--version")) {
        printf("@target@ %s\n", DDS_VERSION);
    } else if (HELP[0] && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        fputs(HELP, stdout);
    } else {
        return;
    }
    exit(fflush(stdout) ? 1 : 0);
}
]] @ONLY)
  target_sources(${target} PRIVATE ${source})
  add_dependencies(${target} tree_version)
endfunction()

set(OPTIONS_HELP "
  -h, --help  print this help and exit
  --version   print the version and exit
")

# The generators: what each table holds.
set(HOLDS_TONEHISS "a sine, its middle half replaced by noise (the same noise every run)")
set(HOLDS_TONEPAIR "a fundamental plus its second harmonic")
set(HOLDS_TONETRIO "a fundamental plus its third harmonic")
set(HOLDS_TONEGATE "a sine, its middle half a square step: a quarter at 0, a quarter at 255")
set(HOLDS_GATETONE "a sine, its middle half a square step: a quarter at 255, a quarter at 0")
set(HOLDS_LEADGATE "a quarter at 0, a quarter at 255, then the second half of a sine")
set(HOLDS_TONEFALL "a sine, its middle half a staircase falling from 255 to 0")
set(HOLDS_TONERISE "a sine, its middle half a staircase rising from 0 to 255")
set(HOLDS_TONEGAP "a sine, its middle half held at mid-scale (tone bursts)")
set(HOLDS_ONEARCH "a half-wave rectified sine")
set(HOLDS_TWINARCH "a full-wave rectified sine")
foreach(g IN LISTS GENERATORS)
  if(NOT DEFINED HOLDS_${g})
    message(FATAL_ERROR "cmake/about.cmake: say what ${g}'s table holds (HOLDS_${g})")
  endif()
  set(help "Usage: ${g}
Writes the table ${g} in the current folder, one cycle of
  ${HOLDS_${g}},
as ${FACT_TABLE_SIZE} unsigned 8-bit samples (128 is mid-scale) with no header, replacing a file of
that name. It takes no arguments and prints nothing when it succeeds.
${OPTIONS_HELP}
Exit status: 0 written; 1 \"Cannot open output file\" (a file there is left as it was);
255 \"Cannot write output file\" (the table did not reach the file whole).

${g}.COM does the same on DOS. The manual: man ${g}, or docs/generators.md.
")
  program_about(${g} help)
endforeach()

set(PLAYER_STATUSES "Exit status: 0 played; 255 played, but the DOS time was refused; ${FACT_EXIT_BAD_SETTING} a bad DDS_* setting
(nothing opened); ${FACT_EXIT_IO_FAILED} a failure during the run (the sound card, the port, an output);
${FACT_EXIT_START_FAILED} no memory to start")
foreach(n 1 2)
  if(n EQUAL 1)
    set(port "LPT1, I/O base ${FACT_LPT1_BASE}")
  else()
    set(port "LPT2, I/O base ${FACT_LPT2_BASE}")
  endif()
  set(help "Usage: TABPLAY${n} <table> <frequency>
Plays a table (${FACT_TABLE_SIZE} bytes) through an 8-bit DAC on the printer port
(${port}), one sample at each 0-to-1 change of status bit 7 (the sample
clock on BUSY), stepping through the table by <frequency>, the increment 0..${FACT_MAX_INCREMENT}, modulo
${FACT_TABLE_SIZE}: with a ${FACT_TABLE_SIZE} Hz clock the increment is the frequency in hertz. Holding Shift, Ctrl or Alt stops it (Ctrl-C on Linux).
On Linux it plays on a simulated PC set by DDS_* variables (DDS_RECORD=FILE.wav records
it, DDS_AUDIO=DEVICE plays it on a sound card, DDS_PORT=/dev/parportN on a real port);
dds play takes a frequency in hertz and sets them.
${OPTIONS_HELP}
${PLAYER_STATUSES}; 1 the usage, or a table it cannot open for reading and writing;
2 a frequency outside 0..${FACT_MAX_INCREMENT}.

The manual: man TABPLAY${n}, or docs/players.md.
")
  program_about(TABPLAY${n} help)
  set(help "Usage: TABSWP${n} <table> LIN|LOG <from> <to> <edges> [ONCE|SAW|TRI]
       TABSWP${n} <table> STEPS <file> [ONCE|LOOP]
       TABSWP${n} <table> KEY <ack-low> <ack-high>
Plays a table as TABPLAY${n} does (${port}) while its increment
changes: a sweep from one increment to another over so many clock edges (LOG: each octave
the same time), a list of steps from a file, or keyed by the ACK line (pin 10), as a DDS
chip's frequency-select pin.
The phase runs on through every change. dds sweep takes its ends in hertz.
${OPTIONS_HELP}
${PLAYER_STATUSES}; 1 the usage, or a file it cannot open; 2 an increment outside
0..${FACT_MAX_INCREMENT}; 3 edges outside 1..4294967295; 4 a steps file that does not parse; 5 a schedule
too long.

The manual: man TABSWP${n}, or docs/players.md.
")
  program_about(TABSWP${n} help)
  set(help "Usage: TABFINE${n} <table> <increment>
Plays a table as TABPLAY${n} does (${port}), with a 31-bit phase: the
increment 0..${FACT_MAX_INCREMENT} may have a fraction (1000.37), so a frequency comes out to within
clock / 2^31.
${OPTIONS_HELP}
${PLAYER_STATUSES}; 1 the usage, or a table it cannot open for reading and writing;
2 to 4 an increment it cannot take.

The manual: man TABFINE${n}, or docs/players.md.
")
  program_about(TABFINE${n} help)
endforeach()

set(help "Usage: dosrun PROGRAM.COM [ARGUMENTS...]
Runs a DOS .COM in the current folder on an emulated 386 in real mode, wired to the
simulated PC the Linux players use (a printer port with a sample clock, a DAC recorder,
the interrupt mask, the keyboard byte, the clocks). It takes their DDS_* settings (not
DDS_AUDIO or DDS_PORT) and its own: DDS_CLOCK_PERIOD (instructions a clock period),
DDS_INSTRUCTION_LIMIT, DDS_MEMORY_TOP, DDS_CPU. Time is the count of instructions, so a
run is exact and repeatable. Ctrl-C (or TERM, HUP) stands for holding Ctrl.
${OPTIONS_HELP}
Exit status: the program's; ${FACT_EXIT_BAD_SETTING} a bad setting; ${FACT_EXIT_HARNESS_FAULT} a program it cannot run (or one that
used what this PC does not provide); ${FACT_EXIT_INTERRUPTED} ended by dosrun after Ctrl-C.

The manual: man dosrun, or docs/dosrun.md.
")
program_about(dosrun help)

# Help of their own; the version here.
program_about(TABMAKE)
program_about(tabscope)
